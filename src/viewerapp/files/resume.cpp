// Interrupted transfers: the live rows of the queue are kept in the
// transfers file after every change that matters, and when a later session
// with the same host is accepted they are offered once, to be queued again
// (continuing where they stopped) or forgotten.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

bool liveState(std::string_view s) { return s == xsQueued || s == xsActive || s == xsVerifying; }

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void App::persistXfers() {
  // A tree of thousands of files changes the queue thousands of times in a
  // burst: callers that find a save running leave theirs to it, and it
  // takes a fresh look at the queue before it stops.
  {
    std::lock_guard lk(files.persistMu);
    if (files.persistBusy) {
      files.persistAgain = true;
      return;
    }
    files.persistBusy = true;
  }
  for (;;) {
    std::string h;
    std::vector<persistedXfer> rows;
    {
      std::lock_guard lk(mu);
      h = host;
      for (const auto& r : files.xfers) {
        if (!liveState(r->state)) continue;
        rows.push_back({.host = h,
                        .dir = r->dir,
                        .name = r->name,
                        .localPath = r->localPath,
                        .remoteDir = r->remoteDir,
                        .size = r->size,
                        .overwrite = r->overwrite,
                        .remoteMtime = r->remoteMtime});
        if (rows.size() == kPersistMaxRows) break;
      }
    }
    bool write;
    {
      std::lock_guard lk(files.persistMu);
      // A row moving between the live states changes nothing in the file.
      write = !files.persistLast || files.persistLast->first != h || files.persistLast->second != rows;
      if (write) files.persistLast.emplace(h, rows);
    }
    if (write) {
      const std::int64_t now = std::int64_t(std::time(nullptr));
      for (auto& r : rows) r.savedAt = now;
      saveXfersForHost(h, rows);
    }
    std::lock_guard lk(files.persistMu);
    if (!files.persistAgain) {
      files.persistBusy = false;
      return;
    }
    files.persistAgain = false;
  }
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
  {
    std::lock_guard lk(mu);
    files.resumePrompt.clear();
    h = host;
  }
  saveXfersForHost(h, {});
  {
    // The host's rows are gone from the file, whatever was saved last.
    std::lock_guard lk(files.persistMu);
    files.persistLast.reset();
  }
  logf("discarded the saved interrupted transfers");
  invalidate();
}

}  // namespace viewerapp
