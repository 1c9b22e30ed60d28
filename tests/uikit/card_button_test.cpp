/*
 * Checks cards and buttons by laying them out in an off-screen frame and reading back the draw
 * records or the rendered pixels. The card tests wrap content of a known size, so that the outer
 * size, shadow and border can be worked out exactly. The button tests share one set of colours and
 * lend the button a theme and a Clickable by pointer, both of which must live through the layout.
 * The hover test runs several frames and moves the clock by hand, because the wash builds up from
 * one frame to the next.
 */
#include <gtest/gtest.h>

#include "uikit/button.hpp"
#include "uikit/card.hpp"
#include "uikit/hover.hpp"
#include "util.hpp"

namespace uikit {
namespace {

using gui::Color;
using namespace uikit::testing;
using namespace std::chrono_literals;

// Content of a fixed size.
struct Box {
  // In pixels, not dp, so it does not grow with the scale. Loose constraints that are large enough
  // leave it as it is.
  gui::Size s;
  gui::Dimensions operator()(gui::Context& c) const { return {c.constraints.constrain(s), 0}; }
};

TEST(Card, ShadowLayers) {
  // With e as the elevation in pixels, g is 0, e/2 and e, and d is e/3 but at least 1, then e and
  // 2e, in whole numbers. 3 dp at scale 2 makes e = 6 and gives {0, 2}, {3, 6} and {6, 12}. A card
  // without elevation, or with its top or bottom squared off, has no shadow.
  struct Case {
    float elevation, scale;
    bool squareTop, squareBottom;
    std::vector<std::array<int, 3>> layers;  // g, d, alpha
  } cases[] = {
      {3, 1, false, false, {{0, 1, 28}, {1, 3, 16}, {3, 6, 8}}},
      {3, 2, false, false, {{0, 2, 28}, {3, 6, 16}, {6, 12, 8}}},
      {1, 1, false, false, {{0, 1, 28}, {0, 1, 16}, {1, 2, 8}}},
      {12, 1, false, false, {{0, 4, 28}, {6, 12, 16}, {12, 24, 8}}},
      {0, 1, false, false, {}},
      {3, 1, true, false, {}},
      {3, 1, false, true, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.elevation << " dp at " << c.scale << " top " << c.squareTop << " bottom "
                                      << c.squareBottom);
    gui::test::Frame f({300, 300}, {c.scale, c.scale});
    Card k{};
    k.Fill = Color::rgb(0xffffff);
    k.Radius = 10;
    k.Padding = 5;
    k.Elevation = c.elevation;
    k.SquareTop = c.squareTop;
    k.SquareBottom = c.squareBottom;
    gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) {
      return k.Layout(x, Box{{40, 20}});
    });
    // Padding and radius scale but the content does not: at scale 2 the card is 40 + 2 x 10 = 60
    // px wide and 40 px high.
    const int pad = int(std::lround(5 * c.scale)), r = int(std::lround(10 * c.scale));
    const int w = 40 + 2 * pad, h = 20 + 2 * pad;
    ASSERT_EQ(d.size, (gui::Size{w, h}));
    auto rr = ofKind(f.inspect(), gui::DrawKind::RRect);
    auto rects = ofKind(f.inspect(), gui::DrawKind::Rect);
    std::vector<gui::DrawRecord> shadows;
    for (auto& x : rr)
      if (x.color.r == 0 && x.color.g == 0 && x.color.b == 0) shadows.push_back(x);
    // Checked with ASSERT because the loop below indexes the expected layers by the shadows found.
    ASSERT_EQ(shadows.size(), c.layers.size());
    for (size_t i = 0; i < shadows.size(); ++i) {
      auto [g, dd, alpha] = c.layers[i];
      EXPECT_EQ(shadows[i].color.a, alpha);
      // A layer is the card grown by g on all sides and then moved down by d. On the 50 x 30 card,
      // g = 1 and d = 3 give a box from (-1, 2) to (51, 34).
      EXPECT_EQ(shadows[i].bounds, (gui::RectF{{float(-g), float(dd - g)}, {float(w + g), float(h + g + dd)}}));
      // The corners grow by half of g in whole numbers, so g = 3 turns a radius of 10 into 11.
      EXPECT_EQ(shadows[i].radii, gui::Radii::all(float(r + g / 2)));
    }
    // The face comes after the shadow, with square corners where asked.
    const auto& face = c.squareTop && c.squareBottom ? rects.back() : rr.back();
    EXPECT_EQ(face.color, Color::rgb(0xffffff));
    if (!(c.squareTop && c.squareBottom)) {
      // One corner stands for each edge: top left for the top, bottom right for the bottom.
      EXPECT_EQ(face.radii.tl, c.squareTop ? 0.f : float(r));
      EXPECT_EQ(face.radii.br, c.squareBottom ? 0.f : float(r));
    }
  }
}

