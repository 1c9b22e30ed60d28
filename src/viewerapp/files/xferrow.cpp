// A row of the transfer queue through its run: its state, its progress
// (counted per data frame and redrawn at most every 100 ms), and the ends
// of a run: finished, failed, interrupted or cancelled. An upload that is
// not running shows what the host said it holds; the session's moved
// figures count each byte once, when it has landed.
#include <algorithm>
#include <memory>

#include "dbg/quiet.hpp"
#include "dbg/redact.hpp"
#include "transfer/localpath.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

namespace {

constexpr auto kProgressRedraw = std::chrono::milliseconds(100);

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// A duration to the nearest whole second, written short ("3s", "1m5s").
std::string roundedDuration(base::Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return shortDuration((ms + 500) / 1000);
}

}  // namespace

// ---- Row state and progress.

void App::setXferState(const xferPtr& row, std::string_view state, std::string_view err) {
  {
    std::lock_guard lk(mu);
    row->state = std::string(state);
    row->err = std::string(err);
  }
  invalidate();
  persistXfers();
}

bool App::startRun(const xferPtr& row) {
  {
    std::lock_guard lk(mu);
    // A cancel between the worker's pick and here has set the row's state.
    if (row->canceled) {
      if (files.active == row) files.active.reset();
      return false;
    }
    row->state = std::string(xsActive);
    row->err.clear();
  }
  invalidate();
  persistXfers();
  return true;
}

void App::setProgressAbs(const xferPtr& row, std::int64_t n) {
  std::lock_guard lk(mu);
  // A download continued from a part an earlier session wrote: those bytes
  // landed before this session.
  if (row->dir == xferDown && !row->moved) row->landed = std::max(row->landed, n);
  row->done = n;
  row->startAt.reset();
  row->lastRateT.reset();
  row->lastRateDone = n;
  row->rate = 0;
}

void App::addProgress(const xferPtr& row, std::int64_t n) {
  if (!row) return;
  const base::TimePoint now = clock().now();
  bool redraw = false;
  int quarter = 0;
  std::int64_t done = 0, size = 0;
  {
    std::lock_guard lk(mu);
    // A frame that went after its upload stopped (a cancel, a refusal) is
    // not counted: the row shows what the host said it holds.
    if (row->dir == xferUp && row->state != xsActive) return;
    row->done += n;
    row->moved = true;
    // A download's bytes have landed once they are here; an upload's only
    // once the host says it holds them.
    if (row->dir == xferDown)
      landedLocked(*row, row->done);
    else
      row->heldUnsure = true;
    if (!row->startAt) {
      row->startAt = now;
      row->lastRateT = now;
      row->lastRateDone = row->done;
    }
    if (!files.lastProgInval || now - *files.lastProgInval >= kProgressRedraw) {
      const double dt = row->lastRateT ? seconds(now - *row->lastRateT) : 0;
      if (dt > 0) {
        row->rate = double(row->done - row->lastRateDone) / dt;
        row->rateSmooth = row->rateSmooth == 0 ? row->rate : 0.25 * row->rate + 0.75 * row->rateSmooth;
      }
      row->lastRateT = now;
      row->lastRateDone = row->done;
      files.lastProgInval = now;
      redraw = true;
    }
    if (row->size > 0) {
      // In 128-bit arithmetic so a file near the 64-bit limit cannot wrap.
      const auto q = static_cast<std::int64_t>((__int128(4) * row->done) / row->size);
      if (row->quietQuarter < q && q < 4) {
        row->quietQuarter = static_cast<int>(q);
        quarter = static_cast<int>(q);
        done = row->done;
        size = row->size;
      }
    }
  }
  if (quarter) dbg::Quiet("xfer: {}% ({} of {} bytes)", 25 * quarter, done, size);
  if (redraw) invalidate();
}

