// The transfer queue of one session model and its worker: rows are added at
// the end, the worker of the live connection runs the queued row of the
// highest priority (the oldest among equals) one at a time, and every run
// ends by finishing, failing, interrupting or cancelling its row. Progress
// is counted per data frame and redrawn at most every 100 ms.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "dbg/redact.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"
#include "viewerapp/files/batch.hpp"

namespace viewerapp {

namespace {

// Rows a queue keeps before it drops finished ones from the front.
constexpr std::size_t kMaxRows = 200;
// Unfinished rows a batch has at most; its other files wait in its book
// as a name and a size each, and become rows as these end.
constexpr int kBatchWindow = 100;
// From this many files, the memory the queuing of a batch used is handed
// back when it ends.
constexpr std::int64_t kBigBatch = 4096;
// How often the shelf is redrawn while a batch only adds waiting files.
constexpr auto kQueueRedraw = std::chrono::milliseconds(100);
// How often the idle worker looks again without being woken, and how often
// the wait for an accepted session looks at the state.
constexpr auto kWorkerIdle = std::chrono::milliseconds(500);
constexpr auto kAcceptPoll = std::chrono::milliseconds(50);
constexpr auto kProgressRedraw = std::chrono::milliseconds(100);

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// A duration to the nearest whole second, written short ("3s", "1m5s").
std::string roundedDuration(base::Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return shortDuration((ms + 500) / 1000);
}

void wake(const std::shared_ptr<base::Chan<bool>>& w) {
  if (w) (void)w->trySend(true);
}

// A new row continues an earlier attempt at the same file that failed in a
// way that can continue: for a download, the same remote file into the same
// place (its part belongs to nothing else); for an upload that may replace
// the remote file, the same remote file from an attempt that could too.
void linkToEarlier(const std::vector<xferPtr>& q, xfer& row) {
  if (row.dir == xferUp && !row.overwrite) return;
  for (auto it = q.rbegin(); it != q.rend(); ++it) {
    const xfer& old = **it;
    if (old.dir != row.dir || old.state != xsError || !old.resumable) continue;
    if (row.dir == xferDown) {
      if (old.localPath != row.localPath || old.remoteDir != row.remoteDir || old.name != row.name) continue;
      row.resumable = true;
      row.remoteMtime = old.remoteMtime;
      row.partPath = old.partPath;
      row.partSize = old.partSize;
      row.partMtime = old.partMtime;
      return;
    }
    if (!old.overwrite || old.name != row.name || old.remoteDir != row.remoteDir) continue;
    row.resumable = true;
    // What the host held of that attempt, and what of it the session's
    // figure counted already.
    row.done = row.held = old.held;
    row.heldUnsure = old.heldUnsure;
    row.landed = old.landed;
    row.moved = old.moved;
    // The source as that attempt read it: a run finds out whether it
    // changed since.
    row.srcSize = old.srcSize;
    row.srcMtimeNs = old.srcMtimeNs;
    return;
  }
}

// A running row, for a batch's window: one waiting to be confirmed no
// longer holds the worker.
bool holdsWindow(const xfer& r) { return !r.finished() && r.state != xsVerifying; }

}  // namespace

// ---- Adding rows.

void App::enqueueUploadToOW(std::string_view localPath, std::string_view remoteDir, std::string_view name,
                            bool overwrite, std::int64_t batch, std::string_view batchName) {
  struct stat st {};
  const std::string path(localPath);
  if (::stat(path.c_str(), &st) != 0) {
    logf("upload: {}", base::errnoError("stat " + path, errno).message());
    return;
  }
  auto row = std::make_shared<xfer>();
  row->dir = xferUp;
  row->batch = batch;
  row->batchName = std::string(batchName);
  row->name = std::string(name);
  row->localPath = path;
  row->remoteDir = std::string(remoteDir);
  row->size = st.st_size;
  row->overwrite = overwrite;
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    linkToEarlier(files.xfers, *row);
    stampMoveRowLocked(*row);
    files.xfers.push_back(row);
    trimLocked();
    w = files.xferWake;
  }
  wake(w);
  persistXfers();
  invalidate();
}

xferPtr App::enqueueDownloadTo(std::string_view remoteDir, std::string_view name, std::string_view localPath,
                               std::int64_t size, std::int64_t batch, std::string_view batchName) {
  auto row = std::make_shared<xfer>();
  row->dir = xferDown;
  row->batch = batch;
  row->batchName = std::string(batchName);
  row->name = std::string(name);
  row->localPath = std::string(localPath);
  row->remoteDir = std::string(remoteDir);
  row->size = size > 0 ? size : 0;
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    linkToEarlier(files.xfers, *row);
    stampMoveRowLocked(*row);
    files.xfers.push_back(row);
    trimLocked();
    w = files.xferWake;
  }
  wake(w);
  persistXfers();
  return row;
}

