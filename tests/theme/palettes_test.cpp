/*
 * Checks how a mode turns into colours: the viewer and Home palettes, the lightening of a colour,
 * and the chrome that borrows the dark table while its content is drawn. The current palette is
 * set by one call and read by another, and it belongs to the calling thread, so each test sets a
 * mode before it reads. FollowSystem goes through the process's store, which the test environment
 * sets up with a fake probe before the first test runs.
 */
#include "theme/palettes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gui/layout.hpp"
#include "theme/store.hpp"

namespace theme {
namespace {

// The desktop setting the process's store reads, set by the tests.
class FakeProbe : public SystemProbe {
 public:
  // Reports the setting as readable each time, so only the dark flag varies. The flag is atomic
  // because the store may probe from a thread other than the test's.
  ProbeResult probe() override { return {dark.load(), true}; }
  std::atomic<bool> dark{true};
};
// Shared between the store's options and the tests, which change the desktop setting through this
// pointer after the store has been configured.
std::shared_ptr<FakeProbe> gProbe = std::make_shared<FakeProbe>();

class PaletteEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    Store::Options o;
    o.probe = gProbe;
    // The folder does not exist, so a Set in these tests cannot touch a real theme file; the store
    // keeps the chosen mode in memory when the write fails.
    o.path = [] { return std::string("/nonexistent-vyr-folder/theme.json"); };
    ASSERT_TRUE(configureGlobal(o));
  }
};
// Registers during static initialisation, before the tests are run. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
const auto* env = ::testing::AddGlobalTestEnvironment(new PaletteEnv);

constexpr Color hex(uint32_t v) { return Color::rgb(v); }

TEST(Palettes, TablesAndViewerThemeForEachMode) {
  EXPECT_EQ(kDarkTable[0], hex(0x0b2238));
  EXPECT_EQ(kDarkTable[17], hex(0xb91c1c));
  EXPECT_EQ(kLightTable[3], hex(0x102a43));
  EXPECT_EQ(kLightTable[14], hex(0xc97f09));
  for (auto& t : {kDarkTable, kLightTable})
    for (Color c : t) EXPECT_EQ(c.a, 255);

  struct Case {
    Mode mode;
    // A value outside the enum, such as Mode(8), gets the light table, although its label is that
    // of mode 0. The palette still records the mode exactly as it was given.
    const PaletteTable* want;
  } cases[] = {{Nightshine, &kDarkTable}, {Sunshine, &kLightTable}, {Sunrise, &kLightTable}, {Mode(8), &kLightTable}};
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    setViewerTheme(c.mode);
    EXPECT_EQ(viewerPalette().table(), *c.want);
    EXPECT_EQ(viewerPalette().mode, c.mode);
  }
  ViewerPalette p = viewerPaletteOf(kLightTable);
  EXPECT_EQ(p.surface, hex(0xffffff));
  EXPECT_EQ(p.accentStrong, hex(0x0b6f9f));
  EXPECT_EQ(p.dangerDeep, hex(0xb91c1c));
}

TEST(Palettes, LiftSaturatesAndKeepsAlpha) {
  // Each channel is raised on its own and stops at 255: 0xF0 is 240, and 240 + 20 would be 260.
  EXPECT_EQ(lift(hex(0xF0F0F0), 20), hex(0xFFFFFF));
  EXPECT_EQ(lift(hex(0x102D48), 20), hex(0x24415C));
  // Red goes from 10 to 34, green stops at 255 instead of 274, blue goes from 0 to 24, and the
  // alpha of 7 is left alone.
  EXPECT_EQ(lift(Color{10, 250, 0, 7}, 24), (Color{34, 255, 24, 7}));
  EXPECT_EQ(mapVYR(true, hex(1), hex(2)), hex(1));
  EXPECT_EQ(mapVYR(false, 1, 2), 2);
}