TEST(Card, BorderRules) {
  // Red border, green fill and a blue background let a single pixel tell which of the three is
  // showing.
  const Color border = Color::rgb(0xff0000), fill = Color::rgb(0x00ff00);
  struct Case {
    const char* name;
    Color fill;
    Color border;
    float width;  // dp
    float scale;
    bool squareTop, squareBottom;
    int topRow, bottomRow, leftCol;  // expected border thickness in px (0: fill shows)
    // Set where the border colour is expected across the whole face. There is then no inner edge
    // to measure, so the middle is sampled instead.
    bool wholeFaceBorder;
  } cases[] = {
      {"plain border", fill, border, 0, 1, false, false, 1, 1, 1, false},
      {"border width 0 is 1 dp", fill, border, 0, 2, false, false, 2, 2, 2, false},
      {"3 dp border", fill, border, 3, 1, false, false, 3, 3, 3, false},
      {"square top: no line along the top", fill, border, 2, 1, true, false, 0, 2, 2, false},
      {"square bottom keeps the bottom line", fill, border, 2, 1, false, true, 2, 2, 2, false},
      {"no border when alpha is 0", fill, border.withAlpha(0), 2, 1, false, false, 0, 0, 0, false},
      {"transparent fill shows the border colour", fill.withAlpha(0), border, 1, 1, false, false, 1, 1, 1, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    gui::test::Frame f({120, 120}, {c.scale, c.scale});
    Card k{};
    k.Fill = c.fill;
    k.Border = c.border;
    k.BorderWidth = c.width;
    k.Radius = 0;
    k.Padding = 10;
    k.SquareTop = c.squareTop;
    k.SquareBottom = c.squareBottom;
    gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) {
      return k.Layout(x, Box{{20, 20}});
    });
    auto px = f.render(Color::rgb(0x0000ff));
    // Lines are measured from the middle of an edge, since near a corner the neighbouring border
    // would be counted as well.
    const int w = d.size.w, h = d.size.h, mx = w / 2, my = h / 2;
    auto isBorder = [&](int x, int y) { return pixel(*px, x, y) == rgb(border); };
    // Counts border pixels inward from an edge until another colour appears. The limit of 20 ends
    // the count when none does.
    auto thickness = [&](auto at) {
      int n = 0;
      while (n < 20 && at(n)) ++n;
      return n;
    };
    if (c.wholeFaceBorder) {
      EXPECT_TRUE(isBorder(mx, my));
      EXPECT_TRUE(isBorder(2, my));
      continue;
    }
    EXPECT_EQ(pixel(*px, mx, my), rgb(fill));
    EXPECT_EQ(thickness([&](int i) { return isBorder(mx, i); }), c.topRow);
    // Walks upward from the last row, h - 1.
    EXPECT_EQ(thickness([&](int i) { return isBorder(mx, h - 1 - i); }), c.bottomRow);
    EXPECT_EQ(thickness([&](int i) { return isBorder(i, my); }), c.leftCol);
    EXPECT_EQ(pixel(*px, w + 1, my), 0x0000ffu);  // nothing beyond the card
  }
}

