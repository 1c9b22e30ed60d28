// The small shared drawing helpers: sizes and durations, rectangles, the
// modal panel, the file glyph, the session marks and panels, the nav icons,
// tint, roundedFill, widthOf and doubleClick.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "theme/home_palette.hpp"
#include "uitext/uitext.hpp"
#include "util.hpp"
#include "vyrkit/double_click.hpp"
#include "vyrkit/fill.hpp"
#include "vyrkit/human_text.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/shared_draw.hpp"

namespace vyrkit {
namespace {

using gui::Color;
using namespace vyrkit::testing;
using namespace std::chrono_literals;

TEST(HumanText, SizesAndDurations) {
  // The unit is chosen from the byte count before any rounding, so 1073741823, one byte short of a
  // GB, reads "1024.0 MB" and not "1.0 GB". KB are cut to whole numbers (1048575 gives 1023),
  // while MB and GB get one decimal. Negative counts stay in bytes, which also covers the smallest
  // int64_t, whose sign cannot be flipped.
  struct Size {
    int64_t n;
    const char* text;
  } sizes[] = {{0, "0 B"},           {1023, "1023 B"},           {-5, "-5 B"},
               {1024, "1 KB"},        {1048575, "1023 KB"},       {1048576, "1.0 MB"},
               {1310720, "1.2 MB"},   {1363149, "1.3 MB"},        {1073741823, "1024.0 MB"},
               {1073741824, "1.0 GB"}, {5368709120, "5.0 GB"},
               {std::numeric_limits<int64_t>::max(), "8589934592.0 GB"},
               {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"}};
  for (auto& s : sizes) EXPECT_EQ(humanSize(s.n), s.text) << s.n;
  // Durations are rounded to the nearest second before they are split: 499 ms give 0:00 and 500 ms
  // 0:01, and 59.5 s carry over to 1:00. Hours appear only when needed and have no upper limit.
  // The largest value ends in 16.85 s and must round up to 17; adding half a second to it first
  // would overflow.
  struct Dur {
    std::chrono::nanoseconds d;
    const char* text;
  } durs[] = {{-3s, "0:00"}, {0s, "0:00"}, {499ms, "0:00"}, {500ms, "0:01"}, {65s, "1:05"}, {59500ms, "1:00"},
              {3599s, "59:59"}, {3599600ms, "1:00:00"}, {3725s, "1:02:05"}, {100h, "100:00:00"},
              {std::chrono::nanoseconds::max(), "2562047:47:17"}, {std::chrono::nanoseconds::min(), "0:00"}};
  for (auto& d : durs) EXPECT_EQ(formatDur(d.d), d.text) << d.d.count();
  // Seconds from a division (bytes by a rate) saturate instead of wrapping.
  struct Secs {
    // Nanoseconds in 64 bits end at about 9.22e9 s, so 9.2e9 still converts exactly and 9.3e9
    // already saturates. Converting a double that is out of range or NaN to an integer is
    // undefined in C++, so these cases have to be caught before the conversion.
    double s;
    std::chrono::nanoseconds d;
  } secs[] = {{0, 0ns},
              {-1, 0ns},
              {std::numeric_limits<double>::quiet_NaN(), 0ns},
              {1.5, 1500ms},
              {9.2e9, std::chrono::nanoseconds(int64_t(9.2e18))},
              {9.3e9, std::chrono::nanoseconds::max()},
              {std::numeric_limits<double>::infinity(), std::chrono::nanoseconds::max()},
              {1e300, std::chrono::nanoseconds::max()}};
  for (auto& s : secs) EXPECT_EQ(durFromSeconds(s.s), s.d) << s.s;
  // The two helpers chained: the saturated value must still format as a time.
  EXPECT_EQ(formatDur(durFromSeconds(1e30)), "2562047:47:17");
}

TEST(SharedDraw, RectanglesSpacersAndLabel) {
  gui::test::Frame f({200, 200});
  const Color c = Color::rgb(0x336699);
  f.layout([&](gui::Context& x) {
    paintRect(30, 20, c, x);
    // A width of 0 here, and below a left edge of 15 with a right edge of 5, must leave no record.
    // If the swapped edges were put in order, a third rectangle would turn up in the count.
    paintRect(0, 20, c, x);  // nothing
    fillRect(5, 6, 15, 16, c, x);
    fillRect(15, 6, 5, 16, c, x);  // nothing
    return gui::Dimensions{};
  });
  auto r = ofKind(f.inspect(), gui::DrawKind::Rect);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].bounds, gui::RectF({0, 0}, {30, 20}));
  EXPECT_EQ(r[1].bounds, gui::RectF({5, 6}, {15, 16}));
  // Whatever the helpers pushed on the operation stack has been popped again, also on the paths
  // that draw nothing.
  EXPECT_EQ(f.ops().depth(), 0);

  gui::test::Frame g({200, 200}, {2, 2});
  gui::Dimensions a, b;
  // Loose constraints have no minimum, so the sizes are the spacers' own: 7 dp at scale 2 are 14
  // px along one axis and 0 along the other.
  g.layout(gui::Constraints::loose(g.size()), [&](gui::Context& x) {
    a = spacer(7)(x);
    b = spacerW(7)(x);
    return gui::Dimensions{};
  });
  EXPECT_EQ(a.size, (gui::Size{0, 14}));
  EXPECT_EQ(b.size, (gui::Size{14, 0}));

  gui::Theme th = themed();
  // The language is global. With Spanish set, lbl draws the table's translation of a text it finds
  // there and leaves an unknown text as it is.
  uitext::Set("es");
  g.layout(gui::Constraints::loose(g.size()), [&](gui::Context& x) {
    lbl(th, "Path found", c, 10)(x);
    return lbl(th, "Untranslated words", c, 10)(x);
  });
  EXPECT_EQ(g.texts(), (std::vector<std::string>{std::string(uitext::T("Path found")), "Untranslated words"}));
  // Makes sure the table really translates this text; otherwise the check above would also pass
  // with no translation at all.
  EXPECT_NE(uitext::T("Path found"), "Path found");
  // A name from a file or a host is drawn as it is, even when it equals a
  // text the table holds.
  g.layout(gui::Constraints::loose(g.size()), [&](gui::Context& x) { return lbl(th, "Path found", c, 10).verbatim()(x); });
  EXPECT_EQ(g.texts(), std::vector<std::string>{"Path found"});
  // Back to English for the tests that run later in the same process. No ASSERT stands between the
  // two Set calls, so a failed check cannot skip this line.
  uitext::Set("en");
}

TEST(SharedDraw, ModalPanelAndFileGlyph) {
  ModeScope ms(theme::Sunshine);
  const auto& v = theme::viewerPalette();
  gui::test::Frame f({300, 300});
  gui::Dimensions d =
      f.layout({{0, 0}, {200, 300}}, [&](gui::Context& x) { return panel(Box{{50, 30}}, x); });
  // The panel takes all of the 200 px offered, where the 50 px box and its insets would need only
  // 74. The height follows the content: 30 + 2 x 12 = 54.
  EXPECT_EQ(d.size, (gui::Size{200, 30 + 24})) << "full width, inset 12";
  auto recs = f.inspect();
  auto fill = withColor(recs, v.surface);
  auto border = withColor(recs, v.line);
  ASSERT_EQ(fill.size(), 1u);
  ASSERT_EQ(border.size(), 1u);
  EXPECT_FLOAT_EQ(fill[0].radii.tl, 14);
  EXPECT_EQ(border[0].kind, gui::DrawKind::Stroke);
  EXPECT_FLOAT_EQ(border[0].strokeWidth, 1);
  // The fill has to come before the border, or it would paint over the inner half of the line.
  EXPECT_LT(std::find_if(recs.begin(), recs.end(), [&](auto& r) { return r.color == v.surface; }) - recs.begin(),
            std::find_if(recs.begin(), recs.end(), [&](auto& r) { return r.color == v.line; }) - recs.begin());

  // The glyphs at 1 and 2 px per dp.
  for (float s : {1.f, 2.f}) {
    gui::test::Frame g({100, 100}, {s, s});
    gui::Dimensions folder = g.layout(gui::Constraints::loose(g.size()), [&](gui::Context& x) { return entryIcon(true, x); });
    EXPECT_EQ(folder.size, (gui::Size{int(18 * s), int(16 * s)}));
    auto fr = ofKind(g.inspect(), gui::DrawKind::Rect);
    ASSERT_EQ(fr.size(), 2u);
    EXPECT_EQ(fr[0].color, (Color{230, 176, 77, 255}));
    // The folder's body, given in dp and scaled: at 2 px per dp it spans (2, 12) to (34, 30).
    EXPECT_EQ(fr[1].bounds, gui::RectF({1 * s, 6 * s}, {17 * s, 15 * s}));
    gui::Dimensions file = g.layout(gui::Constraints::loose(g.size()), [&](gui::Context& x) { return entryIcon(false, x); });
    EXPECT_EQ(file.size, folder.size);
    auto pr = ofKind(g.inspect(), gui::DrawKind::Rect);
    ASSERT_EQ(pr.size(), 3u);
    EXPECT_EQ(pr[0].color, (Color{184, 192, 208, 255}));
    // The file's corner is not cut out but painted over in the surface colour, a square of 4 dp,
    // so the glyph looks right only on a ground of that colour. The last rectangle is a strip 1 dp
    // high along the bottom of that square.
    EXPECT_EQ(pr[1].color, v.surface);
    EXPECT_EQ(pr[1].bounds, gui::RectF({11 * s, 1 * s}, {15 * s, 5 * s}));
    EXPECT_EQ(pr[2].bounds, gui::RectF({11 * s, 4 * s}, {15 * s, 5 * s}));
  }
}

TEST(Marks, ViewerPanelClipsOnlyWithAVisibleFill) {
  const Color content = Color::rgb(0x00ff00);
  // Content of a fixed 40 x 20 px that ignores its constraints, so each offset and clip found
  // below comes from the panel.
  struct Filled {
    Color c;
    gui::Dimensions operator()(gui::Context& x) const {
      gui::fillRect(x.ops, gui::RectF({0, 0}, {40, 20}), c);
      return {{40, 20}};
    }
  } w{content};
  // Alpha 0 and 1 stand on either side of the limit: the faintest fill already brings the ground
  // and the rounded clip, while none at all leaves the content unclipped.
  for (uint8_t alpha : {uint8_t(0), uint8_t(1), uint8_t(255)}) {
    gui::test::Frame f({200, 200});
    gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) {
      return vyrViewerPanel(x, Color{10, 20, 30, alpha}, 8, 5, w);
    });
    // The inset of 5 counts on both sides, 40 + 10 by 20 + 10, with or without a fill, so a panel
    // that loses its colour does not shift the layout.
    EXPECT_EQ(d.size, (gui::Size{50, 30}));
    auto recs = f.inspect();
    auto c = withColor(recs, content);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].bounds, gui::RectF({5, 5}, {45, 25}));
    EXPECT_EQ(c[0].roundedClip, alpha != 0) << int(alpha);
    EXPECT_EQ(ofKind(recs, gui::DrawKind::Paint).size(), alpha != 0 ? 1u : 0u);
    if (alpha) {
      EXPECT_EQ(c[0].clip, gui::RectF({0, 0}, {50, 30}));
    }
  }
}

