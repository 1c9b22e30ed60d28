// Geometry and colours of the design-system components.
#include <gtest/gtest.h>

#include <chrono>

#include "gui/label.hpp"
#include "gui/layout.hpp"
#include "theme/home_palette.hpp"
#include "uitext/uitext.hpp"
#include "util.hpp"
#include "vyrkit/vyr_components.hpp"

namespace vyrkit {
namespace {

using gui::Color;
using namespace vyrkit::testing;
using namespace std::chrono_literals;

// The ink expected on the accent and danger faces, and the ink handed to the label tests, where
// the colour itself does not matter.
constexpr Color kWhite = Color::rgb(0xffffff);

// A widget of a fixed size that fills itself with a colour.
struct Filled {
  gui::Size s;
  Color c;
  // The wanted size is first cut or stretched to the constraints, and the size returned is the one
  // painted, so a test can read the widget's placing straight from the bounds of its one record.
  gui::Dimensions operator()(gui::Context& x) const {
    gui::Size z = x.constraints.constrain(s);
    gui::fillRect(x.ops, gui::RectF(gui::Rect::fromSize(z)), c);
    return {z};
  }
};

// Checks the inks in each of the three modes. A ButtonInks lists the face, the border and the
// text, in that order.
TEST(VyrButton, ColoursFollowTheStyleTable) {
  for (theme::Mode m : {theme::Nightshine, theme::Sunshine, theme::Sunrise}) {
    SCOPED_TRACE(theme::Label(m));
    ModeScope ms(m);
    // The palettes are fetched after ModeScope has switched the mode, so the expected inks belong
    // to the mode under test.
    const auto& h = theme::homePalette();
    const auto& v = theme::viewerPalette();
    struct Case {
      vyrButtonStyle style;
      ButtonInks normal, hovered;
    } cases[] = {
        {ButtonPlain, {h.homeBg, h.homeLine, h.homeText}, {h.homeRaised, h.homeRaisedLine, h.homeHoverInk}},
        {ButtonPrimary, {h.homeAccentStrong, h.homeAccentStrong, kWhite}, {h.homeAccentStrong, h.homeAccentStrong, kWhite}},
        {ButtonBrand, {Color::rgb(0xffd300), Color::rgb(0xffd300), Color::rgb(0x0b2238)},
         {Color::rgb(0xffd300), Color::rgb(0xffd300), Color::rgb(0x0b2238)}},
        {ButtonSoftDanger, {Color::rgb(0xffeeef), Color::rgb(0xf7cfd2), v.danger},
         {Color::rgb(0xffeeef), Color::rgb(0xf7cfd2), v.danger}},
        {ButtonDanger, {v.danger, v.danger, kWhite}, {v.danger, v.danger, kWhite}},
        {9, {h.homeBg, h.homeLine, h.homeText}, {h.homeRaised, h.homeRaisedLine, h.homeHoverInk}},
    };
    // The last row's style, 9, is none of the named ones and must get the plain inks. Of the named
    // styles only the plain one looks different under the pointer.
    for (auto& c : cases) {
      SCOPED_TRACE(int(c.style));
      EXPECT_EQ(buttonInks(c.style, false), c.normal);
      EXPECT_EQ(buttonInks(c.style, true), c.hovered);
    }
    // Squares: active, hovered (the border stays), plain.
    EXPECT_EQ(squareInks(true, true), (ButtonInks{h.homeAccentStrong, h.homeAccentStrong, kWhite}));
    // The border is where a hovered square and a hovered plain button part: homeLine here,
    // homeRaisedLine there.
    EXPECT_EQ(squareInks(false, true), (ButtonInks{h.homeRaised, h.homeLine, h.homeHoverInk}));
    // At rest a square also has a quieter ink than a plain button, homeMuted against homeText.
    EXPECT_EQ(squareInks(false, false), (ButtonInks{h.homeBg, h.homeLine, h.homeMuted}));
  }
}

// Measures the bare label in the same layout as the buttons, so the expected size follows the font
// and the scale and holds no fixed text width.
TEST(VyrButton, PillSizeAndHover) {
  ModeScope ms(theme::Sunshine);
  const auto& h = theme::homePalette();
  gui::Theme th = themed();
  for (float scale : {1.f, 1.6f}) {
    SCOPED_TRACE(scale);
    gui::Metric m{scale, scale};
    gui::test::Frame f({m.dp(400), m.dp(200)}, m);
    gui::Clickable& plain = freshClickable();
    gui::Clickable& primary = freshClickable();
    gui::Dimensions label, a, b;
    // Lays out both buttons anew. The clickables live outside it, so a pointer move made between
    // two calls shows in the colours of the second.
    auto frame = [&] {
      f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& c) {
        // Text, weight and size must match what vyrButton uses for its label, or the size check
        // below fails. Measuring leaves no record behind: only the two button labels are counted
        // later.
        label = gui::measure(c, vyrLabel(th, "Send", h.homeText, gui::weight::Bold, 10));
        a = vyrButton(th, plain, "Send", ButtonPlain, c);
        // The second button goes 100 dp lower, so the two do not overlap and the pointer at the
        // centre of one is never over the other.
        gui::ScopedOffset off(c.ops, {0, m.dp(100)});
        b = vyrButton(th, primary, "Send", ButtonPrimary, c);
        return gui::Dimensions{f.size()};
      });
    };
    frame();
    // dp rounds to whole pixels: at scale 1.6 the padding is 14.4, so 14 px, and the button is 28
    // px larger than its label on each axis.
    const int pad = m.dp(9);
    EXPECT_EQ(a.size, (gui::Size{label.size.w + 2 * pad, label.size.h + 2 * pad}));
    EXPECT_EQ(b.size, a.size);
    auto recs = f.inspect();
    EXPECT_EQ(shadowLayers(recs), 0) << "radius 9 casts no shadow";
    auto faces = withColor(recs, h.homeBg);
    ASSERT_EQ(faces.size(), 1u);
    // The face lies inside a border of 1 dp, so its corner is that much tighter: 9 - 1 = 8 px at
    // scale 1, and 14 - 2 = 12 px at 1.6.
    EXPECT_FLOAT_EQ(faces[0].radii.tl, float(m.dp(9)) - float(m.dp(1)));
    ASSERT_EQ(withColor(recs, h.homeLine).size(), 1u);
    auto texts = ofKind(recs, gui::DrawKind::Text);
    // Records come in drawing order, so the first text is the plain button's and the second the
    // primary one's.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].color, h.homeText);
    EXPECT_EQ(texts[1].color, kWhite);

