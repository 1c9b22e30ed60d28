// The file operations of the views handed to the session model: the cheap
// ones at once on the window's task, the ones that wait for the disk or the
// host on background tasks with copies.
#include "viewerapp/views/files/fileops.hpp"

#include <fmt/format.h>

#include "transfer/localpath.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/files/open_guard.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/views/files/file_seams.hpp"
#include "viewerapp/views/files/sort.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

std::optional<std::string> localPanePath(std::string_view folder, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string p;
  if (folder.empty()) {
    // The root list: its entries are whole paths.
    p = transfer::cleanPath(name);
  } else {
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
    p = transfer::joinPath(folder, name);
  }
  if (p.empty() || p.front() != '/') return std::nullopt;
  return p;
}

void appFileOps::browse(bool remote, std::string folder, std::string name) {
  if (remote)
    app_->remoteBrowse(folder, name);
  else
    app_->localBrowse(folder, name);
}

void appFileOps::up(bool remote) {
  if (remote)
    app_->remoteUp();
  else
    app_->localUp();
}

void appFileOps::openFile(bool remote, std::string folder, std::string name) {
  if (remote) {
    // A program, script or launcher from the host is never opened; it can
    // still be downloaded. The name looked at is the one the copy will be
    // saved under ("tool.jar " and "tool.jar/" are saved as "tool.jar"); the
    // saved copy is judged again once it arrived.
    // The refusal is of this open: the next open takes it away, as it
    // does what an opened copy left. A name that names no file of the
    // folder is refused first: it would fetch nothing of that name.
    if (std::string note = refusedNameNote(folder, name, refusedOp::open); !note.empty())
      app_->noteOpen(std::move(note));
    else if (launcherName(openedCopyName(name)))
      app_->noteOpen(notOpenedNote(name));
    else
      app_->openRemoteCopy(folder, name);
    return;
  }
  if (auto p = localPanePath(folder, name)) {
    // The user asked for it: a file the desktop cannot open is said on the
    // pane, as for an opened copy of a remote one.
    openWithDefaultApp(*p, [weak = app_->weak_from_this(), p = *p](std::string why) {
      if (auto app = weak.lock())
        app->notePane(false, uitext::FillTexts(uitext::T("%s could not be opened \u2014 %s."),
                                               {shownName(transfer::baseName(p)), why}));
    });
  } else {
    app_->notePane(false, std::string(uitext::T("That file cannot be opened from here \u2014 open its folder first.")));
  }
}

void appFileOps::newFolder(bool remote, std::string folder, std::string name) {
  app_->background([remote, folder = std::move(folder), name = std::move(name)](App& a) {
    if (remote)
      a.newRemoteFolder(folder, name);
    else
      a.newLocalFolder(folder, name);
  });
}

void appFileOps::rename(bool remote, std::string folder, std::string from, std::string to) {
  app_->background([remote, folder = std::move(folder), from = std::move(from), to = std::move(to)](App& a) {
    if (remote)
      a.renameRemote(folder, from, to);
    else
      a.renameLocal(folder, from, to);
  });
}

void appFileOps::remove(bool remote, std::string folder, std::vector<wire::DirEntry> items) {
  app_->background([remote, folder = std::move(folder), items = std::move(items)](App& a) {
    if (remote)
      a.deleteRemoteItems(folder, items);
    else
      a.deleteLocalItems(folder, items);
  });
}

void appFileOps::upload(std::string dest, std::vector<std::string> paths) {
  if (paths.empty()) return;
  // A STOP ALL from now on stops this batch too, however soon its task runs.
  const std::int64_t askedAt = app_->xferStopGen();
  app_->background([dest = std::move(dest), paths = std::move(paths), askedAt](App& a) {
    a.armUploadBatchTo(dest, paths, askedAt);
  });
}

void appFileOps::download(std::string from, std::string dest, std::vector<wire::DirEntry> rows) {
  if (rows.empty()) return;
  const std::int64_t askedAt = app_->xferStopGen();
  app_->background([from = std::move(from), dest = std::move(dest), rows = std::move(rows), askedAt](App& a) {
    a.armDownloadBatchFrom(from, dest, rows, askedAt);
  });
}