TEST(Marks, WorkspaceIconsDotsAndNavIcons) {
  const Color c = Color::rgb(0xaabbcc);
  // Runs one past each end of the known kinds 0 to 4. An unknown kind draws nothing but still
  // takes its space, 30 dp x 0.4 = 12 px.
  for (int kind = -1; kind <= 5; ++kind) {
    SCOPED_TRACE(kind);
    gui::test::Frame f({100, 100}, {0.4f, 0.4f});  // 1 dp is less than a pixel
    gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) {
      return vyrWorkspaceIcon(x, kind, c, 30);
    });
    EXPECT_EQ(d.size, (gui::Size{12, 12}));
    auto recs = f.inspect();
    auto strokes = ofKind(recs, gui::DrawKind::Stroke);
    auto fills = ofKind(recs, gui::DrawKind::Fill);
    bool known = kind >= 0 && kind <= 4;
    EXPECT_EQ(strokes.size(), known ? 1u : 0u);
    if (known) {
      EXPECT_FLOAT_EQ(strokes[0].strokeWidth, 1) << "never thinner than a pixel";
    }
    EXPECT_EQ(fills.size(), (kind == 2 || kind == 4) ? 1u : 0u);
    for (auto& fl : fills) {
      // Whole-pixel boxes: tunnel (0, 0.15)-(0.20, 0.35) of 12 px is (0,1)-(2,4).
      EXPECT_EQ(fl.bounds.min.x, std::floor(fl.bounds.min.x));
      EXPECT_EQ(fl.bounds.max.y, std::floor(fl.bounds.max.y));
    }
    if (kind == 2) {
      // Fractions of a pixel are dropped, not rounded: 0.15 x 12 = 1.8 becomes 1 and 0.20 x 12 =
      // 2.4 becomes 2.
      EXPECT_EQ(fills[0].bounds, gui::RectF({0, 1}, {2, 4}));
    }
  }
  // At 1.6 px per dp the strokes are Dp(1) = 2 px.
  gui::test::Frame f({100, 100}, {1.6f, 1.6f});
  f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) { return vyrWorkspaceIcon(x, 0, c, 30); });
  EXPECT_FLOAT_EQ(ofKind(f.inspect(), gui::DrawKind::Stroke)[0].strokeWidth, 2);

  // Unlike the workspace icons, an unknown nav kind such as 99 still draws one stroke, so a nav
  // entry is never blank.
  for (int kind : {0, 1, 2, 3, 99}) {
    SCOPED_TRACE(kind);
    gui::test::Frame g({100, 100});
    gui::Dimensions d = g.layout(gui::Constraints::loose(g.size()), [&](gui::Context& x) {
      return vyrNavIcon(kind, c, 17, x);
    });
    EXPECT_EQ(d.size, (gui::Size{17, 17}));
    auto recs = g.inspect();
    ASSERT_EQ(ofKind(recs, gui::DrawKind::Stroke).size(), 1u);
    EXPECT_EQ(ofKind(recs, gui::DrawKind::Fill).size(), kind == 2 ? 1u : 0u);
    if (kind == 2) {
      // Three knobs of 2 dp radius: from x = 0.34 s - 2 to 0.66 s + 2.
      auto k = ofKind(recs, gui::DrawKind::Fill)[0].bounds;
      // At 17 px the knobs reach from 5.78 - 2 = 3.78 to 11.22 + 2 = 13.22.
      EXPECT_NEAR(k.min.x, 0.34f * 17 - 2, 0.01f);
      EXPECT_NEAR(k.max.x, 0.66f * 17 + 2, 0.01f);
    }
  }
}

