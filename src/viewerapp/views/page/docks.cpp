// Where the menu of a session tab's sections sits: the dock toggle of the
// header, the folded rail and the section bar of the bar arrangement, drawn
// from the section tiles (common/sections.hpp). Clicks are handled by the
// frame's section and connection steps; these only draw.
#include "gui/layout.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/common/sections.hpp"
#include "viewerapp/views/page/sessionpage.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

gui::Dimensions vyrDockToggle(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const auto& h = theme::homePalette();
  const int mode = u.menuDocks[static_cast<std::size_t>(sectionIdx(u.tab))];
  const bool bar = barArrangement(mode, u.portrait);
  const gui::Color fill = u.vyrDockBtn.hovered() ? h.chromeText.withAlpha(24) : vp.chip;
  return u.vyrDockBtn.layout(ctx, [&](gui::Context& c) {
    return vyrkit::vyrViewerPanel(c, fill, 8, 8, [&](gui::Context& k) {
      draw::seq row;
      row.add(uiicon::Widget(bar ? uiicon::iconPanelTop : uiicon::iconPanelSide, vp.text, 15));
      row.add(draw::text(u, std::string(dockLabel(mode)), vp.text, 10, gui::weight::Bold));
      return row.row(k, 7);
    });
  });
}

gui::Dimensions foldedRail(ui& u, int unread, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const auto items = vyrTabItems(u);
  return vyrkit::vyrHomePanel(h.chromeSurface, h.chromeLine, 14, 6, ctx, [&](gui::Context& c) {
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    draw::seq col;
    col.add([&](gui::Context& k) { return railFoldChevron(u, uiicon::iconArrowRight, k); });
    col.add([](gui::Context& k) { return gui::Spacer(k, 0, 4); });  // 8 dp with the column's 4 dp gap
    for (const auto& it : items) col.add([&u, it, unread](gui::Context& k) { return sectionIcon(u, it, unread, k); });
    return col.column(full, 4);
  });
}

gui::Dimensions vyrWorkspaceSectionBar(ui& u, int unread, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const auto items = vyrTabItems(u);
  return vyrkit::vyrHomePanel(h.chromeSurface, h.chromeLine, 14, 6, ctx, [&](gui::Context& c) {
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    draw::seq row;
    for (const auto& it : items)
      row.add([&u, it, unread](gui::Context& k) {
        gui::Context cell = k.with({{k.dp(44), 0}, {k.dp(44), k.constraints.max.h}});
        return sectionIcon(u, it, unread, cell);
      });
    row.add([](gui::Context& k) { return gui::Spacer(k, 8, 0); });  // 12 dp with the row's 4 dp gap
    row.flex(1, [&](gui::Context& k) { return sectionHint(u, items, {}, k); });
    return row.row(full, 4);
  });
}

}  // namespace viewerapp
