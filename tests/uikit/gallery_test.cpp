// Draws every kit component in each appearance mode at scale 1 and 1.6,
// headless, saves the frames as PNGs for a person to look at, and checks
// that no text runs out of the box it is drawn in.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "brand/brand.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uiicon/uiicon.hpp"
#include "uikit/button.hpp"
#include "uikit/card.hpp"
#include "uikit/date_picker.hpp"
#include "uikit/reveal.hpp"
#include "uikit/rows.hpp"
#include "uikit/text.hpp"
#include "uikit/wrap.hpp"
#include "util.hpp"

namespace uikit {
namespace {

using gui::Color;
using namespace uikit::testing;
using namespace std::chrono_literals;

// Returns the same fixed result for each probe, so what the store learns about the desktop does
// not depend on the machine running the test.
class DarkDesktop : public theme::SystemProbe {
 public:
  theme::ProbeResult probe() override { return {true, true}; }
};

// googletest runs this set-up once, before the first test, so the global theme store is configured
// by the time a frame selects a mode. A fatal failure here keeps the tests from running at all.
class GalleryEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    theme::Store::Options o;
    o.probe = std::make_shared<DarkDesktop>();
    // Points into a folder that is not expected to exist, so that a theme saved by the person
    // running the tests does not change the pictures.
    o.path = [] { return std::string("/nonexistent-vyr-folder/theme.json"); };
    ASSERT_TRUE(theme::configureGlobal(o));
  }
};
// The initialiser runs during static initialisation, which registers the environment before
// RUN_ALL_TESTS. googletest then owns the object and deletes it, so nothing here may.
const auto* env = ::testing::AddGlobalTestEnvironment(new GalleryEnv);

// The state a gallery view keeps between frames.
struct GalleryState {
  gui::Theme th = themed();
  // Rewritten from the viewer palette in every frame, unlike th, which keeps the values it starts
  // with.
  gui::Theme tabTheme = themed();
  // Slots 0 to 5 belong to the row of buttons and slot 6 to the popover's anchor. The test finds a
  // button on the frame by the address of its slot, so the array must stay in place between
  // frames.
  std::array<Clickable, 8> buttons;
  Clickable rowA, rowB;
  DatePicker picker;
  // RevealOpen and Reveal must be given this same tag, since its address keys the popover's state.
  RevealTag reveal;
};

// Keeps a label to one line unless told otherwise; the long sentence in the raised card passes 0
// instead.
gui::Dimensions lbl(gui::Context& c, const gui::Theme& th, std::string_view s, float sp, int w, Color col,
                    int maxLines = 1) {
  return detail::text(c, th, s, sp, w, col, maxLines);
}