// ---- The worker.

void App::transferWorker(clientPtr c) {
  std::shared_ptr<base::Chan<bool>> w;
  base::Signal linkGone;
  {
    std::lock_guard lk(mu);
    w = files.xferWake;
    if (cli == c) linkGone = files.linkGone;
  }
  // After a run its link failed under, the wait before the next one.
  base::Duration relinkWait = kRelinkWaitFirst;
  // The end of the program ends the worker between transfers, without
  // waiting out its idle wait.
  const std::stop_token end = base::taskStopToken();
  std::stop_callback onEnd(end, [w] { (void)w->trySend(true); });
  for (;;) {
    xferPtr row;
    int made = 0;
    {
      std::lock_guard lk(mu);
      if (!c || cli != c || end.stop_requested()) return;
      // The batches' waiting files fill their windows again as rows end.
      made = refillBooksLocked();
      for (const auto& r : files.xfers)
        if (r->state == xsQueued && (!row || r->prio > row->prio)) row = r;
      files.active = row;
    }
    if (made > 0) {
      persistXfers();
      invalidate();
    }
    if (row) {
      if (row->dir == xferDown)
        runDownload(c, row);
      else
        runUpload(c, row);
      bool interrupted;
      {
        std::lock_guard lk(mu);
        interrupted = cli == c && row->state == xsQueued && row->resumable && !row->canceled;
      }
      if (!interrupted) {
        relinkWait = kRelinkWaitFirst;
        continue;
      }
      // The link failed under the run, and yet it is still the session's:
      // its reading side has not noticed yet. Running the row again at
      // once would only fail again, as fast as it can; the wait ends as
      // soon as the link goes, and the next link's worker runs the row.
      dbg::Quiet("xfer: the link failed under a transfer \u2014 waiting {} ms before it is tried on it again",
                 std::chrono::duration_cast<std::chrono::milliseconds>(relinkWait).count());
      (void)clock().sleep(relinkWait, &linkGone);
      relinkWait = std::min(relinkWait * 2, kRelinkWaitLongest);
      continue;
    }
    std::optional<bool> v;
    (void)w->recvFor(v, kWorkerIdle);
    std::lock_guard lk(mu);
    if (cli != c) return;
  }
}

int App::waitSessionAccepted(const clientPtr& c, base::Duration limit) {
  const base::TimePoint deadline = clock().now() + limit;
  for (;;) {
    connState st;
    bool same;
    {
      std::lock_guard lk(mu);
      st = state;
      same = cli == c;
    }
    if (!same) return 1;
    if (st == stConnected) return 0;
    if (st != stConnecting && st != stWaiting) return 1;
    if (clock().now() >= deadline) return 2;
    std::this_thread::sleep_for(kAcceptPoll);
  }
}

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

void App::removeXfer(const xferPtr& row) {
  {
    std::lock_guard lk(mu);
    std::erase(files.xfers, row);
    if (row) dropBookIfDoneLocked(row->batch);
  }
  invalidate();
}

void App::clearFinishedXfers() {
  {
    std::lock_guard lk(mu);
    std::erase_if(files.xfers, [](const xferPtr& r) { return r->finished(); });
    // The finished rows the list had dropped go with the others.
    std::vector<std::int64_t> ids;
    for (auto& [id, b] : files.books) {
      b.goneDone = b.goneFailed = b.goneCanceled = b.goneUnverified = b.skipped = 0;
      b.goneBytesDone = b.goneBytesTotal = 0;
      ids.push_back(id);
    }
    for (const auto id : ids) dropBookIfDoneLocked(id);
  }
  invalidate();
}

void App::setXferPrio(const std::vector<xferPtr>& rows, int prio) {
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    std::set<std::int64_t> batches;
    for (const auto& r : rows)
      if (r && (r->state == xsQueued || r->state == xsPaused)) {
        r->prio = prio;
        if (r->batch != 0) batches.insert(r->batch);
      }
    // A batch whose every queued row took the priority (its line's menu)
    // makes the rows of its waiting files with it too.
    for (const auto id : batches) {
      const auto b = files.books.find(id);
      if (b == files.books.end()) continue;
      const bool all = std::none_of(files.xfers.begin(), files.xfers.end(), [&](const xferPtr& r) {
        return r->batch == id && (r->state == xsQueued || r->state == xsPaused) && r->prio != prio;
      });
      if (all) b->second.prio = prio;
    }
    w = files.xferWake;
  }
  wake(w);
  invalidate();
}

