// The Home's rail: the product mark and title, the navigation entries with
// their summaries, and the footer at the bottom.
#include "desk/home/home_parts.hpp"
#include "desk/home/home_text.hpp"
#include "dbg/quiet.hpp"
#include "gui/layout.hpp"
#include "selfupdate/version.hpp"
#include "theme/palettes.hpp"
#include "uikit/card.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

// Draws the Home's rail for one frame from the Home's state and the frame's copy. The sidebar
// takes the summaries once, paints the background, then stacks header, navigation list and footer,
// the list getting whatever height the other two leave. The current section decides which entry is
// highlighted. Buttons are only laid out here and no click is read, so a press changes nothing
// within this drawing. An embedded Host is enough to show the Share and Settings entries;
// otherwise the hostPresent callback is asked, and only when it is set.
bool hostPagesShown(const vyrHome& h) { return h.embedded || (h.hostPresent && h.hostPresent()); }

namespace {

gui::Dimensions gapH(gui::Context& c, float dp) { return gui::Spacer(c, 0, dp); }

gui::Dimensions railMark(const vyrHome& h, int size, gui::Context& ctx) {
  // Both conditions count: a viewer number without an online Host leaves the mark plain.
  if (h.fs.online && h.fs.host.Viewers >= 1)
    return vyrkit::vyrViewerMarkRinged(ctx, size, theme::homePalette().chromeOk);
  return vyrkit::vyrViewerMark(ctx, size);
}

// The names are the one flexed child, so they get the width left after the mark, the dot and the
// 10 dp gap, and a long title cannot push the mark aside.
gui::Dimensions railHeader(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto mark = [&](gui::Context& c) {
    return h.markBtn.layout(c, [&](gui::Context& m) {
      return gui::Inset::uniform(3).layout(m, [&](gui::Context& in) { return railMark(h, 42, in); });
    });
  };
  // With the quiet log disabled this returns empty dimensions, inset included, so the title keeps
  // its place 10 dp after the mark.
  auto quietDot = [&](gui::Context& c) -> gui::Dimensions {
    if (!dbg::quietLog().enabled()) return {};
    return gui::Inset{0, 0, 0, 5}.layout(c, [&](gui::Context& d) { return vyrkit::statusDotViewer(d, p.chromeGold, 5); });
  };
  const std::string sub = "Vyrantis   \u00b7   v" + std::string(selfupdate::kCurrentVersion);
  auto title = vyrkit::vyrLabelOne(h.th, variantTitle(h.viewerOn, h.embedded), p.chromeText, gui::weight::Bold, 19);
  // The line holds a version number and is drawn verbatim, so it is not looked up as a
  // translatable text. The title above it is not verbatim.
  auto line = vyrkit::vyrLabelOne(h.th, std::string_view(sub), p.chromeMuted, gui::weight::Medium, 9).verbatim();
  auto names = [&](gui::Context& c) {
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(c, {gui::Rigid(title), gui::Rigid(line)});
  };
  gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
  return row.layout(ctx, {gui::Rigid(mark), gui::Rigid(quietDot),
                          gui::Rigid([](gui::Context& c) { return gui::Spacer(c, 10, 0); }), gui::Flexed(1, names)});
}

// One top-level entry: the whole card is the click area. The caller passes joined when a navSub
// card follows directly below; the squared bottom corners then meet that card's squared top.
gui::Dimensions navEntry(vyrHome& h, gui::Clickable& click, int icon, std::string_view title,
                         const std::string& summary, bool active, bool joined, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  // One ink serves icon and title, and the summary too on an active card. On an inactive card the
  // summary gets the same ink at lower alpha, so it stays behind the title.
  const gui::Color ink = active ? theme::vyrGoldInk : p.chromeMuted;
  uikit::Card card;
  card.Fill = active ? theme::vyrGold : p.chromeText.withAlpha(12);
  card.Radius = 14;
  card.Padding = 11;
  card.FullWidth = true;
  card.SquareBottom = joined;
  auto t = vyrkit::vyrLabelOne(h.th, title, ink, gui::weight::SemiBold, 12);
  auto s = vyrkit::vyrLabel(h.th, summary, active ? ink : ink.withAlpha(150), gui::weight::Medium, 9)
               .verbatim();
  gui::Context fc = ctx.with(ctx.constraints);
  // Raising the minimum width to the maximum makes the card, and with it the click area, span the
  // rail even when its texts are short.
  fc.constraints.min.w = fc.constraints.max.w;
  return click.layout(fc, [&](gui::Context& c) {
    return card.Layout(c, [&](gui::Context& in) {
      auto texts = [&](gui::Context& tc) {
        gui::Flex col{gui::Axis::Vertical};
        // Without a summary the 2 dp gap goes too. The row centres the texts against the icon, so
        // leftover space under the title would lift it off centre.
        if (summary.empty()) return col.layout(tc, {gui::Rigid(t)});
        return col.layout(tc, {gui::Rigid(t), gui::Rigid([](gui::Context& g) { return gapH(g, 2); }), gui::Rigid(s)});
      };
      gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
      return row.layout(in, {gui::Rigid([&](gui::Context& ic) { return vyrkit::vyrNavIcon(icon, ink, 17, ic); }),
                             gui::Rigid([](gui::Context& g) { return gui::Spacer(g, 11, 0); }),
                             gui::Flexed(1, texts)});
    });
  });
}

// The card joined under the Share entry. Unlike navEntry it keeps its fill and text colours in
// both states; only the gold border tells them apart, 2 wide when active and 1 when not. The
// summary line is laid out even when empty.
gui::Dimensions navSub(vyrHome& h, gui::Clickable& click, std::string_view title, const std::string& summary,
                       bool active, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  uikit::Card card;
  card.Fill = p.homeSurface;
  card.Border = theme::vyrGold;
  card.BorderWidth = active ? 2 : 1;
  card.Radius = 14;
  card.SquareTop = true;
  card.Padding = 10;
  card.FullWidth = true;
  auto t = vyrkit::vyrLabelOne(h.th, title, p.homeText, gui::weight::Bold, 12);
  auto s = vyrkit::vyrLabel(h.th, std::string_view(summary), p.homeMuted, gui::weight::Medium, 9).verbatim();
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  return click.layout(fc, [&](gui::Context& c) {
    return card.Layout(c, [&](gui::Context& in) {
      gui::Flex col{gui::Axis::Vertical};
      return col.layout(in, {gui::Rigid(t), gui::Rigid([](gui::Context& g) { return gapH(g, 2); }), gui::Rigid(s)});
    });
  });
}

gui::Dimensions navList(vyrHome& h, const homeSummaries& s, gui::Context& ctx) {
  const bool hostPages = hostPagesShown(h);
  // The Keys page counts as part of Share. With pageKeys open, Share stays gold and the Keys card
  // below it has the thick border; with pageShare open, Share is gold and Keys has the thin one.
  const bool shareActive = h.section == pageShare || h.section == pageKeys;
  // Also passed to navEntry as joined, so the Share card loses its bottom corners exactly when the
  // Keys card is drawn. A Host that is present but not embedded gets Share and Settings without
  // Keys.
  const bool subShown = h.embedded && shareActive;
  auto g8 = [](gui::Context& c) { return gapH(c, 8); };
  auto connect = [&](gui::Context& c) -> gui::Dimensions {
    if (!h.viewerOn) return {};
    return navEntry(h, h.connectNav, 0, "Connect", s.connect, h.section == pageConnect, false, c);
  };
  auto share = [&](gui::Context& c) -> gui::Dimensions {
    if (!hostPages) return {};
    return navEntry(h, h.shareNav, 1, "Share this device", s.share, shareActive, subShown, c);
  };
  auto keys = [&](gui::Context& c) -> gui::Dimensions {
    if (!subShown) return {};
    return navSub(h, h.keysNav, "Keys", s.keys, h.section == pageKeys, c);
  };
  auto settings = [&](gui::Context& c) -> gui::Dimensions {
    if (!hostPages) return {};
    return navEntry(h, h.settingsNav, 2, "Settings", s.settings, h.section == pageSettings, false, c);
  };
  // Hidden entries return empty dimensions, but the gaps around them remain: without Connect,
  // Share starts 31 + 8 = 39 dp below the header. There is no gap between share and keys, because
  // those two cards must touch.
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(ctx, {gui::Rigid([](gui::Context& c) { return gapH(c, 31); }), gui::Rigid(connect), gui::Rigid(g8),
                          gui::Rigid(share), gui::Rigid(keys), gui::Rigid(g8), gui::Rigid(settings)});
}

}  // namespace

gui::Dimensions sidebar(vyrHome& h, gui::Context& ctx) {
  const homeSummaries s = summaries(h.fs, h.chatSeen);
  const gui::Size max = ctx.constraints.max;
  vyrkit::paintRect(max.w, max.h, theme::homePalette().chromeBg, ctx);
  // The exact constraints make the inset and the column inside it fill the rail's full height;
  // without that the flexed list would not be sure to push the footer to the bottom.
  gui::Context full = ctx.with(gui::Constraints::exact(max));
  gui::Inset{24, 17, 20, 17}.layout(full, [&](gui::Context& in) {
    gui::Context cc = in.with(in.constraints);
    cc.constraints.min.w = cc.constraints.max.w;
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(cc, {gui::Rigid([&](gui::Context& c) { return railHeader(h, c); }),
                           gui::Flexed(1, [&](gui::Context& c) { return navList(h, s, c); }),
                           gui::Rigid([&](gui::Context& c) { return railFooter(h, c); })});
  });
  // The size reported is the full area offered, the same area that was painted, whatever the
  // contents measured.
  return {max, 0};
}

}  // namespace viewerapp