TEST(Card, SizeAndFullWidth) {
  gui::test::Frame f({300, 100});
  Card k{};
  k.Padding = 7;
  gui::Size seen;
  auto content = [&](gui::Context& x) {
    // Records the widths offered to the content. The content takes the minimum if there is one and
    // 30 otherwise, so the card's size shows which case applied.
    seen = {x.constraints.min.w, x.constraints.max.w};
    return gui::Dimensions{{x.constraints.min.w > 0 ? x.constraints.min.w : 30, 10}, 0};
  };
  gui::Dimensions d = f.layout(gui::Constraints::loose({200, 100}), [&](gui::Context& x) { return k.Layout(x, content); });
  // 30 + 2 x 7 = 44 wide and 10 + 2 x 7 = 24 high. The content may use up to 200 - 14 = 186.
  EXPECT_EQ(d.size, (gui::Size{44, 24}));
  EXPECT_EQ(seen, (gui::Size{0, 186}));
  k.FullWidth = true;
  d = f.layout(gui::Constraints::loose({200, 100}), [&](gui::Context& x) { return k.Layout(x, content); });
  // Full width raises the minimum to the maximum, so the content is forced to 186 and the card
  // fills all 200.
  EXPECT_EQ(seen, (gui::Size{186, 186}));
  EXPECT_EQ(d.size, (gui::Size{200, 24}));
}

// The values are positional and must follow the field order of ButtonColors. All six differ, so a
// mixed-up field shows as a wrong colour.
ButtonColors colours() {
  return {Color::rgb(0x0b6f9f), Color::rgb(0xffffff), Color::rgb(0xf4f7fa),
          Color::rgb(0x102a43), Color::rgb(0xb6c9db), Color::rgb(0x22c55e)};
}

TEST(Button, HeightsAndWidths) {
  gui::Theme th = themed();
  // The fractional scale brings in the rounding of dp to pixels, which is why the widths may be
  // off by 1.
  for (float scale : {1.f, 1.6f}) {
    gui::Metric m{scale, scale};
    // Measured with the button's font weight and size, so the expected width follows the installed
    // font instead of a fixed number.
    const int labelW = int(std::ceil(th.shaper->measure(th.font(gui::weight::SemiBold), m.spf(12.5f), "Connect")));
    struct Case {
      const char* name;
      float height;
      uiicon::Kind icon;
      gui::Constraints cs;
      int wantH;
      // The 28 dp are 14 on either side of the label. An icon adds its own 15 dp and a gap of 8
      // dp.
      int wantW;  // -1: label + 28 dp (+ icon)
    } cases[] = {
        {"default height, loose", 0, 0, gui::Constraints::loose({400, 400}), m.dp(38), -1},
        {"default height whatever the caller asks", 0, 0, {{0, 100}, {400, 300}}, m.dp(38), -1},
        {"own height", 30, 0, gui::Constraints::loose({400, 400}), m.dp(30), -1},
        {"with an icon", 0, uiicon::iconKey, gui::Constraints::loose({400, 400}), m.dp(38), -1},
        {"minimum width wins", 0, 0, {{300, 0}, {400, 400}}, m.dp(38), 300},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " at " << scale);
      // A new frame and Clickable for each case keep state from carrying over.
      gui::test::Frame f({400, 400}, m);
      Clickable click;
      Button b;
      b.Label = "Connect";
      b.Height = c.height;
      b.Icon = c.icon;
      b.Theme = &th;
      b.Click = &click;
      gui::Dimensions d = f.layout(c.cs, [&](gui::Context& x) { return b.Layout(x, colours()); });
      EXPECT_EQ(d.size.h, c.wantH);
      int want = c.wantW >= 0 ? c.wantW : labelW + m.dp(28) + (c.icon ? m.dp(15) + m.dp(8) : 0);
      EXPECT_NEAR(d.size.w, want, 1);
      // The label sits inside the button, centred.
      auto texts = ofKind(f.inspect(), gui::DrawKind::Text);
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0].text, "Connect");
      EXPECT_GE(texts[0].bounds.min.x, m.dpf(14) - 1);
      EXPECT_LE(texts[0].bounds.max.x, float(d.size.w) - m.dpf(14) + 1);
      EXPECT_GE(texts[0].bounds.min.y, 0);
      EXPECT_LE(texts[0].bounds.max.y, float(d.size.h));
      // Icon and label are centred as one group, so the icon and its gap push the label's centre
      // right by half their width, 11.5 dp. That shift is taken off before comparing.
      EXPECT_NEAR((texts[0].bounds.min.x + texts[0].bounds.max.x) / 2 -
                      (c.icon ? (m.dpf(15) + m.dpf(8)) / 2 : 0.f),
                  float(d.size.w) / 2, 1.5);
    }
    gui::test::Frame f({400, 400}, m);
    Clickable click;
    // Full width takes the largest width allowed, 333, however short the label is.
    Button b{.Label = "Connect", .FullWidth = true, .Theme = &th, .Click = &click};
    gui::Dimensions d = f.layout(gui::Constraints::loose({333, 400}), [&](gui::Context& x) { return b.Layout(x, colours()); });
    EXPECT_EQ(d.size.w, 333);
  }
}