std::string rowPick::single() const {
  if (sel.size() != 1) return {};
  const auto names = sel.names();
  return names.empty() ? std::string() : *names.begin();
}

std::vector<wire::DirEntry> rowPick::resolve() const { return selectedOf(rows, sel, listing); }

deleteSummary summarizePick(const rowPick& pick, bool showHidden, std::string_view trimmedFilter,
                            std::size_t keepFirst) {
  deleteSummary s;
  if (pick.sel.empty()) return s;
  for (const auto& e : pick.rows) {
    if (!pick.sel.contains(e, pick.listing)) continue;
    ++s.count;
    if (s.first.size() < keepFirst) s.first.push_back(e);
    s.folder = s.folder || e.IsDir;
    if (!paneShows(e, showHidden, trimmedFilter)) ++s.notShown;
  }
  return s;
}

void textLook::set(std::string s) {
  std::lock_guard lk(mu_);
  made_ = std::move(s);
}

std::optional<std::string> textLook::get() const {
  std::lock_guard lk(mu_);
  return made_;
}

void deleteLook::set(deleteSummary s) {
  std::lock_guard lk(mu_);
  found_ = std::move(s);
}

std::optional<deleteSummary> deleteLook::get() const {
  std::lock_guard lk(mu_);
  return found_;
}

namespace {

// The local paths of picked rows of the local folder.
std::vector<std::string> pickedPaths(const std::string& folder, const rowPick& pick) {
  std::vector<std::string> paths;
  for (const auto& r : pick.resolve())
    if (auto p = localPanePath(folder, r.Name)) paths.push_back(std::move(*p));
  return paths;
}

}  // namespace

void fileOps::uploadPicked(std::string dest, std::string folder, rowPick pick) {
  auto paths = pickedPaths(folder, pick);
  if (!paths.empty()) upload(std::move(dest), std::move(paths));
}

void fileOps::downloadPicked(std::string from, std::string dest, rowPick pick) {
  auto rows = pick.resolve();
  if (!rows.empty()) download(std::move(from), std::move(dest), std::move(rows));
}

void fileOps::removePicked(bool remote, std::string folder, rowPick pick) {
  auto rows = pick.resolve();
  if (!rows.empty()) remove(remote, std::move(folder), std::move(rows));
}

void fileOps::cutPicked(bool remote, std::string folder, rowPick pick) {
  auto rows = pick.resolve();
  setCut(remote, std::move(folder), std::move(rows));
}

void appFileOps::uploadPicked(std::string dest, std::string folder, rowPick pick) {
  const std::size_t n = pick.count();
  if (n == 0) return;
  const std::int64_t askedAt = app_->xferStopGen();
  // The batch opens now, in the click's frame; with no remote folder open
  // there is nothing to open (the task says so on the pane).
  auto hold = std::make_shared<bookHold>();
  if (!dest.empty()) *hold = app_->holdNewBatch(pick.single(), xferUp, std::int64_t(n));
  app_->background([dest = std::move(dest), folder = std::move(folder), pick = std::move(pick), askedAt,
                    hold](App& a) mutable {
    auto paths = pickedPaths(folder, pick);
    pick = {};  // the selection's rows are let go of before the transfer
    if (paths.empty()) return;
    a.armUploadBatchTo(dest, paths, askedAt, std::move(*hold));
  });
}

void appFileOps::downloadPicked(std::string from, std::string dest, rowPick pick) {
  const std::size_t n = pick.count();
  if (n == 0) return;
  const std::int64_t askedAt = app_->xferStopGen();
  auto hold = std::make_shared<bookHold>();
  if (!dest.empty()) {
    const std::string one = pick.single();
    *hold = app_->holdNewBatch(one.empty() ? one : localNameOf(one), xferDown, std::int64_t(n), pick.notListed);
    if (pick.notListed > 0)
      app_->logf("download: the folder holds {} more items than its listing showed \u2014 they are not in this batch",
                 pick.notListed);
  }
  app_->background([from = std::move(from), dest = std::move(dest), pick = std::move(pick), askedAt,
                    hold](App& a) mutable {
    auto rows = pick.resolve();
    pick = {};
    if (rows.empty()) return;
    a.armDownloadBatchFrom(from, dest, rows, askedAt, std::move(*hold));
  });
}

