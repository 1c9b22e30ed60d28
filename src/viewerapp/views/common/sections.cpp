// The sections of a session tab as tiles: the section table and the rule
// that hides sections, the section tiles with the chat badge, the hint
// line, the fold chevron and the icon row that heads the left column.
// Clicks are handled by the frame's section and connection steps; these
// only draw.
#include <algorithm>

#include "gui/layout.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uikit/hover.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/common/placement.hpp"
#include "viewerapp/views/common/sections.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

using uitext::T;

namespace {

// The inset of a tile around its 18 dp icon: 9 dp, less when the cell it is
// given is narrower than the tile would be (six cells in a narrow column),
// so that a row of tiles never runs past its column.
float tileInset(const gui::Context& ctx) {
  const int w = ctx.constraints.max.w;
  if (w <= 0 || w >= 1000000) return 9;
  const float room = (float(w) / ctx.metric.pxPerDp - 18) / 2;
  return std::clamp(room, 2.0f, 9.0f);
}

}  // namespace

std::vector<vyrTabItem> vyrTabItems(ui& u) {
  std::vector<vyrTabItem> out;
  out.push_back({&u.screenTabBtn, "Screen", "Live control", vyrkit::SectionScreen, secScreen});
  if (!u.hostNoFiles) out.push_back({&u.fileTabBtn, "Files", "Secure transfer", vyrkit::SectionFiles, secFiles});
  // A route that listens keeps its section, and so its Close button, even
  // when the host has since forbidden files.
  if (!u.hostNoFiles || u.tunnelOpen)
    out.push_back({&u.tunnelTabBtn, "Tunnel", "Private route", vyrkit::SectionTunnel, secTunnel});
  if (!u.hostNoFiles)
    out.push_back({&u.driveTabBtn, "Drive", "Remote folder as a disk", vyrkit::SectionDrive, secDrive});
  out.push_back({&u.chatTabBtn, "Chat", "Session messages", vyrkit::SectionChat, secChat});
  return out;
}

gui::Dimensions sectionIconLayers(gui::Widget icon, gui::Widget badge, gui::Context& ctx) {
  const int w = ctx.constraints.max.w;
  gui::CallOp iconOps, badgeOps;
  gui::Dimensions di, db;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    di = icon(ctx);
    iconOps = m.stop();
  }
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    db = badge(ctx);
    badgeOps = m.stop();
  }
  const int width = std::max({w, di.size.w, db.size.w});
  const int height = std::max(di.size.h, db.size.h);
  {
    gui::ScopedOffset off(ctx.ops, {(width - di.size.w) / 2, 0});
    iconOps.add(ctx.ops);
  }
  {
    gui::ScopedOffset off(ctx.ops, {width - db.size.w, 0});
    badgeOps.add(ctx.ops);
  }
  return {{width, height}};
}

gui::Dimensions sectionIcon(ui& u, const vyrTabItem& it, int unread, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const auto& h = theme::homePalette();
  const bool selected = u.tab == it.index;
  const gui::Color fill = selected ? theme::vyrGold
                                   : uikit::HoverWash(h.chromeText.withAlpha(11), h.chromeText,
                                                      uikit::HoverFade(*it.button, ctx));
  const gui::Color ink = selected ? theme::vyrGoldInk : vp.accent;
  const std::string badge = it.index == secChat ? chatBadgeText(unread) : std::string();
  gui::Context full = ctx.with({{ctx.constraints.max.w, 0}, ctx.constraints.max});
  return it.button->layout(full, [&](gui::Context& c) {
    return vyrkit::vyrViewerPanel(c, fill, 8, tileInset(c), [&](gui::Context& k) {
      auto icon = [&](gui::Context& i) { return vyrkit::vyrWorkspaceIcon(i, it.icon, ink, 18); };
      auto mark = [&](gui::Context& b) -> gui::Dimensions {
        if (badge.empty()) return {};
        return vyrkit::vyrViewerPanel(b, vp.danger, 8, 3,
                                      draw::dataLabel{&u.th, badge, gui::Color::rgb(0xffffff), 7, gui::weight::Bold});
      };
      return sectionIconLayers(icon, mark, k);
    });
  });
}

std::string sectionHintText(const ui& u, const std::vector<vyrTabItem>& items) {
  const vyrTabItem* pick = nullptr;
  for (const auto& it : items)
    if (it.button->hovered()) {
      pick = &it;
      break;
    }
  if (!pick)
    for (const auto& it : items)
      if (it.index == u.tab) {
        pick = &it;
        break;
      }
  if (!pick) return {};
  return std::string(T(pick->name)) + " · " + std::string(T(pick->detail));
}

gui::Dimensions sectionHint(ui& u, const std::vector<vyrTabItem>& items, std::string_view stats, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  bool anyHovered = false;
  for (const auto& it : items) anyHovered = anyHovered || it.button->hovered();
  const std::string hint = sectionHintText(u, items);
  gui::Context full = ctx.with({{ctx.constraints.max.w, 0}, ctx.constraints.max});
  if (!anyHovered && !stats.empty()) {
    const gui::Color c = u.statsBtn.hovered() || u.statsOpen ? h.chromeText : h.chromeMuted;
    std::string text = hint + " · " + std::string(stats);
    return u.statsBtn.layout(full, [&](gui::Context& k) {
      gui::Context kk = k.with({{k.constraints.max.w, 0}, k.constraints.max});
      return draw::text(u, std::move(text), c, 9, gui::weight::Medium)(kk);
    });
  }
  return draw::text(u, hint, h.chromeMuted, 9, gui::weight::Medium)(full);
}

gui::Dimensions railFoldChevron(ui& u, int iconKind, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const gui::Color fill =
      uikit::HoverWash(h.chromeText.withAlpha(11), h.chromeText, uikit::HoverFade(u.railFoldBtn, ctx));
  gui::Context full = ctx.with({{ctx.constraints.max.w, 0}, ctx.constraints.max});
  return u.railFoldBtn.layout(full, [&](gui::Context& c) {
    return vyrkit::vyrViewerPanel(c, fill, 8, tileInset(c), [&](gui::Context& k) {
      auto icon = uiicon::Widget(iconKind, h.chromeMuted, 18);
      return sectionIconLayers(icon, [](gui::Context&) { return gui::Dimensions{}; }, k);
    });
  });
}

gui::Dimensions sectionIconRow(ui& u, const std::vector<vyrTabItem>& items, int unread, gui::Context& ctx) {
  draw::seq row;
  for (const auto& it : items) row.flex(1, [&u, it, unread](gui::Context& c) { return sectionIcon(u, it, unread, c); });
  row.flex(1, [&u](gui::Context& c) { return railFoldChevron(u, uiicon::iconArrowLeft, c); });
  return row.row(ctx, 4);
}

}  // namespace viewerapp