    // The pointer over each: only the plain one changes.
    f.move(f.centreOf(&plain));
    frame();
    recs = f.inspect();
    EXPECT_EQ(withColor(recs, h.homeRaised).size(), 1u);
    EXPECT_EQ(withColor(recs, h.homeRaisedLine).size(), 1u);
    EXPECT_EQ(ofKind(recs, gui::DrawKind::Text)[0].color, h.homeHoverInk);
    f.move(f.centreOf(&primary));
    frame();
    recs = f.inspect();
    // The pointer has left the plain button, so its raised face is gone too.
    EXPECT_EQ(withColor(recs, h.homeRaised).size(), 0u);
    EXPECT_EQ(withColor(recs, h.homeAccentStrong).size(), 2u);  // border and face
    // Shows that the pointer did reach the primary button; otherwise its unchanged colours would
    // prove nothing.
    EXPECT_TRUE(primary.hovered());
  }
}

TEST(VyrSquareIcon, SideNeverExceedsTheMaximum) {
  ModeScope ms(theme::Nightshine);
  struct Case {
    uiicon::Kind kind;
    float maxW, maxH, scale;
    int side;  // px
  } cases[] = {
      {uiicon::iconRefresh, 100, 100, 1, 34}, {uiicon::iconPencil, 100, 100, 1, 28},
      {uiicon::iconRefresh, 20, 100, 1, 20},  {uiicon::iconPencil, 100, 25, 1, 25},
      {uiicon::iconRefresh, 100, 100, 1.6f, 54}, {uiicon::iconPencil, 100, 100, 1.6f, 45},
      {uiicon::iconRefresh, 0, 100, 1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.maxW << "x" << c.maxH << " @" << c.scale);
    gui::Metric m{c.scale, c.scale};
    gui::test::Frame f({200, 200}, m);
    gui::Clickable& k = freshClickable();
    // The maxima are pixels already and are not scaled; the minimum is zero, so the square is free
    // to take its own side.
    gui::Dimensions d = f.layout({{0, 0}, {int(c.maxW), int(c.maxH)}},
                                 [&](gui::Context& x) { return vyrSquareIcon(k, c.kind, false, x); });
    EXPECT_EQ(d.size, (gui::Size{c.side, c.side}));
    // With a side of 0 there is no area to press, so only the size is checked.
    if (c.side == 0) continue;
    auto area = f.rectOf(&k);
    ASSERT_TRUE(area);
    // The area that takes the pointer is as wide as the square itself.
    EXPECT_EQ(area->width(), float(c.side));
  }
}

