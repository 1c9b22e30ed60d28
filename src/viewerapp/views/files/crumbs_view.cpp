// The path bar of a file pane: the folder as breadcrumbs that scroll
// sideways with arrows at either end when they overflow, and a pencil that
// swaps them for a path editor with Go.
#include "base/strings.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/files/pane_view.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_input.hpp"

namespace viewerapp {

namespace {

gui::Dimensions crumbSeparator(ui& u, std::string_view text, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  return gui::Inset{6, 2, 6, 2}.layout(ctx, [&](gui::Context& c) {
    return vyrkit::vyrLabelOne(u.th, text, hp.homeMuted, gui::weight::Medium, 11).verbatim()(c);
  });
}

gui::Dimensions crumbButton(ui& u, gui::Clickable& b, const crumb& k, bool last, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const bool hover = b.hovered();
  const gui::Color ink = hover ? hp.homeAccent : last ? hp.homeText : hp.homeMuted;
  const int weight = last ? gui::weight::Bold : gui::weight::Medium;
  return b.layout(ctx, [&](gui::Context& c) {
    const gui::Dimensions d = gui::Inset{6, 3, 6, 3}.layout(c, [&](gui::Context& t) {
      // Folder names are the machine's own: drawn as they are, made safe.
      return vyrkit::vyrLabelOne(u.th, base::displaySafe(k.Name), ink, weight, 11).verbatim()(t);
    });
    if (hover)
      vyrkit::fillRect(c.dp(3), d.size.h - c.dp(4), d.size.w - c.dp(3), d.size.h - c.dp(3), vp.accent, c);
    return d;
  });
}

}  // namespace

gui::Dimensions vyrPathRow(ui& u, paneRefs& p, const std::string& folder,
                           const std::function<void(const std::string&)>& open, gui::Context& ctx) {
  crumbBar& cb = p.crumbs;
  // 1. The pencil.
  for (int n = clicksOf(cb.pencil, ctx); n > 0; --n) {
    cb.edit = !cb.edit;
    if (cb.edit) {
      p.pathEd.setText(folder);
      p.pathEd.focus(ctx);
    }
  }
  // 2. The crumbs: the local pane's in this machine's separator, the
  // remote pane's in the host's own.
  const std::string_view sep = p.remote ? remoteSep(folder) : kLocalSep;
  const std::vector<crumb> crumbs = splitCrumbs(folder, sep);
  // 3. The editor.
  if (cb.edit || crumbs.empty()) {
    draw::seq row;
    row.flex(1, [&](gui::Context& k) { return vyrkit::vyrEditor(u.th, p.pathEd, "Type a path…", k); });
    row.add(vyrkit::spacerW(6));
    row.add([&](gui::Context& k) { return vyrkit::vyrButton(u.th, p.goBtn, "Go", vyrkit::ButtonPrimary, k); });
    row.add(vyrkit::spacerW(5));
    row.add([&](gui::Context& k) { return vyrkit::vyrSquareIcon(cb.pencil, uiicon::iconPencil, cb.edit, k); });
    return row.row(ctx, 0);
  }
  // 4. The crumbs and their clicks.
  while (cb.btns.size() < crumbs.size()) cb.btns.emplace_back();
  for (std::size_t i = 0; i < crumbs.size(); ++i) {
    if (clicksOf(cb.btns[i], ctx) == 0) continue;
    if (i + 1 < crumbs.size()) {
      open(crumbs[i].Path);
    } else {
      cb.edit = true;
      p.pathEd.setText(folder);
      p.pathEd.focus(ctx);
    }
  }
  if (clicksOf(cb.back, ctx) > 0) cb.list.scrollTo(std::max(0, cb.list.pos.first - 2));
  if (clicksOf(cb.fwd, ctx) > 0) cb.list.scrollTo(cb.list.pos.first + 2);
  const int items = int(2 * crumbs.size() - 1);
  draw::seq row;
  if (cb.hasBack) {
    row.add([&](gui::Context& k) { return vyrkit::vyrSquareIcon(cb.back, uiicon::iconArrowLeft, false, k); });
    row.add(vyrkit::spacerW(4));
  }
  row.flex(1, [&](gui::Context& k) {
    return gui::List(k, cb.list, items, [&](gui::Context& c, int i) {
      if (i % 2 == 1) return crumbSeparator(u, sep, c);
      const std::size_t n = std::size_t(i / 2);
      return crumbButton(u, cb.btns[n], crumbs[n], n + 1 == crumbs.size(), c);
    });
  });
  if (cb.hasFwd) {
    row.add(vyrkit::spacerW(4));
    row.add([&](gui::Context& k) { return vyrkit::vyrSquareIcon(cb.fwd, uiicon::iconArrowRight, false, k); });
  }
  row.add(vyrkit::spacerW(5));
  row.add([&](gui::Context& k) { return vyrkit::vyrSquareIcon(cb.pencil, uiicon::iconPencil, cb.edit, k); });
  const gui::Dimensions d = row.row(ctx, 0);
  // 5. Arrows for the next frame, from this frame's layout of the list.
  if (!ctx.isMeasuring()) {
    cb.hasBack = cb.list.pos.first > 0 || cb.list.pos.offset > 0;
    cb.hasFwd = cb.list.pos.beforeEnd;
  }
  return d;
}

}  // namespace viewerapp
