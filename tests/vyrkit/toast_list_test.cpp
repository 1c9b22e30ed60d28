// The toast's timing on a fake clock and its placement, and the list's
// scrollbar.
#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.hpp"
#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "util.hpp"
#include "vyrkit/vyr_list.hpp"
#include "vyrkit/vyr_toast.hpp"

namespace vyrkit {
namespace {

using gui::Color;
using namespace vyrkit::testing;
using namespace std::chrono_literals;

TEST(VyrToast, ShownUntilItsDeadlineWithOneTimedRedraw) {
  ModeScope ms(theme::Sunrise);
  const auto& h = theme::homePalette();
  base::FakeClock clock;
  gui::Theme th = themed();
  vyrToastState toast;
  gui::test::Frame f({400, 300});
  auto frame = [&] {
    f.now = clock.wallNow();
    return f.layout([&](gui::Context& c) { return toast.layoutToast(th, c); });
  };

  // Nothing to show: nothing drawn, no redraw.
  EXPECT_EQ(frame().size, (gui::Size{0, 0}));
  EXPECT_FALSE(f.state().redraw);
  EXPECT_FALSE(f.state().redrawAt);

  toast.showToastFor("Copied to the clipboard", 2s, clock);
  EXPECT_EQ(toast.toastUntil, clock.wallNow() + 2s);
  EXPECT_EQ(frame().size, (gui::Size{400, 300}));
  EXPECT_EQ(f.texts(), std::vector<std::string>{"Copied to the clipboard"});
  EXPECT_FALSE(f.state().redraw) << "no continuous redraw";
  ASSERT_TRUE(f.state().redrawAt);
  EXPECT_EQ(*f.state().redrawAt, toast.toastUntil);
  // Chrome colours: dark in Sunrise although the surfaces are light.
  auto recs = f.inspect();
  EXPECT_EQ(shadowLayers(recs), 3);
  EXPECT_EQ(withColor(recs, h.chromeSurface).size(), 1u);
  EXPECT_EQ(withColor(recs, h.chromeLine).size(), 1u);
  EXPECT_EQ(ofKind(recs, gui::DrawKind::Text)[0].color, h.chromeText);
  EXPECT_EQ(h.chromeSurface, theme::kDarkTable[1]);

  clock.advance(1999ms);
  frame();
  EXPECT_EQ(f.texts().size(), 1u);
  clock.advance(1ms);  // the deadline itself hides it
  EXPECT_EQ(frame().size, (gui::Size{0, 0}));
  EXPECT_TRUE(f.texts().empty());
  EXPECT_FALSE(f.state().redrawAt);
  EXPECT_EQ(toast.toastText, "Copied to the clipboard") << "the deadline alone hides it";

  // A later toast replaces text and deadline at once.
  toast.showToastFor("First", 5s, clock);
  clock.advance(1s);
  toast.showToastFor("Second", 1s, clock);
  frame();
  EXPECT_EQ(f.texts(), std::vector<std::string>{"Second"});
  clock.advance(1s);
  frame();
  EXPECT_TRUE(f.texts().empty());
}

TEST(VyrToast, PlacementTopAndBottomAndTextSize) {
  ModeScope ms(theme::Nightshine);
  const auto& h = theme::homePalette();
  for (float scale : {1.f, 1.6f}) {
    SCOPED_TRACE(scale);
    gui::Metric m{scale, scale};
    base::FakeClock clock;
    gui::Theme th = themed();
    th.textSizeSp = 16;
    gui::test::Frame f({m.dp(500), m.dp(400)}, m);
    f.now = clock.wallNow();
    for (bool top : {true, false}) {
      vyrToastState toast;
      toast.top = top;
      toast.showToastFor("Saved", 3s, clock);
      f.layout([&](gui::Context& c) {
        // As a view stacks it: over its whole content.
        Box content{f.size()};
        gui::Stack{}.layout(c, {gui::Stacked(content),
                                gui::Expanded([&](gui::Context& x) { return toast.layoutToast(th, x); })});
        return gui::Dimensions{f.size()};
      });
      auto border = withColor(f.inspect(), h.chromeLine);
      ASSERT_EQ(border.size(), 1u);
      const gui::RectF b = border[0].bounds;
      EXPECT_NEAR((b.min.x + b.max.x) / 2, float(m.dp(500)) / 2, 1);
      if (top) {
        EXPECT_EQ(b.min.y, float(m.dp(10)));
      } else {
        EXPECT_EQ(b.max.y, float(m.dp(400) - m.dp(72)));
      }
      EXPECT_FLOAT_EQ(border[0].radii.tl, float(m.dp(8)));
      // Padding 4 + inset 6 on each side of the text.
      // The text at 14/16 of the theme's size.
      int runs = 0;
      for (const gui::Op& op : f.ops().ops())
        if (op.kind == gui::OpKind::Glyphs) {
          EXPECT_FLOAT_EQ(op.f, m.spf(14));
          ++runs;
        }
      EXPECT_EQ(runs, 1);
      auto text = ofKind(f.inspect(), gui::DrawKind::Text);
      ASSERT_EQ(text.size(), 1u);
      EXPECT_GE(text[0].bounds.min.x, b.min.x + float(m.dp(10)) - 1);
    }
  }
}

// Elements of a fixed height that record the width they were offered.
struct Rows {
  int h;
  std::vector<int> offered;
  gui::Dimensions operator()(gui::Context& c, int) {
    offered.push_back(c.constraints.max.w);
    gui::fillRect(c.ops, gui::RectF({0, 0}, {float(c.constraints.max.w), float(h)}), Color::rgb(0x808080));
    return {{c.constraints.max.w, h}};
  }
};

std::vector<gui::DrawRecord> indicators(const std::vector<gui::DrawRecord>& recs, Color fg) {
  std::vector<gui::DrawRecord> out;
  for (auto& r : recs)
    if (r.kind == gui::DrawKind::RRect && r.color.r == fg.r && r.color.g == fg.g && r.color.b == fg.b) out.push_back(r);
  return out;
}

TEST(VyrList, PlainWhileItFitsScrollbarBesideOnceItDoesNot) {
  gui::Theme th = themed();
  th.palette.fg = Color::rgb(0x102a43);
  for (float scale : {1.f, 1.6f}) {
    SCOPED_TRACE(scale);
    gui::Metric m{scale, scale};
    gui::test::Frame f({300, 200}, m);
    const int bar = m.dp(6) + 2 * m.dp(2);

    // Ten rows of 15 px fit in 200: never a scrollbar.
    gui::ListState fits;
    Rows few{15, {}};
    for (int i = 0; i < 3; ++i) {
      f.layout([&](gui::Context& c) { return vyrList(th, fits, 10, few, c); });
      EXPECT_TRUE(indicators(f.inspect(), th.palette.fg).empty());
    }
    EXPECT_EQ(few.offered.back(), 300);

    // Forty rows do not: plain in the first frame, a bar from the second.
    gui::ListState longer;
    Rows many{15, {}};
    f.layout([&](gui::Context& c) { return vyrList(th, longer, 40, many, c); });
    EXPECT_TRUE(indicators(f.inspect(), th.palette.fg).empty());
    EXPECT_EQ(many.offered.back(), 300);
    many.offered.clear();
    f.layout([&](gui::Context& c) { return vyrList(th, longer, 40, many, c); });
    auto ind = indicators(f.inspect(), th.palette.fg);
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0].color.a, 150);
    EXPECT_EQ(ind[0].bounds.width(), float(m.dp(6)));
    EXPECT_EQ(ind[0].bounds.max.x, float(300 - m.dp(2)));
    EXPECT_FLOAT_EQ(ind[0].radii.tl, float(m.dp(3)));
    EXPECT_GE(ind[0].bounds.height(), float(m.dp(th.fingerSizeDp)));
    // The elements give the bar its own room.
    for (int w : many.offered) EXPECT_EQ(w, 300 - bar);

    // Hovering the bar darkens it.
    f.move({float(300 - bar / 2), 10});
    f.layout([&](gui::Context& c) { return vyrList(th, longer, 40, many, c); });
    f.layout([&](gui::Context& c) { return vyrList(th, longer, 40, many, c); });
    ind = indicators(f.inspect(), th.palette.fg);
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0].color.a, 200);

    // Scrolled away from the top, it keeps the bar.
    f.scroll({100, 100}, {0, 60});
    f.layout([&](gui::Context& c) { return vyrList(th, longer, 40, many, c); });
    EXPECT_GT(longer.pos.first, 0);
    EXPECT_EQ(indicators(f.inspect(), th.palette.fg).size(), 1u);
  }
}

}  // namespace
}  // namespace vyrkit