// ---- Batches.

void App::openBook(std::int64_t batch, std::string_view name, int dir, std::int64_t askedAt) {
  {
    std::lock_guard lk(mu);
    auto [it, made] = files.books.try_emplace(batch);
    batchBook& b = it->second;
    if (made) {
      b.dir = dir;
      b.name = std::string(name);
    }
    ++b.queuing;
    // STOP ALL came between the user's asking and this.
    if (askedAt >= 0 && askedAt != files.stopGen) b.stopped = true;
  }
  invalidate();
}

bookHold App::holdBook(std::int64_t batch, std::string_view name, int dir, std::int64_t askedAt) {
  openBook(batch, name, dir, askedAt);
  return bookHold(weak_from_this(), batch);
}

bookHold App::holdNewBatch(std::string_view name, int dir, std::int64_t items, std::int64_t notListed) {
  const batchTag bt = newBatch(name);
  {
    std::lock_guard lk(mu);
    batchBook& b = files.books[bt.id];
    b.dir = dir;
    b.name = bt.name;
    b.preparing = true;
    b.items = items;
    b.notListed = notListed;
    ++b.queuing;
  }
  invalidate();
  return bookHold(weak_from_this(), bt.id);
}

batchTag App::heldBatch(const bookHold& hold, std::string_view name) {
  {
    std::lock_guard lk(mu);
    if (const auto it = files.books.find(hold.batch()); it != files.books.end()) it->second.name = std::string(name);
  }
  return {hold.batch(), std::string(name)};
}

void App::closeBook(std::int64_t batch) {
  bool big = false;
  {
    std::lock_guard lk(mu);
    const auto it = files.books.find(batch);
    if (it == files.books.end()) return;
    if (it->second.queuing > 0) --it->second.queuing;
    big = it->second.added >= kBigBatch;
    dropBookIfDoneLocked(batch);
  }
  // Queuing a big batch took memory for its names and the entries it was
  // asked with; once they went (as the caller returns), it goes back.
  if (big) handBackFreedMemory();
  persistXfers();
  invalidate();
}

bool App::queueFile(std::int64_t batch, std::string_view batchName, int dir, waitingFile file) {
  int made = 0;
  bool redraw = false;
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    auto [it, fresh] = files.books.try_emplace(batch);
    batchBook& b = it->second;
    if (fresh) {
      b.dir = dir;
      b.name = std::string(batchName);
    }
    if (b.stopped) return false;
    // A move counts the files of its item as they are queued, rows or not.
    if (!file.moveItem) {
      xfer probe;
      probe.batch = batch;
      stampMoveRowLocked(probe);
      file.moveItem = probe.moveItem;
    }
    b.waitingBytes += std::max<std::int64_t>(file.size, 0);
    ++b.added;
    b.preparing = false;
    const bool windowFull = !b.waiting.empty();
    b.waiting.push_back(std::move(file));
    if (b.dir == xferUp) {
      const waitingFile& f = b.waiting.back();
      b.upNames[f.at->remoteDir].insert(f.name);
    }
    if (!windowFull) {
      int live = 0;
      for (const auto& r : files.xfers)
        if (r->batch == batch && holdsWindow(*r)) ++live;
      made = fillBookLocked(batch, b, live);
    }
    const auto now = std::chrono::steady_clock::now();
    if (made > 0 || !files.lastQueueRedraw || now - *files.lastQueueRedraw >= kQueueRedraw) {
      files.lastQueueRedraw = now;
      redraw = true;
    }
    w = files.xferWake;
  }
  if (made > 0) {
    wake(w);
    persistXfers();
  }
  if (redraw) invalidate();
  return true;
}

bool App::batchStopped(std::int64_t batch) {
  std::lock_guard lk(mu);
  const auto it = files.books.find(batch);
  return it != files.books.end() && it->second.stopped;
}

std::int64_t App::xferStopGen() {
  std::lock_guard lk(mu);
  return files.stopGen;
}

void App::stopBookLocked(batchBook& b, std::vector<std::deque<waitingFile>>& drop) {
  b.stopped = true;
  b.preparing = false;
  b.goneCanceled += std::int64_t(b.waiting.size());
  b.waitingBytes = 0;
  b.upNames.clear();
  if (!b.waiting.empty()) drop.push_back(std::exchange(b.waiting, {}));
}