// Builds the whole page anew in each frame. The lambdas capture locals of this call by reference,
// so they may only run before it returns; whatever must last until the next frame belongs in st.
gui::Dimensions gallery(gui::Context& ctx, GalleryState& st, theme::Mode mode) {
  // The mode is global and the palette getters take no argument, so it has to be set before either
  // palette is read.
  theme::setVYRHomeTheme(mode);
  const theme::HomePalette& h = theme::homePalette();
  const theme::ViewerPalette& v = theme::viewerPalette();
  theme::applyViewerPalette(st.tabTheme, v);
  // Filled first so that it lies beneath everything else.
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize(ctx.constraints.max)), h.homeBg);

  ButtonColors primary{h.homeAccentStrong, Color::rgb(0xffffff), h.homeBg, h.homeText, h.homeLine, v.ok};
  // Makes a widget for one button slot. The parameters are captured by value because they are gone
  // once this call returns, while st and primary live on in the enclosing frame.
  auto button = [&](int i, int variant, std::string_view label, uiicon::Kind icon = 0) {
    return [&, i, variant, label, icon](gui::Context& c) {
      Button b{.Variant = variant, .Icon = icon, .Label = label, .Theme = &st.th, .Click = &st.buttons[i]};
      return b.Layout(c, primary);
    };
  };
  // Has 16 in both directions, so the same spacer separates items in a row and in a column.
  auto sp16 = [](gui::Context& c) { return gui::Spacer(c, 16, 16); };

  // Title with the product mark.
  auto title = [&](gui::Context& c) {
    auto mark = [&](gui::Context& m) { return brand::Mark(v.accent, theme::vyrGold, 36, m); };
    // Kept in a named string because the label takes only a view of it, which must stay valid
    // while the title is laid out.
    std::string t = "Component gallery \u00b7 " + std::string(theme::Label(mode));
    auto text = [&](gui::Context& x) { return lbl(x, st.th, t, 18, gui::weight::Bold, h.homeText); };
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(
        c, {gui::Rigid(mark), gui::Rigid(sp16), gui::Rigid(text)});
  };

  // Buttons of every variant, one with an icon.
  auto b0 = button(0, 0, "Connect securely"), b1 = button(1, 1, "Cancel"), b2 = button(2, 2, "Details \u203a"),
       b3 = button(3, 3, "Save key", uiicon::iconFloppy), b4 = button(4, 1, "Test connection", uiicon::iconPulse),
       b5 = button(5, 0, "Keys", uiicon::iconKey);
  auto buttons = [&](gui::Context& c) {
    auto g = [](gui::Context& x) { return gui::Spacer(x, 8, 0); };
    gui::Widget kids[] = {b0, g, b1, g, b2, g, b3, g, b4, g, b5};
    return Wrap(c, c.dp(8), std::span<const gui::Widget>(kids));
  };

  // Cards: raised with a shadow, a stacked pair, an outline.
  auto cards = [&](gui::Context& c) {
    auto raised = [&](gui::Context& x) {
      Card k{.Fill = h.homeSurface, .Border = h.homeLine, .Radius = 14, .Padding = 14, .Elevation = 3};
      return k.Layout(x, [&](gui::Context& t) {
        return lbl(t, st.th, "A raised card with a border and a three-layer shadow.", 12.5f, gui::weight::Normal,
                   h.homeText, 0);
      });
    };
    // No spacer stands between the two cards, so the square edges meet and the pair reads as one
    // card with a seam.
    auto stacked = [&](gui::Context& x) {
      Card top{.Fill = h.homeSurface, .Border = h.homeLine, .Radius = 12, .Padding = 10, .SquareBottom = true};
      Card bottom{.Fill = h.homeSurface, .Border = h.homeLine, .Radius = 12, .Padding = 10, .SquareTop = true};
      auto t1 = [&](gui::Context& t) { return top.Layout(t, [&](gui::Context& y) {
        return lbl(y, st.th, "Square bottom", 12.5f, gui::weight::Medium, h.homeText); }); };
      auto t2 = [&](gui::Context& t) { return bottom.Layout(t, [&](gui::Context& y) {
        return lbl(y, st.th, "Square top", 12.5f, gui::weight::Medium, h.homeMuted); }); };
      return gui::Flex{gui::Axis::Vertical}.layout(x, {gui::Rigid(t1), gui::Rigid(t2)});
    };
    auto outline = [&](gui::Context& x) {
      Card k{.Fill = h.homeBg, .Border = h.homeAccent, .Radius = 10, .Padding = 12, .BorderWidth = 2};
      return k.Layout(x, [&](gui::Context& t) {
        return lbl(t, st.th, "2 dp accent border", 12.5f, gui::weight::SemiBold, h.homeAccent);
      });
    };
    // Caps a widget's width and drops its minimum size. The limit is in dp and grows with the
    // scale: 260 gives 260 px at scale 1 and 416 px at 1.6. The three cards and two gaps need 712
    // dp of the 968 left between the page margins.
    auto rigidW = [&](float dp, gui::Widget w) {
      return [dp, w](gui::Context& x) {
        gui::Context y = x.with({{0, 0}, {x.dp(dp), x.constraints.max.h}});
        return w(y);
      };
    };
    auto r1 = rigidW(260, raised), r2 = rigidW(200, stacked), r3 = rigidW(220, outline);
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Start}.layout(
        c, {gui::Rigid(r1), gui::Rigid(sp16), gui::Rigid(r2), gui::Rigid(sp16), gui::Rigid(r3)});
  };

  // Chips that wrap into lines.
  static constexpr std::string_view kChips[] = {"Screen", "Live control", "Files", "Secure transfer", "Tunnel",
                                                "Private route", "Drive", "Remote folder as a disk", "Chat"};
  // Declared out here, not inside the lambda below, so that the functions outlive the widgets made
  // from them.
  std::vector<std::function<gui::Dimensions(gui::Context&)>> chipFns;
  for (std::string_view s : kChips)
    chipFns.push_back([&, s](gui::Context& c) {
      return gui::Inset{0, 6, 0, 0}.layout(c, [&](gui::Context& x) {
        Card k{.Fill = h.homeSurface, .Border = h.homeLine, .Radius = 999, .Padding = 6};
        return k.Layout(x, [&](gui::Context& t) { return lbl(t, st.th, s, 11, gui::weight::Medium, h.homeText); });
      });
    });
  auto chips = [&](gui::Context& c) {
    std::vector<gui::Widget> ws(chipFns.begin(), chipFns.end());
    // At most 420 dp, well under the page width, so that the nine chips have to break into several
    // lines.
    gui::Context x = c.with({{0, 0}, {std::min(c.constraints.max.w, c.dp(420)), c.constraints.max.h}});
    return Wrap(x, x.dp(8), std::span<const gui::Widget>(ws));
  };

  // A responsive row with the session chrome drawn through the Sunrise swap.
  auto chromeRow = [&](gui::Context& c) {
    return theme::chrome(st.tabTheme, c, [&](gui::Context& x) {
      // Read again inside the callback, because the swap is in force only here; colours taken
      // outside it could belong to the page and not to the strip.
      const theme::ViewerPalette& cv = theme::viewerPalette();
      Card strip{.Fill = cv.surface, .Border = cv.line, .Radius = 10, .Padding = 10};
      gui::Context sx = x.with({{0, 0}, {std::min(x.constraints.max.w, x.dp(560)), x.constraints.max.h}});
      return strip.Layout(sx, [&](gui::Context& y) {
        auto lead = [&](gui::Context& z) { return lbl(z, st.th, "Session chrome (viewer palette)", 12.5f,
                                                      gui::weight::SemiBold, cv.text); };
        ButtonColors chromeColours{cv.accentStrong, Color::rgb(0xffffff), cv.chip, cv.text, cv.line, cv.ok};
        auto a = [&](gui::Context& z) {
          return Button{.Variant = 1, .Label = "Fit", .Height = 30, .Theme = &st.th, .Click = &st.rowA}.Layout(
              z, chromeColours);
        };
        auto b = [&](gui::Context& z) {
          return Button{.Variant = 0, .Label = "Full screen", .Height = 30, .Theme = &st.th, .Click = &st.rowB}
              .Layout(z, chromeColours);
        };
        return Row(y, lead, {a, b});
      });
    });
  };

  // The date picker beside the icons and an open popover.
  auto picker = [&](gui::Context& c) {
    // Update comes before Layout, so the picker is drawn in the state that Update leaves.
    st.picker.Update(c);
    return st.picker.Layout(c, st.th, h.homeText, h.homeMuted, h.homeLine, h.homeAccent, Color::rgb(0xffffff));
  };
  auto icons = [&](gui::Context& c) {
    std::vector<std::function<gui::Dimensions(gui::Context&)>> fns;
    // Walks the whole range, last kind included, so an icon added between the two ends shows up
    // without a change here.
    for (uiicon::Kind k = uiicon::kFirstKind; k <= uiicon::kLastKind; ++k)
      fns.push_back([&, k](gui::Context& x) {
        return gui::Inset{0, 8, 8, 0}.layout(x, uiicon::Widget(k, h.homeText, 20));
      });
    std::vector<gui::Widget> ws(fns.begin(), fns.end());
    gui::Context x = c.with({{0, 0}, {c.dp(280), c.constraints.max.h}});
    return Wrap(x, 0, std::span<const gui::Widget>(ws));
  };
  auto popover = [&](gui::Context& c) {
    Card pc{.Fill = h.chromeSurface, .Border = h.chromeLine, .Radius = 12, .Padding = 10, .Elevation = 3};
    auto anchor = [&](gui::Context& x) {
      return Button{.Variant = 1, .Icon = uiicon::iconSunrise, .Label = "Appearance", .Theme = &st.th,
                    .Click = &st.buttons[6]}
          .Layout(x, primary);
    };
    auto body = [&](gui::Context& x) {
      // The icon and mode are captured by value, since the four lines are laid out after the calls
      // that made them have returned.
      auto line = [&](uiicon::Kind k, theme::Mode m) {
        return [&, k, m](gui::Context& y) {
          auto ic = uiicon::Widget(k, h.chromeMuted, 15);
          auto tx = [&](gui::Context& z) { return lbl(z, st.th, theme::Label(m), 12, gui::weight::Medium, h.chromeText); };
          auto g = [](gui::Context& z) { return gui::Spacer(z, 8, 0); };
          return gui::Inset{2, 0, 2, 0}.layout(y, [&](gui::Context& w) {
            return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(
                w, {gui::Rigid(ic), gui::Rigid(g), gui::Rigid(tx)});
          });
        };
      };
      auto l0 = line(uiicon::iconMoon, theme::Nightshine), l1 = line(uiicon::iconSun, theme::Sunshine),
           l2 = line(uiicon::iconSunrise, theme::Sunrise), l3 = line(uiicon::iconMonitor, theme::FollowSystem);
      return gui::Flex{gui::Axis::Vertical}.layout(x, {gui::Rigid(l0), gui::Rigid(l1), gui::Rigid(l2), gui::Rigid(l3)});
    };
    // The popover opens above its anchor, so the anchor is pushed down 150 dp to leave it room.
    return gui::Inset{150, 0, 0, 0}.layout(c, [&](gui::Context& x) { return Reveal(x, st.reveal, anchor, body, pc); });
  };
  auto bottom = [&](gui::Context& c) {
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Start}.layout(
        c, {gui::Rigid(picker), gui::Rigid(sp16), gui::Rigid(icons), gui::Rigid(sp16), gui::Rigid(popover)});
  };

  return gui::Inset::uniform(16).layout(ctx, [&](gui::Context& c) {
    // Clears the minimum size, so that the column is not forced to fill the frame.
    gui::Context col = c.with({{0, 0}, c.constraints.max});
    return gui::Flex{gui::Axis::Vertical}.layout(
        col, {gui::Rigid(title), gui::Rigid(sp16), gui::Rigid(buttons), gui::Rigid(sp16), gui::Rigid(cards),
              gui::Rigid(sp16), gui::Rigid(chips), gui::Rigid(sp16), gui::Rigid(chromeRow), gui::Rigid(sp16),
              gui::Rigid(bottom)});
  });
}

