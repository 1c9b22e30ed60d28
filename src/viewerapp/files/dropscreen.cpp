// Files dropped from the desktop onto the remote picture: the host is asked
// which of its folders lies under the pointer, and the files go there; when
// it cannot say, they go to the open remote folder and the log says why.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/files/shown_name.hpp"

namespace viewerapp {

base::Result<std::string> App::fsxDropTarget(double x, double y) {
  // A point outside the picture (or not a number) is pulled onto its edge.
  auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  wire::Msg m;
  m.Kind = "fsx-droptarget";
  m.X = unit(x);
  m.Y = unit(y);
  auto r = fsxCall(std::move(m));
  if (!r) return std::unexpected(r.error());
  if (!r->Error.empty()) return std::unexpected(base::Error(r->Error));
  return std::move(r->Path);
}

void App::uploadDroppedOnScreen(const std::vector<std::string>& paths, double x, double y) {
  auto folder = fsxDropTarget(x, y);
  if (!folder || folder->empty()) {
    logf("drop target not known ({}) \u2014 sending to the open remote folder",
         folder ? std::string("<nil>") : folder.error().message());
    armUploadBatchInto("", paths);
    return;
  }
  {
    std::lock_guard lk(mu);
    files.dropDest = *folder;
    files.dropDestAt = clock().wallNow();
  }
  notePane(true, std::string(uitext::T("Dropped into ")) + shownPath(*folder, remoteSep(*folder)));
  armUploadBatchInto(*folder, paths);
}

}  // namespace viewerapp
