// Whole folder trees as rows of the queue. An upload walks the local tree
// depth-first in name order, makes each folder on the host and queues each
// file; links are counted as skipped and never followed. A download lists
// each remote folder with a file-system request, makes it locally and queues
// each file, at most 64 levels below the batch's item; what it cannot bring
// (a folder the host cannot list, one that cannot be made here, a name that
// names no item) gets a failed row saying why, and the walk goes on. Every
// name that comes from the host is reduced to a single safe element before
// it touches the local disk, and no link at the destination is followed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "base/file.hpp"
#include "dbg/quiet.hpp"
#include "dbg/redact.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/files/shown_name.hpp"

namespace viewerapp {

namespace {

// Levels of remote folders a download follows below the batch's item.
constexpr int kMaxTreeDepth = 64;

// The local folder a download writes into: made with its missing parents
// when absent; an existing folder is merged into, but a link there (to a
// folder or anywhere else) is refused, so a download never lands outside
// the folder the user chose. On failure why says what stood in the way, in
// the user's words.
base::Status makeLocalFolder(const std::string& path, std::string& why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) {
      why = uitext::T("a link is in the way and is not followed");
      return base::fail("create folder " + path + ": a link is in the way and is not followed", base::Code::Refused);
    }
    why = uitext::T("a file of that name is in the way");
    return std::unexpected(base::errnoError("create folder " + path, EEXIST));
  }
  // Made as any program makes folders the user asked for: the umask says
  // who else may look in.
  auto made = base::makeDirsUnderUmask(path);
  if (!made) {
    // The system's own words for the cause, after the context.
    const std::string& m = made.error().message();
    const auto at = m.rfind(": ");
    why = at == std::string::npos ? m : m.substr(at + 2);
  }
  return made;
}

// The error a tree's queuing ends with once its batch was stopped.
base::Error stoppedError() { return base::Error(base::Code::Canceled, "the batch was stopped"); }

// Queues one file of a tree as a waiting file of its batch (a row is made
// of it when the batch's window has room); a file of no batch becomes a
// row at once. False when the batch was stopped: nothing more of it is
// queued.
bool queueTreeFile(App& a, std::int64_t batch, std::string_view batchName, int dir, waitingFile f) {
  if (batch == 0) {
    const std::string local = f.localPath();
    if (dir == xferUp) {
      a.enqueueUploadToOW(local, f.at->remoteDir, f.name, true, 0, batchName);
      return true;
    }
    const xferPtr row = a.enqueueDownloadTo(f.at->remoteDir, f.name, local, f.size, 0, batchName);
    if (f.clash) {
      {
        std::lock_guard lk(a.mu);
        row->clashName = localNameOf(row->name);
      }
      a.invalidate();
    }
    return true;
  }
  return a.queueFile(batch, batchName, dir, std::move(f));
}

// The folders of the files queued from one folder, shared by them: a batch
// of many files in one folder keeps the two paths once.
std::shared_ptr<const xferFolders> foldersOf(std::string_view remoteDir, std::string_view localDir) {
  thread_local std::shared_ptr<const xferFolders> last;
  if (!last || last->remoteDir != remoteDir || last->localDir != localDir)
    last = std::make_shared<const xferFolders>(xferFolders{std::string(remoteDir), std::string(localDir)});
  return last;
}

}  // namespace