void App::stopAllXfers() {
  std::vector<std::pair<xferPtr, cancelPlan>> plans;
  std::vector<std::deque<waitingFile>> drop;
  {
    std::lock_guard lk(mu);
    ++files.stopGen;
    for (auto& [id, b] : files.books) stopBookLocked(b, drop);
    for (const auto& r : files.xfers)
      if (auto p = cancelMarkLocked(r)) plans.emplace_back(r, std::move(*p));
  }
  carryOutCancels(std::move(plans), std::move(drop), "stop all transfers");
}

void App::cancelBatch(std::int64_t batch) {
  std::vector<std::pair<xferPtr, cancelPlan>> plans;
  std::vector<std::deque<waitingFile>> drop;
  {
    std::lock_guard lk(mu);
    if (auto it = files.books.find(batch); it != files.books.end()) stopBookLocked(it->second, drop);
    for (const auto& r : files.xfers)
      if (r->batch == batch)
        if (auto p = cancelMarkLocked(r)) plans.emplace_back(r, std::move(*p));
  }
  carryOutCancels(std::move(plans), std::move(drop), "cancel a batch");
}

void App::carryOutCancels(std::vector<std::pair<xferPtr, cancelPlan>> plans,
                          std::vector<std::deque<waitingFile>> drop, std::string what) {
  invalidate();
  // Telling the host, removing parts and freeing the waiting files happen
  // off the caller's task: a stop comes from a frame.
  auto dropped = std::make_shared<std::vector<std::deque<waitingFile>>>(std::move(drop));
  background([plans = std::move(plans), dropped](App& a) {
    for (const auto& [r, p] : plans) a.cancelCarryOut(r, p);
    dropped->clear();
  }, std::move(what));
}

std::vector<batchTally> App::batchTalliesLocked() const {
  std::vector<batchTally> out;
  out.reserve(files.books.size());
  for (const auto& [id, b] : files.books)
    out.push_back({.batch = id,
                   .dir = b.dir,
                   .name = b.name,
                   .done = b.goneDone,
                   .failed = b.goneFailed,
                   .canceled = b.goneCanceled,
                   .unverified = b.goneUnverified,
                   .bytesDone = b.goneBytesDone,
                   .bytesTotal = b.goneBytesTotal,
                   .waiting = std::int64_t(b.waiting.size()),
                   .waitingBytes = b.waitingBytes,
                   .queuing = b.queuing > 0 && !b.stopped,
                   .preparing = b.preparing && b.queuing > 0 && !b.stopped,
                   .items = b.items,
                   .notListed = b.notListed,
                   .skipped = b.skipped});
  return out;
}

int App::fillBookLocked(std::int64_t batch, batchBook& b, int live) {
  if (b.stopped || b.waiting.empty() || live >= kBatchWindow) return 0;
  auto& q = files.xfers;
  // The rows go after the batch's last row, where they would stand had the
  // whole batch been queued at once; a batch queued after it still waits
  // behind them.
  auto at = q.end();
  for (auto it = q.rbegin(); it != q.rend(); ++it)
    if ((*it)->batch == batch) {
      at = it.base();
      break;
    }
  int made = 0;
  while (live < kBatchWindow && !b.waiting.empty()) {
    if (b.dir == xferUp) {
      // Its name is looked up among the rows from now on.
      const waitingFile& w = b.waiting.front();
      if (const auto at = b.upNames.find(w.at->remoteDir); at != b.upNames.end()) {
        if (const auto n = at->second.find(w.name); n != at->second.end()) at->second.erase(n);
        if (at->second.empty()) b.upNames.erase(at);
      }
    }
    waitingFile f = std::move(b.waiting.front());
    b.waiting.pop_front();
    b.waitingBytes -= std::max<std::int64_t>(f.size, 0);
    auto row = std::make_shared<xfer>();
    row->dir = b.dir;
    row->batch = batch;
    row->batchName = b.name;
    row->localPath = f.localPath();
    row->name = std::move(f.name);
    row->remoteDir = f.at->remoteDir;
    row->size = std::max<std::int64_t>(f.size, 0);
    // Files of a tree may replace what the host has: "keep both" works by
    // the free name alone.
    row->overwrite = b.dir == xferUp;
    row->moveItem = f.moveItem;
    row->prio = b.prio;
    if (f.clash) row->clashName = localNameOf(row->name);
    linkToEarlier(q, *row);
    at = q.insert(at, std::move(row)) + 1;
    ++live;
    ++made;
  }
  if (made > 0) trimLocked();
  return made;
}