void App::finishXfer(const xferPtr& row) {
  std::int64_t size, movedUp, movedDown;
  base::Duration dur{};
  bool up, verified;
  std::string localPath;
  {
    std::lock_guard lk(mu);
    row->state = std::string(xsDone);
    if (row->size == 0) row->size = row->done;
    row->done = row->size;
    if (row->startAt && !row->dur) row->dur = clock().now() - *row->startAt;
    if (files.active == row) files.active.reset();
    size = row->size;
    if (row->dur) dur = *row->dur;
    up = row->dir == xferUp;
    verified = row->verified;
    localPath = row->localPath;
    movedUp = files.totalUp;
    movedDown = files.totalDown;
  }
  dbg::Quiet("xfer: done {} bytes in {} up={} checked={} (the session moved {} up, {} down)", size,
             roundedDuration(dur), up, verified, movedUp, movedDown);
  invalidate();
  if (up)
    refreshRemoteIfIdle();
  else if (!localPath.empty())
    refreshLocalIfViewing(transfer::parentPath(localPath));
  moveProgress(row);
  persistXfers();
}

void App::failXfer(const xferPtr& row, std::string_view text) {
  std::int64_t done, size;
  std::string name, downInto;
  bool upOnLiveLink;
  {
    std::lock_guard lk(mu);
    if (leftStoppedLocked(row)) {
      dbg::Quiet("xfer: failed after its stop \u2014 it stays stopped: {}", dbg::Redact(text));
      return;
    }
    row->state = std::string(xsError);
    row->err = std::string(text);
    if (files.active == row) files.active.reset();
    // Of an upload, what the host said it holds, not what was sent.
    if (row->dir == xferUp) row->done = row->held;
    done = row->done;
    size = row->size;
    name = row->name;
    upOnLiveLink = row->dir == xferUp && cli != nullptr;
    if (row->dir == xferDown && !row->localPath.empty()) downInto = transfer::parentPath(row->localPath);
  }
  dbg::Quiet("xfer: failed at {} of {} bytes: {}", done, size, dbg::Redact(text));
  logf("[{}] transfer failed: {} ({})", stamp(), name, text);
  invalidate();
  // A failed upload can end the queue too: the remote pane shows what the
  // host holds now. (A link that ended says so on the pane itself.)
  if (upOnLiveLink) refreshRemoteIfIdle();
  // A failed download's part is gone: the local pane no longer shows it.
  if (!downInto.empty()) refreshLocalIfViewing(downInto);
  moveProgress(row);
  persistXfers();
}

void App::pauseXfer(const xferPtr& row) {
  std::int64_t done, size;
  std::string name;
  bool stayed = false;
  {
    std::lock_guard lk(mu);
    // A stopped row is never continued: the link that failed under it
    // leaves it stopped, and nothing of it is saved for a later session.
    // A row that ended meanwhile (a confirmation came) keeps its end.
    if (leftStoppedLocked(row) || row->finished()) {
      if (files.active == row) files.active.reset();
      stayed = true;
    } else {
      row->state = std::string(xsQueued);
      row->resumable = true;
      row->err.clear();
      // A row waiting to run again is not the running one.
      if (files.active == row) files.active.reset();
      // An upload continues from what the host holds, which the next run
      // asks; until then the row shows what the host last said.
      if (row->dir == xferUp) row->done = row->held;
    }
    done = row->done;
    size = row->size;
    name = row->name;
  }
  if (stayed) {
    dbg::Quiet("xfer: the link failed at {} of {} bytes of a row that had ended \u2014 it stays as it was", done, size);
    return;
  }
  invalidate();
  dbg::Quiet("xfer: interrupted at {} of {} bytes — will resume", done, size);
  logf("transfer {} interrupted — will resume on reconnect", name);
  persistXfers();
}

std::optional<App::cancelPlan> App::cancelMarkLocked(const xferPtr& row) {
  if (!row || row->finished()) return std::nullopt;
  cancelPlan p;
  if (row->dir == xferUp && row->state == xsVerifying) {
    // Every byte and the file's end went out already: the host finishes the
    // file (replacing one of that name) before any word of ours reaches it.
    // The row says so once the host answered, never "canceled" over a file
    // that arrived.
    if (row->cancelLate) return std::nullopt;
    row->cancelLate = true;
    p.dir = row->dir;
    p.late = true;
    p.done = row->done;
    p.size = row->size;
    return p;
  }
  row->canceled = true;
  row->state = std::string(xsCanceled);
  p.dir = row->dir;
  p.c = cli;
  // An upload that stops keeps what the host said it holds, not what was
  // sent (the host is asked again once the cancel went).
  if (row->dir == xferUp) row->done = row->held;
  p.done = row->done;
  p.size = row->size;
  p.isActive = files.active == row;
  // Nothing continues a cancelled download: its part goes, whether it
  // runs now or waits to be continued.
  p.part = std::exchange(row->partPath, {});
  row->partSize = row->partMtime = 0;
  // A download that wrote in its folder: the pane that shows it lists it
  // again once the part went.
  if (p.dir == xferDown && (p.isActive || !p.part.empty()) && !row->localPath.empty())
    p.wroteIn = transfer::parentPath(row->localPath);
  return p;
}