TEST(Marks, StatusDotAndProductMarks) {
  ModeScope ms(theme::Sunshine);
  gui::test::Frame f({200, 200});
  // Size 0 takes no space and must leave no record, not even an empty shape.
  gui::Dimensions d =
      f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) { return statusDotViewer(x, Color::rgb(0x22c55e), 0); });
  EXPECT_EQ(d.size, (gui::Size{0, 0}));
  EXPECT_TRUE(f.inspect().empty());
  d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) { return statusDotViewer(x, Color::rgb(0x22c55e), 8); });
  EXPECT_EQ(d.size, (gui::Size{8, 8}));
  ASSERT_EQ(ofKind(f.inspect(), gui::DrawKind::Fill).size(), 1u);
  EXPECT_EQ(ofKind(f.inspect(), gui::DrawKind::Fill)[0].bounds, gui::RectF({0, 0}, {8, 8}));

  const Color ring = Color::rgb(0x22c55e);
  d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) {
    // Moves the mark away from the corner, so the ring around it stays at positive coordinates: it
    // spans 17 to 65 while the mark spans 20 to 62.
    gui::ScopedOffset o(x.ops, {20, 20});
    return vyrViewerMarkRinged(x, 42, ring);
  });
  EXPECT_EQ(d.size, (gui::Size{42, 42})) << "the ring is not part of the size";
  auto rings = withColor(ofKind(f.inspect(), gui::DrawKind::Stroke), ring);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_FLOAT_EQ(rings[0].strokeWidth, 2);
  // Centred 2 dp outside the mark, 2 dp wide: its outer edge 3 dp out.
  EXPECT_EQ(rings[0].bounds.min.x, 20 - 3);
  EXPECT_EQ(rings[0].bounds.max.x, 20 + 42 + 3);
  // The mark's ground is the viewer accent.
  EXPECT_FALSE(withColor(f.inspect(), theme::viewerPalette().accent).empty());
}