// The active square is drawn first and the plain one 100 px below it, so the first stroke belongs
// to the active icon and the last to the plain one.
TEST(VyrSquareIcon, ActiveAndHoveredColours) {
  ModeScope ms(theme::Sunshine);
  const auto& h = theme::homePalette();
  gui::test::Frame f({200, 200});
  gui::Clickable& on = freshClickable();
  gui::Clickable& off = freshClickable();
  auto frame = [&] {
    f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& c) {
      vyrSquareIcon(on, uiicon::iconEye, true, c);
      gui::ScopedOffset o(c.ops, {0, 100});
      vyrSquareIcon(off, uiicon::iconEye, false, c);
      return gui::Dimensions{f.size()};
    });
  };
  frame();
  auto recs = f.inspect();
  auto strokes = ofKind(recs, gui::DrawKind::Stroke);
  ASSERT_FALSE(strokes.empty());
  EXPECT_EQ(strokes.front().color, kWhite);
  EXPECT_EQ(strokes.back().color, h.homeMuted);
  // Two records, because border and face share the colour in an active square; the plain square
  // alone has a homeBg face.
  EXPECT_EQ(withColor(recs, h.homeAccentStrong).size(), 2u);
  EXPECT_EQ(withColor(recs, h.homeBg).size(), 1u);
  // The icon is centred: 16 dp in a 34 dp square.
  EXPECT_GE(strokes.front().bounds.min.x, 9.f - 1.f);
  // The margin is (34 - 16) / 2 = 9 px, so the icon spans 9 to 25; one pixel of slack is left on
  // either side.
  EXPECT_LE(strokes.front().bounds.max.x, 25.f + 1.f);
  f.move(f.centreOf(&off));
  frame();
  recs = f.inspect();
  EXPECT_EQ(withColor(recs, h.homeRaised).size(), 1u);
  EXPECT_EQ(withColor(recs, h.homeLine).size(), 1u) << "the border stays homeLine while hovered";
  EXPECT_EQ(ofKind(recs, gui::DrawKind::Stroke).back().color, h.homeHoverInk);
}