void App::cancelCarryOut(const xferPtr& row, const cancelPlan& p) {
  if (p.late) {
    dbg::Quiet("xfer: canceled after all {} bytes were sent \u2014 the host's answer says what it kept", p.size);
    invalidate();
    // Not saved for a later session any more: it is never sent again.
    persistXfers();
    return;
  }
  dbg::Quiet("xfer: canceled at {} of {} bytes active={}", p.done, p.size, p.isActive);
  std::shared_ptr<dlWriter> f;
  if (p.isActive && p.dir == xferDown) {
    std::lock_guard lk(mu);
    f = std::move(files.dlFile);
  }
  // The part is closed and removed on a task of its own: a cancel may come
  // from a window's frame, which never waits on the disk.
  if (f || !p.part.empty() || !p.wroteIn.empty())
    asyncStateWork([f = std::move(f), part = p.part, wroteIn = p.wroteIn, weak = weak_from_this()]() mutable {
      f.reset();
      if (!part.empty()) (void)::unlink(part.c_str());
      if (auto a = weak.lock(); a && !wroteIn.empty()) a->refreshLocalIfViewing(wroteIn);
    });
  if (p.isActive && p.c) {
    if (p.dir == xferDown) {
      wire::Msg m;
      m.Kind = "fs-cancel";
      (void)p.c->sendCtrl(m);
      signalDL(errCanceled());
    } else {
      wire::Msg m;
      m.Kind = "file-cancel";
      if (p.c->sendFileMeta(m)) askHeldAfterCancel(row, p.c);
    }
  }
  invalidate();
  // A queue of uploads ends here as well as by its last finished row: the
  // remote pane shows what arrived and no longer the cancelled one's part.
  if (p.dir == xferUp) refreshRemoteIfIdle();
  moveProgress(row);
  persistXfers();
}

void App::cancelXfer(const xferPtr& row) {
  std::optional<cancelPlan> p;
  {
    std::lock_guard lk(mu);
    p = cancelMarkLocked(row);
  }
  if (p) cancelCarryOut(row, *p);
}

void App::landedLocked(xfer& row, std::int64_t n) {
  if (n <= row.landed) return;
  // Bytes an earlier session's run left are where this session found them.
  if (row.moved) (row.dir == xferDown ? files.totalDown : files.totalUp) += n - row.landed;
  row.landed = n;
}

void App::noteHeldLocked(xfer& row, std::int64_t n) {
  row.held = std::max<std::int64_t>(n, 0);
  row.heldUnsure = false;
  landedLocked(row, row.held);
}

void App::askHeldAfterCancel(const xferPtr& row, const clientPtr& c) {
  asyncStateWork([row, c, weak = weak_from_this()] {
    auto a = weak.lock();
    if (!a) return;
    std::string part;
    {
      std::lock_guard lk(a->mu);
      // Only over the link the cancel went on: another link's host may not
      // have had it yet.
      if (a->cli != c || !row->heldUnsure) return;
      part = remoteJoin(row->remoteDir, row->name + std::string(kPartSuffix));
    }
    auto st = a->fsxStatTimed(part);
    if (!st) return;  // it stays not known
    {
      std::lock_guard lk(a->mu);
      if (!row->canceled || !row->heldUnsure || a->cli != c) return;
      a->noteHeldLocked(*row, st->exists && !st->isdir ? st->size : 0);
      row->done = row->held;
    }
    dbg::Quiet("xfer: after its cancel the host holds {} bytes of it", st->exists && !st->isdir ? st->size : 0);
    a->invalidate();
  });
}

bool App::leftStoppedLocked(const xferPtr& row) {
  if (!row->canceled) return false;
  // The run is over whatever its last step did.
  if (files.active == row) files.active.reset();
  return true;
}

bool App::xferCanceled(const xferPtr& row) {
  std::lock_guard lk(mu);
  return row->canceled;
}

}  // namespace viewerapp
