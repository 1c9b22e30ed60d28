// The grant editor widget kit in headless frames: the colour blend, the
// level cards, the capability switches and their folder row, the lifespan
// chooser with its stepper and date picker, chips and small buttons.
#include "grantui/grantui.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "brand/brand.hpp"
#include "gui/layout.hpp"
#include "gui/headless.hpp"
#include "uiicon/uiicon.hpp"
#include "uitext/uitext.hpp"

namespace {

using namespace grantui;
using gui::Color;

// The colour checks compare pixels for exact equality, so Line, Accent, Warn and Err are pure,
// distinct colours that can each be told from the rest. Panel and OnAccent are both white, so a
// white pixel does not say which of the two painted it.
Style testStyle() {
  return Style{.Ink = Color::rgb(0x101010),
               .Muted = Color::rgb(0x707070),
               .Line = Color::rgb(0x00FF00),
               .Panel = Color::rgb(0xFFFFFF),
               .Soft = Color::rgb(0xEEEEEE),
               .Accent = Color::rgb(0x0000FF),
               .OnAccent = Color::rgb(0xFFFFFF),
               .Warn = Color::rgb(0xFF8800),
               .Err = Color::rgb(0xFF0000)};
}

// One theme, one headless frame and one style shared by the steps of a test. Each draw lays out a
// new frame, and px, shows and fr.rectOf then answer for that latest layout, so draw has to come
// first. Tests may replace st between draws.
struct kitRig {
  gui::Theme th;
  gui::test::Frame fr{{900, 400}};
  Style st = testStyle();
  kitRig() { brand::ApplyTypography(th); }
  template <class F>
  gui::Dimensions draw(F f, int width = 900) {
    // The minimum is zero so that the returned size is the widget's own, and a widget that draws
    // nothing can report 0 x 0. A smaller width narrows only the constraint; the frame itself
    // stays 900 wide.
    return fr.layout(gui::Constraints{{0, 0}, {width, 400}}, [&](gui::Context& c) { return f(c); });
  }
  std::shared_ptr<gui::Pixels> px() { return fr.render(st.Panel); }
  // Matches a substring within one drawn text, so words split over two texts are not found, and "3
  // days" would also be found in "13 days".
  bool shows(std::string_view s) {
    auto t = fr.texts();
    return std::any_of(t.begin(), t.end(), [&](const std::string& x) { return x.find(s) != std::string::npos; });
  }
};

// The weight t belongs to the first colour: 0 gives b and 1 gives a. In the first row 255 * 0.14 =
// 35.7 must become 35, where rounding would give 36. The input alphas, even 0 or 10 and 20, have
// no effect on the result's 255.
TEST(GrantKit, BlendTruncatesAndIsAlwaysOpaque) {
  struct Case {
    Color a, b;
    float t;
    Color want;
  } cases[] = {
      {Color{255, 0, 0, 255}, Color{0, 0, 0, 255}, 0.14f, Color{35, 0, 0, 255}},
      {Color{0, 0, 0, 0}, Color{0, 0, 0, 0}, 0.5f, Color{0, 0, 0, 255}},
      {Color{200, 100, 50, 10}, Color{100, 200, 250, 20}, 0.5f, Color{150, 150, 150, 255}},
      {Color{10, 20, 30, 255}, Color{250, 240, 230, 255}, 0.0f, Color{250, 240, 230, 255}},
      {Color{10, 20, 30, 255}, Color{250, 240, 230, 255}, 1.0f, Color{10, 20, 30, 255}},
      // 255 + (0 - 255) * 0.13 = 221.85: truncated toward zero.
      {Color{0, 0, 0, 255}, Color{255, 255, 255, 255}, 0.13f, Color{221, 221, 221, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(blend(c.a, c.b, c.t), c.want);
}

TEST(GrantKit, StepperCountsAndButtonsOfEachKind) {
  // The language is not part of the rig, so a test that compares the kit's own words picks English
  // itself instead of relying on what ran before it.
  uitext::Set("en");
  EXPECT_EQ(daysText(1), "1 day");
  // Only 1 takes the singular; zero and negative counts take the plural, and the minus sign is
  // kept.
  EXPECT_EQ(daysText(0), "0 days");
  EXPECT_EQ(daysText(2), "2 days");
  EXPECT_EQ(daysText(-3), "-3 days");

  const Style s = testStyle();
  auto danger = s.actionInks(ActionDanger, false);
  // With the test style, red over white at 0.13 gives (255, 221, 221), and the border at 0.32
  // gives (255, 173, 173), since 255 - 81.6 = 173.4 is truncated.
  EXPECT_EQ(danger.fill, blend(s.Err, s.Panel, 0.13f));
  EXPECT_EQ(danger.border, blend(s.Err, s.Panel, 0.32f));
  EXPECT_EQ(danger.text, s.Err);
  // The second argument dims the button: fill and text move halfway to the panel, so blue over
  // white becomes (127, 127, 255).
  auto primary = s.actionInks(ActionPrimary, true);
  EXPECT_EQ(primary.fill, blend(s.Accent, s.Panel, 0.5f));
  EXPECT_EQ(primary.text, blend(s.OnAccent, s.Panel, 0.5f));
  EXPECT_EQ(primary.border, s.Accent) << "the border stays when dimmed";
  // A kind such as 7 still gets usable colours, the neutral soft fill with the ordinary line and
  // ink.
  auto plain = s.actionInks(7, false);
  EXPECT_EQ(plain.fill, s.Soft);
  EXPECT_EQ(plain.border, s.Line);
  EXPECT_EQ(plain.text, s.Ink);

  // Without a clickable an action draws nothing and takes no room.
  kitRig r;
  auto d = r.draw([&](gui::Context& c) { return r.st.Small(c, r.th, Action{"Remove", ActionDanger, nullptr, false}); });
  EXPECT_EQ(d.size, (gui::Size{0, 0}));
  gui::Clickable b;
  // The same action as before, now with a clickable; that pointer alone decides whether the button
  // exists.
  d = r.draw([&](gui::Context& c) { return r.st.Small(c, r.th, Action{"Remove", ActionDanger, &b, false}); });
  EXPECT_EQ(d.size.h, r.fr.metric.dp(28));
  EXPECT_TRUE(r.shows("Remove"));
  // A missing clickable drops only its own button, and the other one of the pair is still drawn.
  d = r.draw([&](gui::Context& c) { return r.st.Actions(c, r.th, Action{"Cancel", 0, &b}, Action{"Create", 2, nullptr}); });
  EXPECT_TRUE(r.shows("Cancel"));
  EXPECT_FALSE(r.shows("Create"));
}

TEST(GrantKit, LevelCardsShowTheSelectionOnly) {
  kitRig r;
  const std::vector<Level> levels = {{"View", "See only"}, {"Control", "Mouse and keys"}, {"Full", "Everything"},
                                     {"Extra", "A fourth"}};
  // Two clickables for four levels: the button list may be shorter than the levels, and the cards
  // beyond its end are still laid out.
  gui::Clickable b0, b1;
  std::vector<gui::Clickable*> btns = {&b0, &b1};
  // Counts the pixels of the whole frame that are exactly Accent. This measures the selection
  // because the cards paint no Accent when nothing is selected, as the zero counts below require.
  auto accentCount = [&](int selected) {
    r.draw([&](gui::Context& c) { return r.st.Levels(c, r.th, levels, selected, btns); });
    auto px = r.px();
    int n = 0;
    for (int y = 0; y < px->height(); ++y)
      for (int x = 0; x < px->width(); ++x) n += px->at(x, y) == r.st.Accent ? 1 : 0;
    return n;
  };
  EXPECT_EQ(accentCount(-1), 0);
  // The valid indexes are 0 to 3, so 4 is one past the end and must select nothing, just like -1.
  EXPECT_EQ(accentCount(4), 0);
  EXPECT_GT(accentCount(1), 100);
  // Cards with a clickable take clicks; the others do not.
  EXPECT_TRUE(r.fr.rectOf(&b0));
  EXPECT_TRUE(r.fr.rectOf(&b1));
  // The four cards share the width: the first starts at 0, the row is full.
  const auto card0 = *r.fr.rectOf(&b0), card1 = *r.fr.rectOf(&b1);
  EXPECT_EQ(int(card0.min.x), 0);
  // The gap may be off by one pixel, because dividing the row among the cards can leave fractions
  // to round.
  EXPECT_NEAR(card1.min.x - card0.max.x, r.fr.metric.dp(8), 1);
}

TEST(GrantKit, SwitchesFolderSuffixRowAndCellWidths) {
  uitext::Set("en");
  kitRig r;
  gui::Clickable s0, s1, all, pick;
  std::vector<gui::Clickable*> btns = {&s0, &s1};
  // An empty Path means no restriction, which gives the "all files" suffix and the invitation to
  // choose a folder.
  Folder folder{.Pick = true, .Path = "", .Label = "", .Busy = false, .AllBtn = &all, .PickBtn = &pick};
  std::vector<Cap> caps = {{"files", "Files", true, false}, {"input", "Control", false, true}};
  r.draw([&](gui::Context& c) { return r.st.FineTune(c, r.th, caps, btns, folder, "A note", "Custom"); });
  EXPECT_TRUE(r.shows("all files"));
  EXPECT_TRUE(r.shows("Everywhere on this machine"));
  EXPECT_TRUE(r.shows("Choose folder…"));
  EXPECT_TRUE(r.shows("FINE-TUNE"));
  EXPECT_TRUE(r.shows("Custom"));
  EXPECT_TRUE(r.shows("A note"));
  // Three cells a line from about 474 dp: each a third less 8 dp.
  EXPECT_EQ(int(r.fr.rectOf(&s0)->width()), 900 / 3 - r.fr.metric.dp(8));
  EXPECT_EQ(r.fr.rectOf(&s0)->min.y, r.fr.rectOf(&s1)->min.y) << "side by side";
  // Narrow: one cell a line at full width.
  r.draw([&](gui::Context& c) { return r.st.switches(c, r.th, caps, btns, folder); }, 400);
  // A single cell spans the whole 400, without the 8 dp taken off in the three-cell layout.
  EXPECT_EQ(int(r.fr.rectOf(&s0)->width()), 400);
  EXPECT_LT(r.fr.rectOf(&s0)->min.y, r.fr.rectOf(&s1)->min.y);

  // With a Path set the suffix names the folder by its Label, not by the path, and Busy changes
  // the wording of the choose button.
  folder.Path = "/srv/Docs";
  folder.Label = "Docs";
  folder.Busy = true;
  r.draw([&](gui::Context& c) { return r.st.switches(c, r.th, caps, btns, folder); });
  EXPECT_TRUE(r.shows("only Docs"));
  EXPECT_TRUE(r.shows("Choosing…"));
  // Files off: no suffix and no folder row, even with Pick set.
  caps[0].On = false;
  r.draw([&](gui::Context& c) { return r.st.switches(c, r.th, caps, btns, folder); });
  EXPECT_FALSE(r.shows("only Docs"));
  EXPECT_FALSE(r.fr.rectOf(&pick));
  EXPECT_FALSE(r.fr.rectOf(&all));
}

TEST(GrantKit, LifespanSeparatorsStepperAndPicker) {
  uitext::Set("en");
  kitRig r;
  std::vector<Life> lives = {{"Once", 0, false}, {"Days", 7, false}, {"Until", 0, true}, {"Forever", 0, false}};
  gui::Clickable o0, o1, o2, o3, minus, plus;
  // The order matters: one clickable per option first, then minus and plus for the stepper.
  std::vector<gui::Clickable*> btns = {&o0, &o1, &o2, &o3, &minus, &plus};
  // Scans one pixel row at half the height of the first option, away from the horizontal edges,
  // and leaves out 5 pixels at either side to skip the outer border. Four options in 800 pixels
  // are 200 each, hence separators at 200, 400 and 600. The exact comparison also requires each
  // separator to be one pixel wide.
  auto lineColumns = [&](int selected) {
    r.draw([&](gui::Context& c) { return r.st.Lifespan(c, r.th, lives, selected, btns, 3, nullptr, ""); }, 800);
    auto px = r.px();
    const auto row = *r.fr.rectOf(&o0);
    const int y = int(row.min.y + row.max.y) / 2;
    std::vector<int> xs;
    for (int x = 5; x < 795; ++x)
      if (px->at(x, y) == r.st.Line) xs.push_back(x);
    return xs;
  };
  // Nothing selected: a separator before every option but the first.
  EXPECT_EQ(lineColumns(-1), (std::vector<int>{200, 400, 600}));
  // The first selected: none before the second.
  EXPECT_EQ(lineColumns(0), (std::vector<int>{400, 600}));
  // Days counted: the stepper with its count.
  r.draw([&](gui::Context& c) { return r.st.Lifespan(c, r.th, lives, 1, btns, 3, nullptr, "Ends later"); }, 800);
  // The stepper shows the count passed in, 3, and not the 7 stored in the option.
  EXPECT_TRUE(r.shows("3 days"));
  EXPECT_TRUE(r.shows("Ends later"));
  EXPECT_TRUE(r.fr.rectOf(&minus) && r.fr.rectOf(&plus));
  // The option was given as "Until"; the kit adds the ellipsis to the date option.
  EXPECT_TRUE(r.shows("Until…"));
  // Without the two extra clickables, no stepper.
  std::vector<gui::Clickable*> fewer = {&o0, &o1, &o2, &o3};
  r.draw([&](gui::Context& c) { return r.st.Lifespan(c, r.th, lives, 1, fewer, 3, nullptr, ""); }, 800);
  EXPECT_FALSE(r.shows("3 days"));
  // A date option with a picker shows the picker, without one nothing.
  uikit::DatePicker picker;
  r.draw([&](gui::Context& c) { return r.st.Lifespan(c, r.th, lives, 2, btns, 3, &picker, ""); }, 800);
  EXPECT_TRUE(r.fr.rectOf(&picker.hourUp));
  // The stepper's clickables are passed here too, but a date option does not use them.
  EXPECT_FALSE(r.shows("3 days"));
  r.draw([&](gui::Context& c) { return r.st.Lifespan(c, r.th, lives, 2, btns, 3, nullptr, ""); }, 800);
  EXPECT_FALSE(r.fr.rectOf(&picker.hourUp));
  EXPECT_FALSE(r.shows("3 days"));
}

TEST(GrantKit, ChipsAndTogglesTakeClicksLikeAMouse) {
  kitRig r;
  gui::Clickable chip;
  int clicks = 0;
  // Clicks are drained during layout, so input given between two frames is counted only by the
  // next call. The first frame is also needed to give the chip a rectangle to aim at.
  auto frame = [&] {
    r.draw([&](gui::Context& c) {
      while (chip.clicked(c)) ++clicks;
      return r.st.Chip(c, r.th, "Everywhere", true, &chip);
    });
  };
  frame();
  ASSERT_TRUE(r.fr.rectOf(&chip));
  const auto p = r.fr.centreOf(&chip);
  r.fr.move(p);
  r.fr.press(p);
  frame();
  // A press alone is not a click; the count changes only once the release over the chip has been
  // seen by a frame.
  EXPECT_EQ(clicks, 0);
  r.fr.release(p);
  frame();
  EXPECT_EQ(clicks, 1);
  auto px = r.px();
  // The sample lies off the centre to hit the fill and not the label, which is drawn in another
  // colour.
  EXPECT_EQ(px->at(int(p.x) - 20, int(p.y) - 8), r.st.Accent) << "a selected chip is filled with the accent";
  // The switch: 26 x 15 dp, the knob on the right when on.
  auto d = r.draw([&](gui::Context& c) { return r.st.toggle(c, true); });
  EXPECT_EQ(d.size, (gui::Size{r.fr.metric.dp(26), r.fr.metric.dp(15)}));
  px = r.px();
  // The on and off samples mirror each other: track at the left and knob at the right when on, the
  // reverse when off.
  EXPECT_EQ(px->at(4, 7), r.st.Accent);
  EXPECT_EQ(px->at(19, 7), Color::rgb(0xFFFFFF));
  r.draw([&](gui::Context& c) { return r.st.toggle(c, false); });
  px = r.px();
  EXPECT_EQ(px->at(21, 7), r.st.Line);
  EXPECT_EQ(px->at(7, 7), Color::rgb(0xFFFFFF));
}

}  // namespace

namespace {

// The kit as the Keys page puts it together, in the Home's Nightshine
// colours, written as a PNG for a person to look at.
TEST(GrantKit, GalleryInTheHomeColours) {
  uitext::Set("en");
  kitRig r;
  r.st = homeGrantStyle();
  // A frame of its own, taller than the rig's. The rig lends only its theme and style here, so
  // r.px() and r.shows() would not see this gallery.
  gui::test::Frame fr{{640, 520}};
  std::vector<Level> levels = {{"View", "See the screen"}, {"Control", "Mouse and keyboard"}, {"Full", "Files too"}};
  // The last flag marks a heavy capability. Only the "input" entry sets it, and its dot supplies
  // the Warn pixels counted below.
  std::vector<Cap> caps = {{"screen", "Screen", true, false}, {"input", "Mouse and keys", true, true},
                           {"files", "Files", true, false},   {"clipboard", "Clipboard", false, false}};
  std::vector<Life> lives = {{"Once", 0, false}, {"Days", 7, false}, {"Until", 0, true}, {"Always", 0, false}};
  // The widgets are tied to these objects by address, so they are declared outside the layout
  // callbacks and outlive the layout.
  gui::Clickable l0, l1, l2, c0, c1, c2, c3, o0, o1, o2, o3, minus, plus, all, pick, cancel, create;
  Folder folder{.Pick = true, .Path = "/srv/Docs", .Label = "Docs", .Busy = false, .AllBtn = &all, .PickBtn = &pick};
  fr.layout([&](gui::Context& c) {
    gui::Flex col{gui::Axis::Vertical};
    auto gap = [](gui::Context& s) { return gui::Spacer(s, 0, 12); };
    return gui::Inset::uniform(16).layout(c, [&](gui::Context& in) {
      return col.layout(in, {gui::Rigid([&](gui::Context& s) { return r.st.Levels(s, r.th, levels, 1, {&l0, &l1, &l2}); }),
                             gui::Rigid(gap),
                             gui::Rigid([&](gui::Context& s) {
                               return r.st.FineTune(s, r.th, caps, {&c0, &c1, &c2, &c3}, folder, "", "Custom");
                             }),
                             gui::Rigid(gap),
                             gui::Rigid([&](gui::Context& s) {
                               return r.st.Lifespan(s, r.th, lives, 1, {&o0, &o1, &o2, &o3, &minus, &plus}, 7, nullptr,
                                                    "The key stops working after a week.");
                             }),
                             gui::Rigid(gap), gui::Rigid([&](gui::Context& s) {
                               return r.st.Actions(s, r.th, Action{"Cancel", ActionPlain, &cancel},
                                                   Action{"Create key", ActionPrimary, &create});
                             })});
    });
  });
  auto px = fr.render(r.st.Panel);
  int accent = 0, gold = 0;
  for (int y = 0; y < px->height(); ++y)
    for (int x = 0; x < px->width(); ++x) {
      accent += px->at(x, y) == r.st.Accent ? 1 : 0;
      gold += px->at(x, y) == r.st.Warn ? 1 : 0;
    }
  // Both limits are loose lower bounds, so small changes of shape or font do not break the test,
  // while a missing colour does.
  EXPECT_GT(accent, 500) << "selected level, switches, option and the primary button";
  EXPECT_GT(gold, 4) << "the heavy capability's dot";
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/grantui-gallery.png"));
}

}  // namespace