TEST(VyrSquareButtonSized, AtLeast34AndGrowsWithText) {
  ModeScope ms(theme::Nightshine);
  gui::Theme th = themed();
  for (float scale : {1.f, 1.6f}) {
    gui::Metric m{scale, scale};
    gui::test::Frame f({m.dp(400), m.dp(200)}, m);
    gui::Clickable& a = freshClickable();
    gui::Clickable& b = freshClickable();
    gui::Dimensions da, db;
    f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& c) {
      da = vyrSquareButtonSized(th, a, "\u2191", false, 11, c);
      gui::ScopedOffset o(c.ops, {0, m.dp(100)});
      db = vyrSquareButtonSized(th, b, "A much longer text", true, 11, c);
      return gui::Dimensions{f.size()};
    });
    // A single arrow needs less than the minimum, so both sides stay at 34 dp, which is 54 px at
    // scale 1.6. A long text widens the button but leaves its height alone.
    EXPECT_EQ(da.size, (gui::Size{m.dp(34), m.dp(34)}));
    EXPECT_GT(db.size.w, m.dp(34));
    EXPECT_EQ(db.size.h, m.dp(34));
    // The short label is centred in the square.
    auto texts = ofKind(f.inspect(), gui::DrawKind::Text);
    ASSERT_EQ(texts.size(), 2u);
    float cx = (texts[0].bounds.min.x + texts[0].bounds.max.x) / 2;
    // The bounds are those of the text as drawn, which need not be centred to the pixel, so the
    // slack grows with the scale.
    EXPECT_NEAR(cx, float(m.dp(34)) / 2, 2.f * scale);
    EXPECT_EQ(texts[1].color, kWhite);
  }
}

TEST(VyrHomePanel, ShadowOnlyForRound14AndOpaque) {
  ModeScope ms(theme::Sunshine);
  struct Case {
    int radius;
    uint8_t alpha;
    int layers;
  } cases[] = {{13, 255, 0}, {14, 254, 0}, {14, 255, 3}, {20, 255, 3}, {14, 0, 0}};
  // The rows stand on both sides of each limit: radius 13 against 14, and alpha 254 against 255.
  // Both conditions must hold for the three shadow layers to appear.
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.radius << " a" << int(c.alpha));
    gui::test::Frame f({300, 300});
    gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) {
      return vyrHomePanel(Color{200, 10, 10, c.alpha}, Color::rgb(0x00ff00), c.radius, 6, x, Box{{40, 20}});
    });
    // The padding of 6 is added on both sides: 40 + 12 by 20 + 12. The shadow takes no room in the
    // layout.
    EXPECT_EQ(d.size, (gui::Size{52, 32}));
    auto recs = f.inspect();
    EXPECT_EQ(shadowLayers(recs), c.layers);
    if (c.layers) {
      // The layers of a 3 dp elevation: the outermost reaches 6 px down.
      EXPECT_EQ(recs[0].color.a, 28);
      EXPECT_FLOAT_EQ(recs[2].bounds.max.y, 32 + 3 + 6);
    }
  }
  // vyrCard: Home surface and line, radius 14, so with the shadow.
  const auto& h = theme::homePalette();
  gui::test::Frame f({300, 300});
  f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) { return vyrCard(Box{{40, 20}}, 10, x); });
  auto recs = f.inspect();
  EXPECT_EQ(shadowLayers(recs), 3);
  EXPECT_EQ(withColor(recs, h.homeLine).size(), 1u);
  ASSERT_EQ(withColor(recs, h.homeSurface).size(), 1u);
  EXPECT_FLOAT_EQ(withColor(recs, h.homeLine)[0].radii.tl, 14);
}

