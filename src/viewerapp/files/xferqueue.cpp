// The transfer queue of one session model and its worker: rows are added at
// the end, the worker of the live connection runs the queued row of the
// highest priority (the oldest among equals) one at a time, and a batch's
// files wait in its book and become rows a window of them at a time. How a
// row's run goes and ends is xferrow.cpp's.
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

// ---- Editing the queue.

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
    row->destHeld = f.destHeld;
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
