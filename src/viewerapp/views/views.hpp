#pragma once
// The entry points of the views a session tab draws. The per-frame cycle
// (page/frame.cpp) calls each view here, hands it the frame snapshot, and uses
// what it returns; a view draws its controls and leaves every click to the
// cycle's handlers. Each entry point has a file of its own, so a view can
// grow without touching the cycle:
//
//   page/page.cpp                     vyrViewerLayout (session page, section strip)
//   screen/screen_view.cpp            screenView (remote picture)
//   screen/fs_toolbar.cpp             fsToolbox, fsCube (full-screen toolbar)
//   cards/chat_view.cpp               vyrChatWorkspace, fsChatOverlay
//   cards/tunnel_view.cpp             vyrTunnelWorkspace, addTunnelFromInputs
//   cards/connect_view.cpp            vyrConnectingView (connect form, connecting card), vyrPinPrompt
//   panels/session_controls_view.cpp  vyrSessionControls (panels/session_controls.hpp, with the
//                                     picture panel and the auto slider and chip)
//   files/pane_view.cpp               vyrFileWorkspace, filePanesStacked (and the pane's parts in
//                                     files/pane_view.hpp: rows_view.cpp, columns_view.cpp,
//                                     crumbs_view.cpp, pane_keys_view.cpp, dnd_view.cpp)
//   files/drive_view.cpp              vyrDriveWorkspace
//   files/shelf_view.cpp              vyrTransferShelf, vyrTransferBridge
//   files/pill_view.cpp               xferPillOverlay (the transfer pill over the picture)
//   files/desktop_drop_view.cpp       resolveDrop
//   dialogs/dialogs_*.cpp             chooseDialog, drawDialog (dialogs/dialogs.hpp: the dialogs
//                                     and their pieces)
#include <cstdint>
#include <string>
#include <vector>

#include "gui/context.hpp"
#include "gui/metric.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/ui.hpp"