TEST(VyrWorking, SegmentLengthPositionAndRedraw) {
  // W = 100 px: W / 5 = 20 is below 24 dp, so the segment is 24 long.
  const int W = 100, L = 24;
  // The inverse of workingSegment: the end of the segment travels W + L = 124 px in one sweep. For
  // P = 60 the phase is 60.5 / 124, about 683 ms into the sweep. The half pixel keeps the result
  // clear of rounding at a pixel's edge, and the 1000 whole sweeps added move the time away from
  // zero without changing the phase.
  auto at = [&](int P) {
    // A time whose phase puts the segment's end at P.
    double p = (double(P) + 0.5) / double(W + L);
    return gui::Time{} + std::chrono::nanoseconds(int64_t(p * 1.4e9)) + 1000 * 1'400'000'000ns;
  };
  struct Case {
    int P;
    int start, end;
  } cases[] = {{0, 0, 0}, {10, 0, 10}, {24, 0, 24}, {60, 36, 60}, {100, 76, 100}, {110, 86, 100}, {123, 99, 100}};
  // The start trails the end by 24 px and both are held within 0 to 100: P = 10 gives 0 to 10 as
  // the segment enters, P = 110 gives 86 to 100 as it leaves.
  for (auto& c : cases) {
    WorkingSegment s = workingSegment(W, L, at(c.P));
    EXPECT_EQ(s.start, c.start) << c.P;
    EXPECT_EQ(s.end, c.end) << c.P;
  }
  // W / 5 wins when it is longer.
  WorkingSegment wide = workingSegment(1000, 24, at(0) + 700ms);
  // Half a sweep on, the end is near 604 of 1200 px, so neither edge clips the segment and its
  // full length of 1000 / 5 shows.
  EXPECT_EQ(wide.end - wide.start, 200);
  // One sweep lasts 1.4 s.
  EXPECT_EQ(workingSegment(W, L, at(60)).start, workingSegment(W, L, at(60) + 1400ms).start);

  const Color c = Color::rgb(0x1096d7);
  gui::test::Frame f({100, 50});
  // The bar takes its phase from the frame's clock; this time should put the segment at 36 to 60.
  f.now = at(60);
  gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) { return vyrWorking(c, x); });
  EXPECT_EQ(d.size, (gui::Size{100, 3}));
  // The bar moves by asking for another frame each time it is drawn.
  EXPECT_TRUE(f.state().redraw);
  auto rr = ofKind(f.inspect(), gui::DrawKind::RRect);
  ASSERT_EQ(rr.size(), 2u);
  // The track comes first, the full width in a faint tint of the same colour, and the segment is
  // painted over it. The radius of 1.5 is half the height of 3.
  EXPECT_EQ(rr[0].color, c.withAlpha(28));
  EXPECT_EQ(rr[0].bounds, gui::RectF({0, 0}, {100, 3}));
  EXPECT_FLOAT_EQ(rr[0].radii.tl, 1.5f);
  EXPECT_EQ(rr[1].color, c);
  EXPECT_EQ(rr[1].bounds, gui::RectF({36, 0}, {60, 3}));

  // No width: nothing, no redraw.
  d = f.layout({{0, 0}, {0, 50}}, [&](gui::Context& x) { return vyrWorking(c, x); });
  EXPECT_EQ(d.size, (gui::Size{0, 0}));
  // The layout before this one did ask for a redraw, so the request must not carry over.
  EXPECT_FALSE(f.state().redraw);
  EXPECT_TRUE(f.inspect().empty());
}

TEST(VyrCentered, FillsBoundedAxesAndKeepsUnboundedMinimum) {
  gui::test::Frame f({400, 400});
  const Color c = Color::rgb(0x123456);
  gui::Dimensions d =
      f.layout({{0, 0}, {200, 100}}, [&](gui::Context& x) { return vyrCentered(Filled{{40, 20}, c}, x); });
  EXPECT_EQ(d.size, (gui::Size{200, 100}));
  auto rect = withColor(f.inspect(), c);
  ASSERT_EQ(rect.size(), 1u);
  // The spare room is halved on each axis: (200 - 40) / 2 = 80 and (100 - 20) / 2 = 40.
  EXPECT_EQ(rect[0].bounds, gui::RectF({80, 40}, {120, 60}));

  // A scrolling direction keeps the caller's minimum.
  d = f.layout({{0, 30}, {200, 1 << 24}}, [&](gui::Context& x) { return vyrCentered(Filled{{40, 20}, c}, x); });
  // A maximum height of 1 << 24 counts as unbounded, so the height is the minimum of 30, and the
  // child sits at (30 - 20) / 2 = 5.
  EXPECT_EQ(d.size, (gui::Size{200, 30}));
  EXPECT_EQ(withColor(f.inspect(), c)[0].bounds, gui::RectF({80, 5}, {120, 25}));
  d = f.layout({{0, 0}, {1'000'000, 100}}, [&](gui::Context& x) { return vyrCentered(Filled{{40, 20}, c}, x); });
  // A width of 1,000,000 counts as unbounded too. With a minimum of 0 the result shrinks to the
  // child's 40, while the bounded height is still filled.
  EXPECT_EQ(d.size, (gui::Size{40, 100}));
}