TEST(Fill, TintRoundedFillAndWidthOf) {
  // The alpha is replaced and the three colour channels stay as they are.
  EXPECT_EQ(tint(Color{16, 150, 215, 255}, 20), (Color{16, 150, 215, 20}));
  gui::test::Frame f({300, 100}, {2, 2});
  gui::Clickable& k = freshClickable();
  int w = 0;
  f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) {
    roundedFill(0, 0, Color::rgb(0xff0000), 4, x);
    roundedFill(40, 20, Color::rgb(0x00ff00), 4, x);
    // Wider than the frame, and with a clickable: measured only.
    w = widthOf([&](gui::Context& c) { return k.layout(c, Box{{5000, 10}}); }, x);
    return gui::Dimensions{};
  });
  // The content's full 5000 px come back from a frame only 300 px wide, so the measurement is not
  // limited by the space at hand.
  EXPECT_EQ(w, 5000);
  auto recs = f.inspect();
  ASSERT_EQ(recs.size(), 1u) << "nothing drawn for 0 x 0, nothing kept of the measurement";
  EXPECT_EQ(recs[0].bounds, gui::RectF({0, 0}, {40, 20}));
  // The radius is given in dp, so 4 becomes 8 px at scale 2; the 40 x 20 size is already in pixels
  // and stays.
  EXPECT_FLOAT_EQ(recs[0].radii.tl, 8);
  // The measured clickable must not be registered, or it would leave an area on the screen that
  // takes clicks where nothing is drawn.
  EXPECT_FALSE(f.rectOf(&k));
}

