// The routing of files dropped from the desktop onto a session tab. The
// panes are in pane_view.cpp, the transfer views in shelf_view.cpp, the
// Drive section in drive_view.cpp.
#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "gui/input.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

void resolveDrop(ui& u, App& app) {
  if (!u.pendingDrop) return;
  osDrop d = std::move(*u.pendingDrop);
  u.pendingDrop.reset();
  // A path that is not whole would name a file relative to the program's
  // own folder: it is never sent.
  std::erase_if(d.paths, [](const std::string& p) { return p.empty() || p.front() != '/'; });
  if (d.paths.empty()) return;
  bool live, noFiles;
  std::string remotePath;
  {
    std::lock_guard lk(app.mu);
    live = app.cli != nullptr;
    noFiles = app.hostNoFiles;
    remotePath = app.files.remotePath;
  }
  fileOps& ops = fileOpsOf(u, app);
  const dropRoadResult road = dropRoad(u.tab, u.ptrInView, u.remoteDND.hovered, u.localDND.hovered,
                                       u.remoteDND.hoverFolder, remotePath);
  dbg::Quiet("drop: {} path(s), section {}, road {}, over the picture {}, panes hovered {}/{}, folder row {}",
             d.paths.size(), u.tab, road.road, u.ptrInView, u.localDND.hovered, u.remoteDND.hovered,
             u.remoteDND.hoverFolder.empty() ? "none" : "one");
  if (road.road == roadLocalPane) {
    ops.note(false, "Drop files on the remote pane to send them.");
    return;
  }
  // The window checked both when the drop arrived; the session may have
  // ended or lost its file rights since.
  if (!live) {
    ops.note(true, "Files dropped, but the session is not connected — nothing was sent.");
    return;
  }
  if (noFiles) {
    ops.note(true, "This session may not send files — the drop was not sent.");
    return;
  }
  if (road.road == roadPicture)
    app.logf("{} file(s) dropped onto the remote picture — asking the host for the folder under the pointer",
             d.paths.size());
  else
    app.logf("{} file(s) dropped — uploading to {}", d.paths.size(),
             road.dest.empty() ? std::string("the open remote folder") : road.dest);
  switch (road.road) {
    case roadPicture: ops.dropOnPicture(std::move(d.paths), u.lastNormX, u.lastNormY); break;
    // The remote folder as it stood when the files were dropped.
    case roadRemotePane: ops.upload(road.dest, std::move(d.paths)); break;
    default: ops.upload(remotePath, std::move(d.paths)); break;
  }
}

}  // namespace viewerapp