TEST(VyrHomeBand, FillsTheAreaWithRoundedBottom) {
  gui::test::Frame f({300, 300}, {1.6f, 1.6f});
  const Color fill = Color::rgb(0x445566);
  gui::Dimensions d = f.layout({{0, 0}, {200, 120}}, [&](gui::Context& x) {
    return vyrHomeBand(fill, 14, Box{{10, 10}}, x);
  });
  EXPECT_EQ(d.size, (gui::Size{200, 120}));
  auto rr = withColor(f.inspect(), fill);
  ASSERT_EQ(rr.size(), 1u);
  // The band covers all the room it is given, not just the 10 by 10 of its content.
  EXPECT_EQ(rr[0].bounds, gui::RectF({0, 0}, {200, 120}));
  // Only the bottom corners are round: 14 dp at scale 1.6 is 22.4, so 22 px.
  EXPECT_EQ(rr[0].radii, (gui::Radii{0, 0, 22, 22}));
}

TEST(VyrDivider, OneDpAcrossTheWidth) {
  ModeScope ms(theme::Sunshine);
  gui::test::Frame f({300, 300}, {1.6f, 1.6f});
  gui::Dimensions d = f.layout({{0, 0}, {250, 100}}, [&](gui::Context& x) { return vyrDivider(x); });
  // One dp at scale 1.6 is rounded to 2 px.
  EXPECT_EQ(d.size, (gui::Size{250, 2}));
  auto r = ofKind(f.inspect(), gui::DrawKind::Rect);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].color, theme::homePalette().homeLine);
  EXPECT_EQ(r[0].bounds, gui::RectF({0, 0}, {250, 2}));
}

TEST(VyrLabel, TranslatesWithEnglishFallbackAndCutsOneLine) {
  ModeScope ms(theme::Nightshine);
  gui::Theme th = themed();
  uitext::Set("da");
  // Without a Danish row for this text, the check of the translation below would also pass for a
  // label that never looks anything up.
  ASSERT_NE(uitext::T("Path found"), "Path found");
  gui::test::Frame f({400, 200});
  auto show = [&](std::string_view s) {
    f.layout(gui::Constraints::loose(f.size()),
             [&](gui::Context& x) { return vyrLabel(th, s, kWhite, gui::weight::Normal, 12)(x); });
    return f.texts();
  };
  EXPECT_EQ(show("Path found"), std::vector<std::string>{std::string(uitext::T("Path found"))});
  EXPECT_EQ(show("A text no table holds"), std::vector<std::string>{"A text no table holds"});
  // A temporary string is kept by the widget.
  auto owned = vyrLabel(th, std::string("Built ") + "at run time", kWhite, gui::weight::Normal, 12);
  f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) { return owned(x); });
  EXPECT_EQ(f.texts(), std::vector<std::string>{"Built at run time"});
  // The language is shared state that outlives this test, so it is set back to English.
  uitext::Set("en");

  const std::string longText = "A long sentence that cannot fit into eighty pixels of width";
  f.layout({{0, 0}, {80, 200}}, [&](gui::Context& x) { return vyrLabel(th, longText, kWhite, 0, 12)(x); });
  // Each drawn line is a text of its own, so more than two texts means at least three lines.
  EXPECT_GT(f.texts().size(), 2u) << "vyrLabel wraps";
  f.layout({{0, 0}, {80, 200}}, [&](gui::Context& x) { return vyrLabelOne(th, longText, kWhite, 0, 12)(x); });
  auto one = f.texts();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].ends_with("\u2026")) << one[0];
  // Half a pixel of slack for the drawn bounds; the ellipsis has to fit within the 80 px as well.
  EXPECT_LE(ofKind(f.inspect(), gui::DrawKind::Text)[0].bounds.max.x, 80.5f);

  // The kicker: bold homeAccent at 9 sp.
  auto k = vyrKicker(th, "GROUP");
  EXPECT_EQ(k.color(), theme::homePalette().homeAccent);
  EXPECT_EQ(k.weight(), gui::weight::Bold);
  EXPECT_EQ(k.sizeSp(), 9);
}