base::Result<std::vector<std::string>> readLocalFolder(const std::string& dir) {
  // The system's own words for why a folder cannot be read.
  auto failed = [](int err) { return std::unexpected(base::Error(std::strerror(err))); };
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return failed(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return failed(errno);
      break;
    }
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<treeCount> App::uploadTree(std::string_view localPathIn, std::string_view remoteDir,
                                        std::string_view name, bool overwrite, remoteNames* names,
                                        std::int64_t batch, std::string_view batchName, int destHeld) {
  using uitext::T;
  const std::string localPath(localPathIn);
  struct stat st {};
  if (::stat(localPath.c_str(), &st) != 0) {
    auto err = base::errnoError("stat " + localPath, errno);
    logf("upload: {}", err.message());
    return std::unexpected(err);
  }
  const std::string target = overwrite ? std::string(name) : uniqueRemoteName(names, name);
  // A free name holds nothing; what a name held decides what the items of
  // a folder sent under it replace: nothing in a new folder, not known in
  // one merged into.
  const std::int8_t held = !overwrite ? 0 : std::int8_t(std::clamp(destHeld, -1, 1));
  if (!S_ISDIR(st.st_mode)) {
    waitingFile f{.at = foldersOf(remoteDir, ""),
                  .name = target,
                  .local = std::make_unique<const std::string>(localPath),
                  .size = st.st_size,
                  .destHeld = held};
    if (!queueTreeFile(*this, batch, batchName, xferUp, std::move(f))) return std::unexpected(stoppedError());
    return treeCount{1, 0};
  }
  // A stopped batch makes no more folders on the host.
  if (batch != 0 && batchStopped(batch)) return std::unexpected(stoppedError());

  std::function<base::Result<std::vector<std::string>>(const std::string&)> readFolder;
  {
    std::lock_guard lk(mu);
    readFolder = files.readLocalFolder;
  }
  if (!readFolder) readFolder = readLocalFolder;
  treeCount n;
  bool stopped = false;
  // What is not sent has a failed row naming it and saying why, as a
  // download's items not brought do; the pane's note names the first.
  std::string firstLeft;
  auto leave = [&](std::string_view folder, const std::string& item, const std::string& path, std::string why) {
    ++n.skipped;
    if (firstLeft.empty()) firstLeft = item;
    if (!failTreeItem(xferUp, batch, batchName, folder, item, path, std::move(why))) stopped = true;
  };
  auto unreadable = [&](const std::string& err) {
    return uitext::FillTexts(T("this folder could not be read on this computer (%s) \u2014 nothing in it was uploaded"),
                             {err});
  };

  // A folder is read before it is made on the host: one whose contents
  // cannot be had leaves no empty folder there.
  const std::string sep(remoteSep(remoteDir));
  const std::string top = remoteJoin(remoteDir, target);
  auto topNames = readFolder(localPath);
  if (!topNames) {
    leave(remoteDir, target, localPath, unreadable(topNames.error().message()));
    if (stopped) return std::unexpected(stoppedError());
    notePane(false, uitext::FillTexts(T("%s: the folder could not be read \u2014 nothing in it was uploaded."),
                                      {shownName(name)}));
    return n;
  }
  if (auto made = fsxMkdir(top); !made) {
    auto there = fsxStatTimed(top);
    if (!there || !there->exists || !there->isdir) {
      notePane(true, uitext::FillTexts(T("%s: could not create the folder \u2014 %s"),
                                       {shownName(target), made.error().message()}));
      logf("upload folder {}: mkdir: {}", target, made.error().message());
      return std::unexpected(made.error());
    }
  }

  noteMoveFolder(batch, localPath);
  // Depth-first in name order, each folder before what it holds. Only real
  // folders and regular files are taken: a link is never followed, and a
  // device or a pipe (which would hold the transfer forever) is not sent.
  // A stopped batch ends the walk at once.
  auto walk = [&](auto& self, const std::string& local, const std::string& remote,
                  const std::vector<std::string>& entries) -> void {
    const auto at = std::make_shared<const xferFolders>(xferFolders{remote, local});
    for (const auto& e : entries) {
      if (stopped) return;
      const std::string p = transfer::joinPath(local, e);
      struct stat s {};
      if (::lstat(p.c_str(), &s) != 0) {
        leave(remote, e, p,
              uitext::FillTexts(T("could not be read on this computer (%s) \u2014 not uploaded"), {std::strerror(errno)}));
        continue;
      }
      if (S_ISLNK(s.st_mode)) {
        leave(remote, e, p, std::string(T("a link \u2014 links are not followed, so it was not uploaded")));
        continue;
      }
      if (!S_ISDIR(s.st_mode) && !S_ISREG(s.st_mode)) {
        leave(remote, e, p, std::string(T("not a file or a folder (a pipe, a device or a socket) \u2014 not uploaded")));
        continue;
      }
      if (S_ISDIR(s.st_mode)) {
        if (batch != 0 && batchStopped(batch)) {
          stopped = true;
          return;
        }
        auto inner = readFolder(p);
        if (!inner) {
          leave(remote, e, p, unreadable(inner.error().message()));
          continue;
        }
        const std::string sub = remoteJoinSep(remote, e, sep);
        (void)fsxMkdir(sub);  // an existing folder is merged into
        noteMoveFolder(batch, p);
        self(self, p, sub, *inner);
        continue;
      }
      waitingFile f;
      f.at = at;
      f.name = e;
      f.size = s.st_size;
      f.destHeld = held == 0 ? 0 : -1;
      if (!queueTreeFile(*this, batch, batchName, xferUp, std::move(f))) {
        stopped = true;
        return;
      }
      ++n.files;
    }
  };
  walk(walk, localPath, top, *topNames);
  if (stopped) return std::unexpected(stoppedError());

  logf("uploading folder {} ({} file(s))\u2026", name, n.files);
  if (n.skipped == 1)
    notePane(false, uitext::FillTexts(T("%s: %s was not uploaded \u2014 its row says why."),
                                      {shownName(name), shownName(firstLeft)}));
  else if (n.skipped > 1)
    notePane(false, uitext::FillTexts(T("%s: %s and %s more items were not uploaded \u2014 their rows say why."),
                                      {shownName(name), shownName(firstLeft), uitext::Grouped(n.skipped - 1)}));
  return n;
}

bool App::failTreeItem(int dir, std::int64_t batch, std::string_view batchName, std::string_view remoteDir,
                       std::string_view name, std::string localPath, std::string why) {
  auto row = std::make_shared<xfer>();
  row->dir = dir;
  row->batch = batch;
  row->batchName = std::string(batchName);
  row->name = std::string(name);
  row->localPath = std::move(localPath);
  row->remoteDir = std::string(remoteDir);
  row->state = std::string(xsError);
  row->err = why;
  {
    std::lock_guard lk(mu);
    // A stopped batch has no more rows, failed ones neither.
    if (batch != 0) {
      const auto b = files.books.find(batch);
      if (b != files.books.end() && b->second.stopped) return false;
    }
    files.xfers.push_back(std::move(row));
    trimLocked();
  }
  dbg::Quiet("xfer: not brought: {}", dbg::Redact(why));
  logf("[{}] transfer failed: {} ({})", stamp(), name, why);
  invalidate();
  return true;
}

base::Status App::downloadTreeDepth(std::string_view remoteDir, std::string_view localDir, bool overwrite,
                                    int depth, const wire::DirEntry& entry, std::int64_t batch,
                                    std::string_view batchName, localNames* names) {
  using uitext::T;
  // What the walk could not bring: each such item has a failed row saying
  // why, the walk goes on with the rest, and the item's caller learns that
  // it is not whole (a move then keeps its original).
  const base::Error incomplete(base::Code::Other, "some items were not downloaded");
  auto fail = [&](std::string_view dir, std::string_view name, std::string local, std::string why) -> base::Status {
    if (!failTreeItem(xferDown, batch, batchName, dir, name, std::move(local), std::move(why)))
      return std::unexpected(stoppedError());
    return std::unexpected(incomplete);
  };
  // A name that names no item of this folder (the folder itself, the one
  // above, another place through a separator) is never asked for or gone
  // into.
  if (const std::string why = listedNameProblem(remoteDir, entry.Name); !why.empty()) {
    logf("download: the host listed \"{}\" in {} \u2014 {}", entry.Name, remoteDir, why);
    return fail(remoteDir, entry.Name, transfer::joinPath(localDir, localNameOf(entry.Name)),
                uitext::FillTexts(T("%s \u2014 not downloaded"), {why}));
  }
  if (depth > kMaxTreeDepth) {
    logf("download: folder nesting too deep at {} \u2014 stopping", entry.Name);
    return fail(remoteDir, entry.Name, transfer::joinPath(localDir, localNameOf(entry.Name)),
                uitext::FillCounts(T("this folder lies more than %d folders deep \u2014 nothing in it was downloaded"),
                                   {kMaxTreeDepth}));
  }
  // The host is asked for its item by the name it listed; only the local
  // side uses the name made safe, one harmless element that can neither
  // climb out of the destination nor name a path inside it. Asking by the
  // safe name would fetch another file wherever the two differ.
  const localPlace place = localPlaceFor(localDir, entry, overwrite, names);
  const std::string& local = place.path;
  const std::string localName = transfer::baseName(local);
  if (!entry.IsDir) {
    waitingFile f;
    f.at = foldersOf(remoteDir, localDir);
    f.name = entry.Name;
    if (localName != entry.Name) f.local = std::make_unique<const std::string>(localName);
    f.size = entry.Size;
    f.clash = place.clash;
    if (!queueTreeFile(*this, batch, batchName, xferDown, std::move(f))) return std::unexpected(stoppedError());
    return {};
  }
  // A stopped batch lists no more folders on the host.
  if (batch != 0 && batchStopped(batch)) return std::unexpected(stoppedError());
  // The remote folder is listed before the local one is made: a folder
  // whose contents cannot be had leaves no empty folder behind.
  const std::string remote = remoteJoin(remoteDir, entry.Name);
  noteMoveFolder(batch, remote);
  auto listed = fsxReaddir(remote);
  if (!listed) {
    notePane(false, uitext::FillTexts(T("%s: could not list this remote folder \u2014 its contents were not downloaded."),
                                      {shownName(entry.Name)}));
    logf("download folder {}: {}", entry.Name, listed.error().message());
    return fail(remoteDir, entry.Name, local,
                uitext::FillTexts(T("this folder could not be listed on the remote machine (%s) \u2014 nothing in it "
                                    "was downloaded"),
                                  {listed.error().message()}));
  }
  // The listing took a round trip: a stop that came meanwhile makes no
  // folder the user no longer wants.
  if (batch != 0 && batchStopped(batch)) return std::unexpected(stoppedError());
  std::string inTheWay;
  if (auto made = makeLocalFolder(local, inTheWay); !made) {
    logf("download: {}", made.error().message());
    // Its items are known but have nowhere to go: each says so.
    const std::string why =
        uitext::FillTexts(T("the folder %s could not be made on this computer: %s \u2014 not downloaded"),
                          {shownName(localName), inTheWay});
    for (const auto& e : *listed)
      if (!failTreeItem(xferDown, batch, batchName, remote, e.Name, transfer::joinPath(local, localNameOf(e.Name)), why))
        return std::unexpected(stoppedError());
    return std::unexpected(incomplete);
  }
  if (place.clash) {
    const std::string note =
        uitext::FillTexts(T("%s is saved as %s \u2014 another item of this download also comes out as %s on this "
                            "computer."),
                          {shownName(entry.Name), shownName(localName), shownName(localNameOf(entry.Name))});
    notePane(false, note);
    logf("download: {}", note);
  }
  // Every item is tried: one that fails leaves its failed rows and the
  // walk goes on with the next. Only a stop ends it.
  base::Status out;
  localNames inside(*listed);
  for (const auto& e : *listed) {
    auto r = downloadTreeDepth(remote, local, true, depth + 1, e, batch, batchName, &inside);
    if (r) continue;
    if (r.error().is(base::Code::Canceled)) return r;
    out = std::unexpected(incomplete);
  }
  return out;
}

}  // namespace viewerapp
