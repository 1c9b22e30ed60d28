#pragma once
// The pieces of the session page that page.cpp places: the session header
// with its status block, chips and buttons (header.cpp), the access notice
// and chip, and the folded rail, section bar and dock toggle (docks.cpp).
// Each draws at the current origin, returns its size and leaves every
// click it does not own to the frame's handlers.
#include <string>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/common/placement.hpp"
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

// ---- Docks and rail (docks.cpp), from the section tiles (common/sections.hpp).

// The dock toggle of the header.
gui::Dimensions vyrDockToggle(ui& u, gui::Context& ctx);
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