TEST(DoubleClick, SecondClickWithin500ms) {
  gui::test::Frame f({100, 100});
  // Well away from gui::Time{}, because that value in last means that no first click is waiting.
  f.now = gui::Time{} + 1000h;
  gui::Clickable& k = freshClickable();
  gui::Time last{};
  int runs = 0;
  auto frame = [&] {
    f.layout([&](gui::Context& c) {
      // Runs before the layout of the same clickable in each frame, with last carrying the time of
      // the first click from one frame to the next.
      doubleClick(k, last, [&] { ++runs; }, c);
      return k.layout(c, Box{{100, 100}});
    });
  };
  // The clickable needs one layout before the click, so that there is an area for the pointer to
  // hit.
  frame();
  f.click({50, 50});
  frame();  // the press
  frame();  // the release: the click
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(last, f.now);
  // Exactly 500 ms still makes a pair, while the 501 ms further down do not. The clock stands
  // still between a click and its two frames, so the gaps are exact.
  f.now += 500ms;
  f.click({50, 50});
  frame();
  frame();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(last, gui::Time{}) << "the pair is used up";
  f.now += 100ms;
  f.click({50, 50});
  frame();
  frame();
  EXPECT_EQ(runs, 1) << "a third click starts a new pair";
  f.now += 501ms;
  f.click({50, 50});
  frame();
  frame();
  EXPECT_EQ(runs, 1) << "too late: it starts another pair";
  // The late click was stored as a new first one, so this click 200 ms after it completes a pair
  // and the count goes to 2.
  f.now += 200ms;
  // It needs a single frame, as there is no press and release to work through.
  k.click();  // a programmatic click counts too
  frame();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace vyrkit
