#pragma once
// The pieces of the session page that page.cpp places: the session header
// with its status block, chips and buttons (header.cpp), the access notice
// and chip, the error card, and the section tiles, hint line, icon row,
// fold chevron, folded rail, section bar and dock toggle (docks.cpp). Each
// draws at the current origin, returns its size and leaves every click it
// does not own to the frame's handlers.
#include <string>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/page/placement.hpp"
#include "viewerapp/views/ui.hpp"

namespace viewerapp {

// ---- Header (header.cpp).

// The strip at the top of the page: status dot, title block, and while
// fully connected the key chip, control pill, access chip, start-time chip
// and dock toggle; Disconnect while the session has a client.
gui::Dimensions vyrSessionHeader(ui& u, App& app, const frameSnap& f, bool fully, gui::Context& ctx);
// The title and the status line as one button on logBtn; the end-to-end
// marker of the line shows the key fingerprint while hovered.
gui::Dimensions vyrStatusBlock(ui& u, std::string_view title, const statusLineParts& line, gui::Color lineColour,
                               bool builtinKeyOnly, std::string_view fingerprint, gui::Context& ctx);
// The red card of a failed connection as one button on logBtn2.
gui::Dimensions vyrErrorCard(ui& u, std::string_view err, gui::Context& ctx);
// Raises the access notice when a new grant is due; takes no space.
gui::Dimensions vyrAccessLine(ui& u, App& app, gui::Context& ctx);
// The access chip (nothing without a text or outside "connected"); a
// click shows the notice again.
gui::Dimensions vyrAccessChip(ui& u, App& app, gui::Context& ctx);
// The key chip on keyBtn: yellow while this host has a key of its own.
gui::Dimensions vyrHostKeyChip(ui& u, App& app, gui::Context& ctx);
// The control pill on controlPillBtn: CONTROL ON or VIEW ONLY, the other
// viewers' count, tinted while another viewer asks for control.
gui::Dimensions vyrControlPill(ui& u, App& app, gui::Context& ctx);
// The number on the control pill's badge: the other viewers of the host in
// decimal, or the empty text when there are none.
std::string controlPillCount(App& app);

// The hover text of the end-to-end marker: the key's fingerprint, and a
// warning first when only the built-in default key protects the session.
std::vector<std::string> e2eMarkerLines(bool builtinKeyOnly, std::string_view fingerprint);

// ---- Sections, docks and rail (docks.cpp).

struct vyrTabItem {
  gui::Clickable* button;
  std::string_view name, detail;
  int icon;
  int index;
};
// The sections the tab offers, in strip order: Screen; Files, Tunnel and
// Drive unless the host forbids files (Tunnel stays while a route is
// open); Chat.
std::vector<vyrTabItem> vyrTabItems(ui& u);
// The dock toggle of the header.
gui::Dimensions vyrDockToggle(ui& u, gui::Context& ctx);
// One section tile, taking the full width it is given.
gui::Dimensions sectionIcon(ui& u, const vyrTabItem& it, int unread, gui::Context& ctx);
// The tile's content: the icon centred across, the badge pinned top right.
gui::Dimensions sectionIconLayers(gui::Widget icon, gui::Widget badge, gui::Context& ctx);
// The icon row heading the left column: the tiles and the fold chevron in
// equal cells.
gui::Dimensions sectionIconRow(ui& u, const std::vector<vyrTabItem>& items, int unread, gui::Context& ctx);
// The one-line hint of the hovered or current section, with the
// statistics when given and nothing is hovered.
gui::Dimensions sectionHint(ui& u, const std::vector<vyrTabItem>& items, std::string_view stats, gui::Context& ctx);
// The hint's text (tests): T(name) " · " T(detail) of the hovered item,
// else of the current section's, else empty.
std::string sectionHintText(const ui& u, const std::vector<vyrTabItem>& items);
// The fold (arrow left) or unfold (arrow right) button on railFoldBtn.
gui::Dimensions railFoldChevron(ui& u, int iconKind, gui::Context& ctx);
// The narrow rail of the folded left column.
gui::Dimensions foldedRail(ui& u, int unread, gui::Context& ctx);
// The section bar of the bar arrangement.
gui::Dimensions vyrWorkspaceSectionBar(ui& u, int unread, gui::Context& ctx);

// ---- The page (page.cpp).

// The faint decoration under the page: two soft discs and five small
// squares anchored to the corners (positions in pixels, squares 4 dp).
void vyrWorkspaceBackdrop(gui::Context& ctx);
// The stage: the surface panel holding the content clipped to its area,
// under the controls' bar form on the Screen section of the bar
// arrangement.
gui::Dimensions vyrWorkspaceStage(ui& u, App& app, const frameSnap& f, gui::Widget content, gui::Context& ctx);
// The column of header, access-notice trigger and body.
gui::Dimensions vyrViewerColumn(ui& u, App& app, const frameSnap& f, gui::Widget body, gui::Context& ctx);

}  // namespace viewerapp
