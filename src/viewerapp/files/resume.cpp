// Interrupted transfers: the live rows of the queue are kept in the
// transfers file after every change that matters, and when a later session
// with the same host is accepted they are offered once, to be queued again
// (continuing where they stopped) or forgotten.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <thread>

#include "transfer/localpath.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

bool liveState(std::string_view s) { return s == xsQueued || s == xsActive || s == xsVerifying; }

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The part a saved download left beside its destination, if any: only a
// regular file under the name made for that remote file is ever removed.
void removeSavedPart(const persistedXfer& x) {
  if (x.dir != xferDown || x.remoteMtime == 0 || x.size <= 0 || x.localPath.empty()) return;
  const std::string part = partialPathFor(x.localPath, remoteJoin(x.remoteDir, x.name), x.size, x.remoteMtime);
  struct stat st {};
  if (::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(part.c_str());
}

}  // namespace

void App::persistXfers() {
  // A tree of thousands of files changes the queue thousands of times in a
  // burst, partly on the session's read loop: a change only marks the queue,
  // and one writer task writes it as it then stands, at most every
  // persistGap (kPersistGap). The file is replaced whole each time, so a
  // crash leaves either the list before or the list after, never a broken
  // one; what it misses is the last fraction of a second.
  {
    std::lock_guard lk(files.persistMu);
    files.persistDirty = true;
    if (files.persistRunning) return;
    files.persistRunning = true;
  }
  background([](App& a) {
    for (;;) {
      std::chrono::steady_clock::duration wait{};
      {
        std::lock_guard lk(a.files.persistMu);
        if (a.files.persistLastWrite)
          wait = *a.files.persistLastWrite + a.files.persistGap - std::chrono::steady_clock::now();
      }
      // In real time: this spaces the writes out, it is not a wait of the
      // session that a test's clock would drive.
      if (wait > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(wait);
      {
        std::lock_guard lk(a.files.persistMu);
        if (!a.files.persistDirty) {
          a.files.persistRunning = false;
          return;
        }
        a.files.persistDirty = false;
      }
      a.writePersisted();
    }
  });
}

void App::persistXfersNow() {
  {
    std::lock_guard lk(files.persistMu);
    if (!files.persistDirty) return;
    files.persistDirty = false;
  }
  writePersisted();
}

void App::writePersisted() {
  std::lock_guard one(files.persistWriteMu);
  std::string h;
  std::vector<persistedXfer> rows;
  {
    std::lock_guard lk(mu);
    h = host;
    for (const auto& r : files.xfers) {
      if (!liveState(r->state) || r->cancelLate) continue;
      const bool up = r->dir != xferDown;
      rows.push_back({.host = h,
                      .dir = r->dir,
                      .name = r->name,
                      .localPath = r->localPath,
                      .remoteDir = r->remoteDir,
                      .size = r->size,
                      .overwrite = r->overwrite,
                      .remoteMtime = r->remoteMtime,
                      .sourceSize = up ? r->srcSize : 0,
                      .sourceMtimeNs = up ? r->srcMtimeNs : 0});
      if (rows.size() == kPersistMaxRows) break;
    }
    // Then the files of batches that wait to be made rows, as their rows
    // would be saved.
    for (const auto& [id, b] : files.books) {
      if (b.stopped) continue;
      for (const auto& f : b.waiting) {
        if (rows.size() >= kPersistMaxRows) break;
        rows.push_back({.host = h,
                        .dir = b.dir,
                        .name = f.name,
                        .localPath = f.localPath(),
                        .remoteDir = f.at->remoteDir,
                        .size = std::max<std::int64_t>(f.size, 0),
                        .overwrite = b.dir == xferUp});
      }
    }
  }
  // A row moving between the live states changes nothing in the file.
  if (files.persistLast && files.persistLast->first == h && files.persistLast->second == rows) return;
  files.persistLast.emplace(h, rows);
  const std::int64_t now = std::int64_t(std::time(nullptr));
  for (auto& r : rows) r.savedAt = now;
  saveXfersForHost(h, rows);
  std::lock_guard lk(files.persistMu);
  files.persistLastWrite = std::chrono::steady_clock::now();
}

void App::offerResume() {
  std::string h;
  {
    std::lock_guard lk(mu);
    if (files.resumeAsked || host.empty()) return;
    // Rows still live in this queue are this session's own: offering saved
    // ones now would queue them twice. A later acceptance may offer.
    for (const auto& r : files.xfers)
      if (liveState(r->state)) return;
    files.resumeAsked = true;
    h = host;
  }
  std::vector<persistedXfer> mine;
  for (auto& x : loadPrunedPersistedXfers())
    if (x.host == h) mine.push_back(std::move(x));
  if (mine.empty()) return;
  const std::size_t n = mine.size();
  {
    std::lock_guard lk(mu);
    // The tab may have been rebound to another host while the file was read.
    if (host != h) return;
    files.resumePrompt = std::move(mine);
  }
  logf("{} interrupted transfer(s) from a previous session can be resumed", n);
  invalidate();
}

bool App::hasResumePrompt() {
  std::lock_guard lk(mu);
  return !files.resumePrompt.empty();
}

void App::resumeFromPrompt() {
  std::vector<persistedXfer> offered;
  clientPtr c;
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    offered = std::move(files.resumePrompt);
    files.resumePrompt.clear();
    c = cli;
    w = files.xferWake;
  }
  const batchTag bt = newBatch("resumed");
  int queued = 0;
  for (const auto& x : offered) {
    if (x.dir == xferDown) {
      const std::string parent = std::filesystem::path(x.localPath).parent_path().string();
      if (parent.empty() || !isFolder(parent)) {
        logf("resume skipped {} — local folder is gone", x.name);
        continue;
      }
    } else {
      struct stat st {};
      if (::stat(x.localPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        logf("resume skipped {} — local source is gone", x.name);
        continue;
      }
    }
    auto row = std::make_shared<xfer>();
    row->dir = x.dir == xferDown ? xferDown : xferUp;
    row->name = x.name;
    row->localPath = x.localPath;
    row->remoteDir = x.remoteDir;
    row->size = x.size > 0 ? x.size : 0;
    row->overwrite = x.overwrite;
    row->remoteMtime = x.remoteMtime;
    row->batch = bt.id;
    row->batchName = bt.name;
    row->prio = 0;
    row->resumable = true;
    if (row->dir == xferDown && x.remoteMtime != 0 && x.size > 0) {
      // The part written for the remote file as the row last knew it.
      row->partSize = x.size;
      row->partMtime = x.remoteMtime;
    } else if (row->dir == xferUp) {
      row->srcSize = x.sourceSize;
      row->srcMtimeNs = x.sourceMtimeNs;
    }
    {
      std::lock_guard lk(mu);
      files.xfers.push_back(std::move(row));
    }
    ++queued;
  }
  logf("resuming {} interrupted transfer(s)", queued);
  persistXfers();
  if (c && w) (void)w->trySend(true);
  invalidate();
}

void App::discardResume() {
  std::string h;
  std::vector<persistedXfer> dropped;
  {
    std::lock_guard lk(mu);
    dropped = std::exchange(files.resumePrompt, {});
    h = host;
  }
  // Nothing will continue the parts of the forgotten downloads.
  for (const auto& x : dropped) removeSavedPart(x);
  {
    // The host's rows are gone from the file, whatever was saved last.
    std::lock_guard lk(files.persistWriteMu);
    saveXfersForHost(h, {});
    files.persistLast.reset();
  }
  logf("discarded the saved interrupted transfers");
  invalidate();
}

}  // namespace viewerapp
