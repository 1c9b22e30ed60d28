#pragma once
// The sections of a session tab as tiles, which both the session controls'
// dock form and the page's folded rail and section bar draw: the table of
// the sections the tab offers, one tile with the chat badge, the icon row
// heading the left column, the hint line and the fold chevron. Each draws
// at the current origin, returns its size and leaves every click to the
// frame's handlers.
#include <string>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "viewerapp/views/ui.hpp"

namespace viewerapp {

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

}  // namespace viewerapp