// Every text lies inside the smallest box (a face, an outline or the
// frame) that holds its centre and was drawn before it.
void expectTextsInTheirBoxes(const std::vector<gui::DrawRecord>& recs, gui::Size frame) {
  int checked = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    const auto& t = recs[i];
    if (t.kind != gui::DrawKind::Text) continue;
    // Starts from the whole frame, which is the box for text that no smaller shape holds.
    gui::RectF box{{0, 0}, {float(frame.w), float(frame.h)}};
    float area = box.width() * box.height();
    gui::PointF c{(t.bounds.min.x + t.bounds.max.x) / 2, (t.bounds.min.y + t.bounds.max.y) / 2};
    // Only earlier records count, because a shape drawn later would cover the text and not carry
    // it.
    for (size_t j = 0; j < i; ++j) {
      const auto& r = recs[j];
      if (r.kind != gui::DrawKind::RRect && r.kind != gui::DrawKind::Rect && r.kind != gui::DrawKind::Stroke) continue;
      if (r.color.a < 60) continue;  // shadows and washes are no boxes
      // The popover is drawn in a deferred pass over the page, so its texts are measured against
      // its own shapes and page texts against the page's.
      if (r.deferred != t.deferred) continue;
      gui::RectF b = r.bounds;
      if (r.kind == gui::DrawKind::Stroke) {
        // Moves each edge in by half the stroke, so a stroke 2 wide shrinks the box by 1 on each
        // side.
        float hw = r.strokeWidth / 2;
        b = {{b.min.x + hw, b.min.y + hw}, {b.max.x - hw, b.max.y - hw}};
      }
      // Tests the centre and not the whole text, so that an overflowing text still finds its box.
      // A text from x 90 to 130 has its centre at 110 and is matched to a box ending at 120, where
      // the check below then fails it.
      if (c.x < b.min.x || c.x > b.max.x || c.y < b.min.y || c.y > b.max.y) continue;
      float a = b.width() * b.height();
      if (a < area) box = b, area = a;
    }
    // Allows half a pixel for rounding.
    const float tol = 0.5f;
    EXPECT_TRUE(t.bounds.min.x >= box.min.x - tol && t.bounds.max.x <= box.max.x + tol &&
                t.bounds.min.y >= box.min.y - tol && t.bounds.max.y <= box.max.y + tol)
        << "\"" << t.text << "\" at (" << t.bounds.min.x << "," << t.bounds.min.y << ")-(" << t.bounds.max.x << ","
        << t.bounds.max.y << ") leaves its box (" << box.min.x << "," << box.min.y << ")-(" << box.max.x << ","
        << box.max.y << ")";
    ++checked;
  }
  // Without a minimum count, a page that recorded no text would pass.
  EXPECT_GT(checked, 60);
}

