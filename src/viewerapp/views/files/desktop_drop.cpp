/*
 * Picks the road for a desktop drop from the open section and what the pointer is over. The tests
 * run in order, so the remote pane wins if both panes count as hovered.
 */
#include "viewerapp/views/files/desktop_drop.hpp"

#include "viewerapp/files/remotepath.hpp"

namespace viewerapp {

dropRoadResult dropRoad(int section, bool ptrInView, bool remoteHovered, bool localHovered,
                        std::string_view hoverFolder, std::string_view remotePath) {
  if (section == 0 && ptrInView) return {roadPicture, {}};
  if (section == 1 && remoteHovered) {
    dropRoadResult r{roadRemotePane, std::string(remotePath)};
    if (!remotePath.empty() && !hoverFolder.empty()) r.dest = remoteJoin(remotePath, hoverFolder);
    return r;
  }
  if (section == 1 && localHovered) return {roadLocalPane, {}};
  return {roadOpenFolder, {}};
}

}  // namespace viewerapp