void appFileOps::removePicked(bool remote, std::string folder, rowPick pick) {
  app_->background([remote, folder = std::move(folder), pick = std::move(pick)](App& a) mutable {
    auto items = pick.resolve();
    pick = {};
    if (items.empty()) return;
    if (remote)
      a.deleteRemoteItems(folder, items);
    else
      a.deleteLocalItems(folder, items);
  }, "delete");
}

void appFileOps::offFrame(std::function<void()> work) {
  app_->background(
      [work = std::move(work)](App& a) {
        work();
        a.invalidate();
      },
      "look through rows");
}

void appFileOps::setCut(bool remote, std::string folder, std::vector<wire::DirEntry> rows) {
  app_->setCut(remote, folder, rows);
}

void appFileOps::cutPicked(bool remote, std::string folder, rowPick pick) {
  if (pick.count() == 0) return;
  app_->background([remote, folder = std::move(folder), pick = std::move(pick)](App& a) mutable {
    auto rows = pick.resolve();
    pick = {};
    a.setCut(remote, folder, rows);
  }, "cut");
}

void appFileOps::clearCut() { app_->clearCut(); }

std::shared_ptr<const std::set<std::string>> appFileOps::cutNamesFor(bool remote, std::string_view folder) {
  return app_->cutNameSet(remote, folder);
}

std::pair<std::optional<pendMove>, bool> appFileOps::movePastePlan(bool remote, std::string_view folder) {
  return app_->movePastePlan(remote, folder);
}

void appFileOps::startMove(bool destRemote, std::string destDir) {
  app_->background([destRemote, destDir = std::move(destDir)](App& a) { a.startMove(destRemote, destDir); });
}

void appFileOps::note(bool remote, std::string text) { app_->notePane(remote, std::move(text)); }
void appFileOps::dropNote(bool remote, std::string text) { app_->dropNote(remote, text); }

void appFileOps::dropOnPicture(std::vector<std::string> paths, double x, double y) {
  if (paths.empty()) return;
  app_->background([paths = std::move(paths), x, y](App& a) { a.uploadDroppedOnScreen(paths, x, y); });
}

void appFileOps::cancelXfers(std::vector<xferPtr> rows) {
  if (rows.empty()) return;
  app_->background([rows = std::move(rows)](App& a) {
    for (const auto& r : rows) a.cancelXfer(r);
  });
}

void appFileOps::cancelBatch(std::int64_t batch, std::vector<xferPtr> rows) {
  // The batch's own rows are all in the queue the model keeps.
  (void)rows;
  app_->cancelBatch(batch);
}

void appFileOps::stopAllXfers(std::vector<xferPtr> rows) {
  (void)rows;
  app_->stopAllXfers();
}

void appFileOps::removeXfers(std::vector<xferPtr> rows) {
  for (const auto& r : rows) app_->removeXfer(r);
}

void appFileOps::setXferPrio(std::vector<xferPtr> rows, int prio) { app_->setXferPrio(rows, prio); }

void appFileOps::clearFinishedXfers() { app_->clearFinishedXfers(); }

bool appFileOps::driveUsable() { return driveInstalledFor(*app_); }

std::string appFileOps::driveMissingHint() { return driveHintFor(*app_); }

void appFileOps::mount(std::string remoteFolder) {
  app_->background([folder = std::move(remoteFolder)](App& a) { a.mountDrive(folder); });
}

void appFileOps::unmount() {
  app_->background([](App& a) { a.unmountDrive(); });
}

void appFileOps::openDrive() {
  app_->background([](App& a) { a.openDrive(); });
}

std::string appFileOps::driveMount() { return app_->driveMount(); }

bool appFileOps::driveMounting() { return app_->driveMounting(); }

}  // namespace viewerapp