TEST(Palettes, HomePaletteForEachMode) {
  setVYRHomeTheme(Nightshine);
  HomePalette night = homePalette();
  EXPECT_EQ(night.homeBg, hex(0x0B2238));
  // The same value as lift(0x102D48, 20) in the test above.
  EXPECT_EQ(night.homeRaised, hex(0x24415C));
  EXPECT_EQ(night.homeHoverInk, hex(0xE8E9EE));
  EXPECT_EQ(night.homeRaisedLine, hex(0x3C607B));
  EXPECT_EQ(night.homeGold, vyrGold);
  EXPECT_EQ(night.chromeGold, vyrGold);
  EXPECT_EQ(night.chromeOk, hex(0x22C55E));
  // Setting the Home theme sets the viewer's palette as well, so one call keeps both in step.
  EXPECT_EQ(viewerPalette().table(), kDarkTable);

  setVYRHomeTheme(Sunshine);
  HomePalette sun = homePalette();
  EXPECT_EQ(sun.homeBg, hex(0xF4F7FA));
  EXPECT_EQ(sun.homeField, hex(0xFFFFFF));
  EXPECT_EQ(sun.homeRaised, hex(0xE8F5FB));
  EXPECT_EQ(sun.homeHoverInk, hex(0x1096D7));
  EXPECT_EQ(sun.homeRaisedLine, hex(0xB9DDEE));
  EXPECT_EQ(sun.chromeChip, hex(0xFFFFFF));
  EXPECT_EQ(sun.homeGold, vyrGoldDeep);
  EXPECT_EQ(sun.chromeGold, vyrGoldDeep);

  // Sunrise: light Home page, dark rail and popovers, gold on the rail and
  // deep gold on the surfaces.
  setVYRHomeTheme(Sunrise);
  HomePalette rise = homePalette();
  EXPECT_EQ(rise.homeBg, hex(0xF4F7FA));
  EXPECT_EQ(rise.homeSurface, hex(0xFFFFFF));
  EXPECT_EQ(rise.homeRaised, hex(0xE8F5FB));
  EXPECT_EQ(rise.chromeBg, hex(0x0B2238));
  EXPECT_EQ(rise.chromeSurface, hex(0x102D48));
  EXPECT_EQ(rise.chromeChip, hex(0x183B57));
  EXPECT_EQ(rise.homeGold, vyrGoldDeep);
  EXPECT_EQ(rise.chromeGold, vyrGold);
  EXPECT_EQ(viewerPalette().table(), kLightTable);
  // Sunshine and Sunrise share the light table, so the recorded mode is what tells them apart when
  // chrome decides whether to swap.
  EXPECT_EQ(viewerPalette().mode, Sunrise);

  // Following a dark desktop is exactly Nightshine, lifted hovers included;
  // a light desktop exactly Sunshine.
  gProbe->dark = true;
  // The probe's flag is set before this, because the first resolution reads the desktop at once
  // and later ones reuse that result until the poll runs again.
  global().Set(FollowSystem);
  ASSERT_EQ(Resolve(FollowSystem), Nightshine);
  setVYRHomeTheme(FollowSystem);
  EXPECT_EQ(homePalette(), night);
  EXPECT_EQ(viewerPalette().table(), kDarkTable);
}

// A distinctive size that fits the constraints, used to show that chrome hands back the dimensions
// its content returned.
gui::Dimensions drawSized(gui::Context&) { return {{7, 9}, 0}; }

