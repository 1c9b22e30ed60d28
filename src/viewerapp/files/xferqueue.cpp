// The transfer queue of one session model and its worker: rows are added at
// the end, the worker of the live connection runs the queued row of the
// highest priority (the oldest among equals) one at a time, and every run
// ends by finishing, failing, interrupting or cancelling its row. Progress
// is counted per data frame and redrawn at most every 100 ms.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "dbg/redact.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

namespace {

// Rows a queue keeps before it drops finished ones from the front.
constexpr std::size_t kMaxRows = 200;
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
    auto& q = files.xfers;
    if (overwrite) {
      for (auto it = q.rbegin(); it != q.rend(); ++it) {
        const xfer& old = **it;
        if (old.dir == xferUp && old.state == xsError && old.resumable && old.overwrite && old.name == row->name &&
            old.remoteDir == row->remoteDir) {
          row->resumable = true;
          // The source as that attempt read it: a run finds out whether it
          // changed since.
          row->srcSize = old.srcSize;
          row->srcMtimeNs = old.srcMtimeNs;
          break;
        }
      }
    }
    stampMoveRowLocked(*row);
    q.push_back(row);
    while (q.size() > kMaxRows && q.front()->finished()) q.erase(q.begin());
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
    auto& q = files.xfers;
    // An earlier attempt is continued only when it fetched the same remote
    // file into the same place: its part belongs to nothing else.
    for (auto it = q.rbegin(); it != q.rend(); ++it) {
      const xfer& old = **it;
      if (old.dir == xferDown && old.state == xsError && old.resumable && old.localPath == row->localPath &&
          old.remoteDir == row->remoteDir && old.name == row->name) {
        row->resumable = true;
        row->remoteMtime = old.remoteMtime;
        row->partPath = old.partPath;
        row->partSize = old.partSize;
        row->partMtime = old.partMtime;
        break;
      }
    }
    stampMoveRowLocked(*row);
    q.push_back(row);
    while (q.size() > kMaxRows && q.front()->finished()) q.erase(q.begin());
    w = files.xferWake;
  }
  wake(w);
  persistXfers();
  return row;
}

// ---- The worker.

void App::transferWorker(clientPtr c) {
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    w = files.xferWake;
  }
  // The end of the program ends the worker between transfers, without
  // waiting out its idle wait.
  const std::stop_token end = base::taskStopToken();
  std::stop_callback onEnd(end, [w] { (void)w->trySend(true); });
  for (;;) {
    xferPtr row;
    {
      std::lock_guard lk(mu);
      if (!c || cli != c || end.stop_requested()) return;
      for (const auto& r : files.xfers)
        if (r->state == xsQueued && (!row || r->prio > row->prio)) row = r;
      files.active = row;
    }
    if (row) {
      if (row->dir == xferDown)
        runDownload(c, row);
      else
        runUpload(c, row);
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

void App::setProgressAbs(const xferPtr& row, std::int64_t n) {
  std::lock_guard lk(mu);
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
    row->done += n;
    (row->dir == xferDown ? files.totalDown : files.totalUp) += n;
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
  std::int64_t size;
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
  }
  dbg::Quiet("xfer: done {} bytes in {} up={} checked={}", size, roundedDuration(dur), up, verified);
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
    row->state = std::string(xsError);
    row->err = std::string(text);
    if (files.active == row) files.active.reset();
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
  {
    std::lock_guard lk(mu);
    row->state = std::string(xsQueued);
    row->resumable = true;
    row->err.clear();
    // A row waiting to run again is not the running one.
    if (files.active == row) files.active.reset();
    done = row->done;
    size = row->size;
    name = row->name;
  }
  invalidate();
  dbg::Quiet("xfer: interrupted at {} of {} bytes — will resume", done, size);
  logf("transfer {} interrupted — will resume on reconnect", name);
  persistXfers();
}

void App::cancelXfer(const xferPtr& row) {
  int dir;
  clientPtr c;
  std::int64_t done, size;
  bool isActive;
  std::string part, wroteIn;
  {
    std::lock_guard lk(mu);
    if (row->finished()) return;
    row->canceled = true;
    row->state = std::string(xsCanceled);
    dir = row->dir;
    c = cli;
    done = row->done;
    size = row->size;
    isActive = files.active == row;
    // Nothing continues a cancelled download: its part goes, whether it
    // runs now or waits to be continued.
    part = std::exchange(row->partPath, {});
    row->partSize = row->partMtime = 0;
    // A download that wrote in its folder: the pane that shows it lists
    // it again once the part went.
    if (dir == xferDown && (isActive || !part.empty()) && !row->localPath.empty())
      wroteIn = transfer::parentPath(row->localPath);
  }
  dbg::Quiet("xfer: canceled at {} of {} bytes active={}", done, size, isActive);
  std::shared_ptr<dlWriter> f;
  if (isActive && dir == xferDown) {
    std::lock_guard lk(mu);
    f = std::move(files.dlFile);
  }
  // The part is closed and removed on a task of its own: a cancel may come
  // from a window's frame, which never waits on the disk.
  if (f || !part.empty() || !wroteIn.empty())
    asyncStateWork([f = std::move(f), part, wroteIn, weak = weak_from_this()]() mutable {
      f.reset();
      if (!part.empty()) (void)::unlink(part.c_str());
      if (auto a = weak.lock(); a && !wroteIn.empty()) a->refreshLocalIfViewing(wroteIn);
    });
  if (isActive && c) {
    if (dir == xferDown) {
      wire::Msg m;
      m.Kind = "fs-cancel";
      (void)c->sendCtrl(m);
      signalDL(errCanceled());
    } else {
      wire::Msg m;
      m.Kind = "file-cancel";
      (void)c->sendFileMeta(m);
    }
  }
  invalidate();
  // A queue of uploads ends here as well as by its last finished row: the
  // remote pane shows what arrived and no longer the cancelled one's part.
  if (dir == xferUp) refreshRemoteIfIdle();
  moveProgress(row);
  persistXfers();
}

bool App::xferCanceled(const xferPtr& row) {
  std::lock_guard lk(mu);
  return row->canceled;
}

void App::removeXfer(const xferPtr& row) {
  {
    std::lock_guard lk(mu);
    std::erase(files.xfers, row);
  }
  invalidate();
}

void App::clearFinishedXfers() {
  {
    std::lock_guard lk(mu);
    std::erase_if(files.xfers, [](const xferPtr& r) { return r->finished(); });
  }
  invalidate();
}

void App::setXferPrio(const std::vector<xferPtr>& rows, int prio) {
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    for (const auto& r : rows)
      if (r && (r->state == xsQueued || r->state == xsPaused)) r->prio = prio;
    w = files.xferWake;
  }
  wake(w);
  invalidate();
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
        std::lock_guard lk(mu);
        // The pane may have moved on, or been asked to, while the folder
        // was read.
        if (files.localPath == open && files.localSeq == seq) {
          files.localEntries = std::move(listing.entries);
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