int App::refillBooksLocked() {
  bool any = false;
  for (const auto& [id, b] : files.books)
    if (!b.stopped && !b.waiting.empty()) any = true;
  if (!any) return 0;
  std::map<std::int64_t, int> live;
  for (const auto& r : files.xfers)
    if (r->batch != 0 && holdsWindow(*r)) ++live[r->batch];
  int made = 0;
  for (auto& [id, b] : files.books) {
    if (b.stopped || b.waiting.empty()) continue;
    const auto l = live.find(id);
    made += fillBookLocked(id, b, l == live.end() ? 0 : l->second);
  }
  return made;
}

void App::trimLocked() {
  auto& q = files.xfers;
  std::size_t n = 0;
  while (q.size() - n > kMaxRows && q[n]->finished()) ++n;
  if (n == 0) return;
  std::set<std::int64_t> touched;
  for (std::size_t i = 0; i < n; ++i) {
    const xfer& r = *q[i];
    if (r.batch == 0) continue;
    // The batch's counts keep the row.
    auto [it, made] = files.books.try_emplace(r.batch);
    batchBook& b = it->second;
    if (made) {
      b.dir = r.dir;
      b.name = r.batchName;
    }
    if (r.state == xsDone) {
      ++b.goneDone;
      if (!r.verified) ++b.goneUnverified;
    } else if (r.state == xsError)
      ++b.goneFailed;
    else
      ++b.goneCanceled;
    if (r.size > 0 && r.state != xsCanceled) {
      b.goneBytesTotal += r.size;
      b.goneBytesDone += std::clamp<std::int64_t>(r.done, 0, r.size);
    }
    touched.insert(r.batch);
  }
  q.erase(q.begin(), q.begin() + std::ptrdiff_t(n));
  for (const auto id : touched) dropBookIfDoneLocked(id);
}

void App::dropBookIfDoneLocked(std::int64_t batch) {
  const auto it = files.books.find(batch);
  if (it == files.books.end()) return;
  const batchBook& b = it->second;
  if (b.queuing > 0 || !b.waiting.empty()) return;
  // Its counts are of rows the shelf shows with it; with none left in the
  // list, nothing shows the batch any more.
  for (const auto& r : files.xfers)
    if (r->batch == batch) return;
  files.books.erase(it);
}

// ---- Listings after a transfer.

void App::refreshRemoteIfIdle() {
  std::string folder;
  {
    std::lock_guard lk(mu);
    for (const auto& r : files.xfers)
      if (r->dir == xferUp && (r->state == xsQueued || r->state == xsActive || r->state == xsVerifying)) return;
    folder = files.remotePath;
  }
  if (!folder.empty()) remoteBrowse(folder, "");
}

void App::refreshLocalIfViewing(std::string_view dir) {
  {
    std::lock_guard lk(mu);
    // The open folder itself, or one above it: a download into a
    // sub-folder made that folder (or changed its count) in the listing
    // shown.
    const std::string& open = files.localPath;
    if (open.empty()) return;
    const std::string o = transfer::cleanPath(open), d = transfer::cleanPath(dir);
    if (d != o && !d.starts_with(o == "/" ? o : o + "/")) return;
    // One listing at a time: asks made while one runs are taken by one
    // more after it, so a batch of many small files that end one after
    // the other never lines listings up.
    if (files.relistRunning) {
      files.relistAgain = true;
      return;
    }
    files.relistRunning = true;
  }
  // Off the caller's task: a cancel comes from a window's frame, which
  // never waits on the disk, and the worker goes on with the next row. A
  // model on its way out lists nothing more.
  if (auto self = weak_from_this().lock()) {
    asyncStateWork([self] { self->relistLocal(); });
    return;
  }
  std::lock_guard lk(mu);
  files.relistRunning = false;
}

void App::relistLocal() {
  for (;;) {
    std::string open;
    std::int64_t seq;
    {
      std::lock_guard lk(mu);
      files.relistAgain = false;
      open = files.localPath;
      seq = files.localSeq;
    }
    if (!open.empty()) {
      auto listing = transfer::ListDir(open, &clock());
      bool shown = false;
      if (!listing.err) {
        // In the panes' name order, here as every listing of the pane is,
        // so the window's thread never sorts it.
        dirList entries = dirList::inNameOrder(std::move(listing.entries));
        dirList old;  // the listing replaced, let go of after the lock
        std::lock_guard lk(mu);
        // The pane may have moved on, or been asked to, while the folder
        // was read.
        if (files.localPath == open && files.localSeq == seq) {
          old = std::exchange(files.localEntries, std::move(entries));
          ++files.localListVer;
          shown = true;
        }
      }
      if (shown) invalidate();
    }
    std::lock_guard lk(mu);
    if (!files.relistAgain) {
      files.relistRunning = false;
      return;
    }
  }
}

}  // namespace viewerapp