TEST(Palettes, ChromeSwapsOnlyInSunriseAndAlwaysRestores) {
  gui::Ops ops;
  gui::Context ctx(ops, gui::Constraints::loose({100, 100}), {}, {});
  for (Mode m : {Nightshine, Sunshine}) {
    setViewerTheme(m);
    gui::Theme th;
    applyViewerPalette(th, viewerPalette());
    ViewerPalette before = viewerPalette();
    gui::Palette thBefore = th.palette;
    int calls = 0;
    auto d = chrome(th, ctx, [&](gui::Context& c) {
      ++calls;
      EXPECT_EQ(viewerPalette(), before);
      EXPECT_EQ(th.palette.bg, thBefore.bg);
      return drawSized(c);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(d.size, (gui::Size{7, 9}));
  }

  setViewerTheme(Sunrise);
  gui::Theme th;
  applyViewerPalette(th, viewerPalette());
  // No palette here yields this colour, so a restore that recomputed the theme from the viewer
  // palette instead of putting back the saved one would be caught.
  th.palette.contrastFg = hex(0x123456);  // restored exactly, whatever it was
  ViewerPalette before = viewerPalette();
  gui::Palette thBefore = th.palette;
  auto d = chrome(th, ctx, [&](gui::Context& c) {
    EXPECT_EQ(viewerPalette().table(), kDarkTable);
    // Only the table is swapped; the mode stays Sunrise while the content draws.
    EXPECT_EQ(viewerPalette().mode, Sunrise);
    EXPECT_EQ(th.palette.bg, hex(0x102d48));
    EXPECT_EQ(th.palette.fg, hex(0xe8e9ee));
    EXPECT_EQ(th.palette.contrastBg, hex(0x0b6f9f));
    EXPECT_EQ(th.palette.contrastFg, hex(0xffffff));
    return drawSized(c);
  });
  EXPECT_EQ(d.size, (gui::Size{7, 9}));
  EXPECT_EQ(viewerPalette(), before);
  EXPECT_EQ(th.palette.bg, thBefore.bg);
  EXPECT_EQ(th.palette.contrastFg, hex(0x123456));

  // Content that fails still leaves everything as it was.
  EXPECT_THROW(chrome(th, ctx, [&](gui::Context&) -> gui::Dimensions { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The exception passes through chrome to the caller, so the restore has to happen during
  // unwinding and not just after a normal return.
  EXPECT_EQ(viewerPalette(), before);
  EXPECT_EQ(th.palette.fg, thBefore.fg);
  EXPECT_EQ(th.palette.contrastFg, hex(0x123456));
}

TEST(Palettes, TwoWindowsNeverSeeEachOthersColours) {
  // One window in Sunrise swapping its chrome in and out every frame, the
  // other in Nightshine applying its mode every frame; each must only ever
  // see its own colours (and, under the thread sanitizer, no race).
  std::atomic<bool> stop{false};
  // The threads count mismatches instead of asserting, and the totals are read after both joins,
  // when they are final.
  std::atomic<int> wrongA{0}, wrongB{0};
  std::thread a([&] {
    gui::Ops ops;
    gui::Context ctx(ops, gui::Constraints::loose({10, 10}), {}, {});
    gui::Theme th;
    // Set once, outside the loop: if the other thread's repeated Nightshine reached this one,
    // nothing here would cover it up.
    setVYRHomeTheme(Sunrise);
    for (int i = 0; i < 3000 && !stop; ++i) {
      // From the second pass on, this also checks that the previous chrome call put the light
      // table back.
      if (viewerPalette().table() != kLightTable) ++wrongA;
      chrome(th, ctx, [&](gui::Context& c) {
        if (viewerPalette().table() != kDarkTable) ++wrongA;
        if (th.palette.bg != kDarkTable[1]) ++wrongA;
        return drawSized(c);
      });
      if (homePalette().chromeBg != kDarkTable[0] || homePalette().homeBg != kLightTable[0]) ++wrongA;
    }
  });
  std::thread b([&] {
    for (int i = 0; i < 3000 && !stop; ++i) {
      setVYRHomeTheme(Nightshine);
      if (viewerPalette().table() != kDarkTable) ++wrongB;
      if (homePalette().homeBg != kDarkTable[0]) ++wrongB;
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(wrongA.load(), 0);
  EXPECT_EQ(wrongB.load(), 0);
}

}  // namespace
}  // namespace theme