TEST(VyrEmptyState, BadgeTitleAndNoteCentred) {
  ModeScope ms(theme::Sunshine);
  const auto& h = theme::homePalette();
  gui::Theme th = themed();
  gui::test::Frame f({500, 400});
  // The minimum and maximum width are both 400, so the centre is fixed at 200 for the checks at
  // the end.
  gui::Dimensions d = f.layout({{400, 0}, {400, 400}}, [&](gui::Context& x) {
    return vyrEmptyState(th, 3, "No messages yet", "Messages from the other side appear here")(x);
  });
  EXPECT_EQ(d.size.w, 400);
  auto recs = f.inspect();
  EXPECT_EQ(shadowLayers(recs), 0) << "the badge's fill is not opaque";
  // The fill has an alpha of 19, and only an opaque panel casts a shadow.
  auto badge = withColor(recs, Color{0x10, 0x96, 0xd7, 19});
  ASSERT_EQ(badge.size(), 1u);
  EXPECT_FLOAT_EQ(badge[0].radii.tl, 18);
  // An icon of 30 with a padding of 16 above and below makes 62 px.
  EXPECT_EQ(badge[0].bounds.height(), 30 + 2 * 16);
  auto strokes = ofKind(recs, gui::DrawKind::Stroke);
  ASSERT_FALSE(strokes.empty());
  EXPECT_EQ(strokes[0].color, h.homeAccent);
  auto texts = ofKind(recs, gui::DrawKind::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "No messages yet");
  EXPECT_EQ(texts[0].color, h.homeText);
  EXPECT_EQ(texts[1].color, h.homeMuted);
  EXPECT_GE(texts[0].bounds.min.y, badge[0].bounds.max.y + 13);
  EXPECT_GT(texts[1].bounds.min.y, texts[0].bounds.max.y);
  auto cx = [](const gui::DrawRecord& r) { return (r.bounds.min.x + r.bounds.max.x) / 2; };
  // The badge is centred to the pixel or so; the texts get more slack because their bounds follow
  // the drawn glyphs.
  EXPECT_NEAR(cx(badge[0]), 200, 1);
  EXPECT_NEAR(cx(texts[0]), 200, 3);
  EXPECT_NEAR(cx(texts[1]), 200, 3);
}

// The eye's icon and its ink follow the same kind of flag. The save ink takes its "on" colour from
// the viewer palette and its "off" colour from the home palette.
TEST(EyeAndSave, IconsAndInks) {
  ModeScope ms(theme::Sunshine);
  const auto& h = theme::homePalette();
  EXPECT_EQ(eyeKind(true), uiicon::iconEye);
  EXPECT_EQ(eyeKind(false), uiicon::iconEyeOff);
  EXPECT_EQ(eyeInk(true), h.homeText);
  EXPECT_EQ(eyeInk(false), h.homeMuted);
  EXPECT_EQ(saveInk(true), theme::viewerPalette().ok);
  EXPECT_EQ(saveInk(false), h.homeMuted);
}

}  // namespace
}  // namespace vyrkit