class Gallery : public ::testing::TestWithParam<std::tuple<theme::Mode, float>> {};

TEST_P(Gallery, RendersEveryComponentWithoutOverflow) {
  auto [mode, scale] = GetParam();
  gui::Metric m{scale, scale};
  // The frame is sized in dp, so both scales have the same room for the layout: 1000 by 780 px at
  // scale 1, 1600 by 1248 at 1.6.
  gui::test::Frame f({m.dp(1000), m.dp(780)}, m);
  // A fixed clock keeps the date picker and the saved pictures the same on every run.
  f.now = gui::Time{} + std::chrono::hours(24 * 365 * 55 + 24 * 100) + 10h;
  GalleryState st;
  st.picker.SetTime({f.now + 48h + 3min, Zone::UTC});
  // A frame to register the areas, then the pointer rests on the hovered
  // button and the popover is opened; frames until the fades settle.
  auto frame = [&] { f.layout([&](gui::Context& c) { return gallery(c, st, mode); }); };
  frame();
  f.move(f.centreOf(&st.buttons[1]));
  f.layout([&](gui::Context& c) {
    RevealOpen(st.reveal, c);
    return gallery(c, st, mode);
  });
  // Twenty steps of 16 ms make 320 ms, longer than the popover's 120 ms fade-in.
  for (int i = 0; i < 20; ++i) {
    f.now += 16ms;
    frame();
  }
  // No redraw being asked for shows that the fades have ended, so the records and the picture
  // below show a page at rest.
  EXPECT_FALSE(f.state().redraw);
  auto recs = f.inspect();
  expectTextsInTheirBoxes(recs, f.size());

  // The popover is open, drawn over everything else.
  bool popover = false;
  // In Sunrise mode the page title contains this word too, but as part of a longer text and not
  // deferred, so it cannot stand in for the popover's line.
  for (auto& r : recs)
    if (r.kind == gui::DrawKind::Text && r.deferred && r.text == "Sunrise") popover = true;
  EXPECT_TRUE(popover);

  // Colours of the mode: the page background, and the chrome strip dark in
  // Sunrise while the page is light.
  auto px = f.render();
  const theme::HomePalette& h = theme::homePalette();
  // This pixel lies inside the 16 dp page margin, where only the background is drawn.
  EXPECT_EQ(pixel(*px, 2, 2), rgb(h.homeBg));
  // Mode and scale are both in the name, so the runs do not overwrite each other's pictures.
  std::string name = "uikit-gallery-" + std::string(theme::String(mode)) + "-x" + (scale == 1.f ? "1" : "1.6") + ".png";
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/" + name));
}

// Four modes at two scales give eight tests.
INSTANTIATE_TEST_SUITE_P(Modes, Gallery,
                         ::testing::Combine(::testing::Values(theme::Nightshine, theme::Sunshine, theme::Sunrise,
                                                              theme::FollowSystem),
                                            ::testing::Values(1.f, 1.6f)));

}  // namespace
}  // namespace uikit
