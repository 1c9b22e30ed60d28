#pragma once
// The view state of one session tab (`ui`) and its per-frame entry point.
//
// This is the entry point the windows call: it carries every field the
// window reads or writes (theme, pane sorts and columns, the key-field
// marker, the drop waiting to be routed, the full-screen and span
// handshake, the two callbacks the window installs) and a small layout that
// shows the target, the connection state, a Connect/Disconnect button and
// what is known of the remote picture. The full session workspace replaces
// the layout; the fields and operations stay as they are.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/clickable.hpp"
#include "gui/context.hpp"
#include "gui/picture.hpp"
#include "gui/theme.hpp"
#include "theme/mode.hpp"
#include "viewerapp/session/model.hpp"
#include "vyrkit/vyr_input.hpp"

namespace viewerapp {

// A file drop from the desktop onto a tab, waiting for the tab's next frame.
struct osDrop {
  std::vector<std::string> paths;
  gui::PointF pos;  // where the toolkit reported the drop, window px
};

// A pane's sort: the key and the direction.
struct paneSort {
  int key = 0;
  bool asc = true;
};

// The default widths of a file pane's three columns, dp.
inline constexpr std::array<int, 3> kDefaultPaneCols = {240, 90, 130};

struct ui {
  gui::Theme th;  // the tab's toolkit theme; the window draws its strip and menu with it
  paneSort localSort, remoteSort;
  std::array<int, 3> localCols = kDefaultPaneCols, remoteCols = kDefaultPaneCols;
  // The host text the key field was last filled for; the field is filled
  // again whenever the host field's text differs.
  std::string keyFieldHost;
  bool hostNoFiles = false;  // copied from the session every frame
  std::optional<osDrop> pendingDrop;
  bool wantFullscreen = false, isFullscreen = false;
  bool spanAll = false, isSpanned = false;
  std::uintptr_t spanToken = 0;
  // Installed by a window with a Home: close this tab; bring forward the tab
  // that is live on a target (true: handled, do not connect).
  std::function<void()> vyrCloseSession;
  std::function<bool(const std::string& host, int port)> vyrFocusExisting;

  // The connect form.
  vyrkit::vyrInput hostField{vyrkit::InputFreeText, true};
  vyrkit::vyrInput keyField{vyrkit::InputSecret, true};
  gui::Clickable connectBtn;
  // What the view holds on the remote picture; released on a tab switch.
  gui::Buttons heldButtons = 0;
  bool pointerInPicture = false;
  float uiScale = 0;  // the preference's scale when the view was made
  // The remote picture as last drawn: its pixels in the toolkit's order
  // (converted once per new picture) and scaled for the rectangle shown.
  std::uint64_t picSerial = 0;
  std::vector<std::uint8_t> picBGRA;
  gui::Size picSrc;
  gui::Image picShown;
  std::uint64_t picShownSerial = 0;
  gui::PictureScaler picScaler;
  // Drops the view routed at the end of a frame (the file views take them
  // over; kept for the session log and tests).
  int dropsRouted = 0;
};

// A new view for a target: the host field shows host, host:port or
// [host]:port (no port when it is 0 or 9150), the key field is masked.
std::unique_ptr<ui> newUI(const std::string& host, int port, double uiScale);

// The text of the host field for a target.
std::string hostFieldText(const std::string& host, int port);

// Draws the tab for one frame and handles its clicks.
gui::Dimensions layout(ui& u, App& app, gui::Context& ctx);

// Applies an appearance mode: the viewer palette and the tab's theme colours.
void setTheme(ui& u, theme::Mode m);

// Lets go of everything the view holds on the host and marks the session's
// screen not visible.
void resetScreenInput(ui& u, App& app);

}  // namespace viewerapp
