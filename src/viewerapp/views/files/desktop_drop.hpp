#pragma once
// Files dragged from the desktop onto a session tab: the pending drop the
// window hands to the tab, and where the tab's frame sends it (dropRoad).
#include <string>
#include <string_view>
#include <vector>

#include "gui/geometry.hpp"

namespace viewerapp {

// A drop from the desktop waiting for the end of the tab's next frame.
struct osDrop {
  std::vector<std::string> paths;  // full local paths, in the order given
  gui::PointF pos;                 // where it fell in the window; not used for routing
};

// The roads of a desktop drop.
enum dropRoadKind : int {
  roadOpenFolder = 0,  // upload into the open remote folder
  roadPicture = 1,     // ask the host for the folder under the pointer
  roadRemotePane = 2,  // into dest: the open remote folder, or the hovered folder row
  roadLocalPane = 3,   // refused with a note
};
struct dropRoadResult {
  int road = roadOpenFolder;
  std::string dest;  // road 2 only; empty means the open remote folder
  bool operator==(const dropRoadResult&) const = default;
};

// section: 0 Screen, 1 Files, 2-4 the others. Onto the picture of the
// Screen section: road 1; onto the remote pane: road 2, into the hovered
// folder when the remote folder and the hovered name are both known (the
// host's separator between them); onto the local pane: road 3; anywhere
// else: road 0.
dropRoadResult dropRoad(int section, bool ptrInView, bool remoteHovered, bool localHovered,
                        std::string_view hoverFolder, std::string_view remotePath);

}  // namespace viewerapp