TEST(Button, Variants) {
  gui::Theme th = themed();
  ButtonColors c = colours();
  struct Case {
    int variant;
    // An empty value means that no such shape may be drawn at all, not even a transparent one.
    std::optional<Color> fill, border;
    Color text;
  } cases[] = {
      {0, c.Fill, {}, c.Text},       {1, c.AltFill, c.AltBorder, c.AltText}, {2, {}, c.AltBorder, c.AltText},
      {3, c.ThirdFill, {}, c.Text},  {7, c.Fill, {}, c.Text},                {-1, c.Fill, {}, c.Text},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.variant);
    gui::test::Frame f({300, 100});
    Clickable click;
    Button b{.Variant = k.variant, .Label = "Save", .Theme = &th, .Click = &click};
    gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) { return b.Layout(x, c); });
    auto all = f.inspect();
    auto faces = ofKind(all, gui::DrawKind::RRect);
    auto strokes = ofKind(all, gui::DrawKind::Stroke);
    auto texts = ofKind(all, gui::DrawKind::Text);
    // Exact counts, so an extra face or outline fails the test as well. Variants 7 and -1 are
    // unknown and must look like variant 0.
    ASSERT_EQ(faces.size(), k.fill ? 1u : 0u);
    if (k.fill) {
      EXPECT_EQ(faces[0].color, *k.fill);
      EXPECT_EQ(faces[0].radii, gui::Radii::all(9));
      EXPECT_EQ(faces[0].bounds, (gui::RectF{{0, 0}, {float(d.size.w), float(d.size.h)}}));
    }
    ASSERT_EQ(strokes.size(), k.border ? 1u : 0u);
    if (k.border) {
      EXPECT_EQ(strokes[0].color, *k.border);
      EXPECT_EQ(strokes[0].strokeWidth, 1.f);
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].color, k.text);
  }
}

TEST(Button, HoverWashesOnlyTheFace) {
  gui::Theme th = themed();
  ButtonColors c = colours();
  gui::test::Frame f({300, 100});
  f.now = gui::Time{} + 1000s;
  Clickable& click = freshClickable();
  // Variant 2 has no face at rest, so a rounded rectangle found below is the hover wash itself.
  Button b{.Variant = 2, .Label = "Cancel", .Theme = &th, .Click = &click};
  std::vector<uint8_t> alphas;
  for (int i = 0; i < 12; ++i) {
    // The pointer can move only after the first layout, because centreOf needs the area that
    // layout recorded.
    if (i == 1) f.move(f.centreOf(&click));
    f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& x) { return b.Layout(x, c); });
    auto faces = ofKind(f.inspect(), gui::DrawKind::RRect);
    // No face counts as alpha 0, so the list has one entry per frame.
    alphas.push_back(faces.empty() ? 0 : faces[0].color.a);
    if (!faces.empty()) {
      // The wash is the text colour at low alpha. Alpha is evened out here because it is what
      // changes.
      EXPECT_EQ(faces[0].color.withAlpha(255), c.AltText);
    }
    auto texts = ofKind(f.inspect(), gui::DrawKind::Text);
    EXPECT_EQ(texts[0].color, c.AltText);
    // Twelve frames of 16 ms leave 160 ms between the first frame with the pointer and the last,
    // so the wash must reach its full alpha within that time.
    f.now += 16ms;
  }
  // Rises frame by frame and stops at 26.
  EXPECT_EQ(alphas[0], 0);  // the first frame only creates the entry
  EXPECT_EQ(alphas[1], 0);  // the pointer arrives before the second
  EXPECT_EQ(alphas.back(), 26);
  // Equal neighbours are allowed, as the alpha stands still once it has reached the top.
  for (size_t i = 1; i < alphas.size(); ++i) EXPECT_GE(alphas[i], alphas[i - 1]);
  EXPECT_FALSE(f.state().redraw);  // at rest: no more frames asked for
}

}  // namespace
}  // namespace uikit