namespace viewerapp {

// The session page around a section body: the header with the state, the
// section strip and the stage; without a live client the connect form, in
// states 1 and 2 the connecting card.
gui::Dimensions vyrViewerLayout(ui& u, App& app, const frameSnap& f, gui::Widget sectionBody, gui::Context& ctx);

// The remote picture, fitted or zoomed, filling the area.
gui::Dimensions screenView(ui& u, App& app, const frameSnap& f, gui::Context& ctx);

// The floating toolbar over the full-screen picture, and the cube it folds
// into; whether the toolbar fits the area in one row. Where it does not, it
// shows two rows, and where the area is too narrow even for those (beside
// the chat panel), more lines: it keeps to the width it is given.
gui::Dimensions fsToolbox(ui& u, App& app, const frameSnap& f, gui::Context& ctx);
gui::Dimensions fsCube(ui& u, gui::Context& ctx);
bool fsToolbarOneRow(ui& u, App& app, const frameSnap& f, gui::Context& ctx);
// The least width the toolbar shows every button in, its panel's inset
// included: one control to a line. Given less, it is wider than its room.
int fsToolbarLeastWidth(ui& u, App& app, const frameSnap& f, gui::Context& ctx);
// Asks the window to span all monitors (the mark's double click): nothing
// when it spans or is about to, or when it has never seen a second monitor;
// full screen makes way for the span.
void spanNow(ui& u);

// Chat: the section body and the panel over the full-screen picture.
gui::Dimensions vyrChatWorkspace(ui& u, const frameSnap& f, gui::Context& ctx);
gui::Dimensions fsChatOverlay(ui& u, const frameSnap& f, gui::Context& ctx);
// One chat line: the sender with " (host)" or " (you)" and the time above
// the text.
gui::Dimensions chatRow(const ui& u, const chatLine& l, gui::Context& ctx);
// The time of a chat line as local hours and minutes ("14:05"); empty for
// a line without a time.
std::string chatTime(std::int64_t ts);
// The width of the full-screen chat panel's column for an area areaW px
// wide: max(320 dp, 38 % of it), at most 470 dp and never wider than it.
int fsChatWidth(int areaW, const gui::Metric& m);

// The tunnel section; "Open route" opens the route in the frame.
gui::Dimensions vyrTunnelWorkspace(ui& u, App& app, gui::Context& ctx);
void addTunnelFromInputs(ui& u, App& app);
// The form's words for a refused route (port: the one asked for; e: the
// session's error), in the interface language.
std::string routeRefusalText(routeRefusal why, int port, const base::Error& e);
// Whether the route form stacks its introduction above the inputs: a
// content width below 430 + 260 dp.
bool tunnelFormStacked(int contentW, const gui::Metric& m);
// The local port as typed: trimmed, decimal, an optional sign; none when
// that fails.
std::optional<long long> parseLocalPort(std::string_view text);

// The connect form, the connecting card and the PIN card.
// Whether the save icon of the key field has something to save: the field
// holds a key other than the one the target uses now.
bool keySaveReady(std::string_view target, std::string_view key);
// The connect form, or in states 1 and 2 the connecting card.
gui::Dimensions vyrConnectingView(ui& u, App& app, const frameSnap& f, gui::Context& ctx);
gui::Dimensions vyrPinPrompt(ui& u, const frameSnap& f, gui::Context& ctx);

// The file workspace (two panes and the transfer bridge), the drive
// section and the transfer shelf (side: its narrow form for the page's
// side column; drawn from copies, so it may be kept past the frame).
gui::Dimensions vyrFileWorkspace(ui& u, App& app, const frameSnap& f, gui::Context& ctx);
// Whether the panes stand one above the other: the dock mode of the shown
// section (bar: stacked, side: side by side, auto: stacked below 960 dp).
// A section too low for two stacked panes to show a few rows each (a
// small window) has them side by side when it is wide enough for two.
bool filePanesStacked(const ui& u, const gui::Context& ctx);
// Whether the Files section draws the transfer shelf under its panes (else
// the page's side column shows it).
bool shelfAtBottom(const ui& u);
gui::Dimensions vyrDriveWorkspace(ui& u, App& app, const frameSnap& f, gui::Context& ctx);
// Asks the file-operations seam whether this machine can mount a drive,
// and keeps the answer and its hint for the Drive section.
void probeDrive(ui& u, App& app);
gui::Dimensions vyrTransferShelf(ui& u, const std::vector<xferView>& rows, const std::vector<shelfLine>& lines,
                                 std::int64_t totalUp, std::int64_t totalDown, bool side, gui::Context& ctx);
// The bar between the panes: UPLOAD and DOWNLOAD with the unfinished
// transfers of each direction, and STOP ALL while any is unfinished; a row
// between stacked panes, a column between panes side by side.
// compact: a low section's stacked bridge, each caption beside its button.
gui::Dimensions vyrTransferBridge(ui& u, bool stacked, int uploads, int downloads, bool busy, gui::Context& ctx,
                                  bool compact = false);
// The transfer pill over the whole picture area: drawn where the user put
// it (else centred 12 dp above the bottom), dragged anywhere in the area, a
// click opens the Files section. Returns the area's size.
gui::Dimensions xferPillOverlay(ui& u, gui::Context& ctx);
// Takes the tab's waiting desktop drop, if any, and routes its files.
void resolveDrop(ui& u, App& app);

// The dialogs: the one pending dialog by priority, and its drawing.
enum class dialogKind : int {
  none,
  info,
  log,
  diag,
  move,
  del,
  over,
  text,
  restart,
  disconnect,
  nick,
  key,
  handover,
  resume,
};
dialogKind chooseDialog(const ui& u, bool resumePrompt);
gui::Dimensions drawDialog(ui& u, App& app, const frameSnap& f, dialogKind which, gui::Context& ctx);

}  // namespace viewerapp
