// The connecting steps: texts for each phase, the path word, and the row of
// marks and labels.
#include <gtest/gtest.h>

#include "gui/layout.hpp"
#include "uitext/uitext.hpp"
#include "util.hpp"
#include "vyrkit/connecting_steps.hpp"

namespace vyrkit {
namespace {

using gui::Color;
using namespace vyrkit::testing;

// The first step is done from phase 1 and the second from phase 2; phase -1 reads like phase 0.
// The path word appears only once the first step is done: the first row has its relay flag set and
// still reads plain "Path found". In phase 2 the state picks the status, 2 for waiting on the user
// and 1 for receiving.
TEST(ConnectingSteps, TextsAndDoneFlagsByPhase) {
  struct Case {
    connectingInfo info;
    std::string first;
    bool done1, done2;
    std::string status;
  } cases[] = {
      {{0, 1, "123 456 7890", true, false}, "Path found", false, false, "Looking for a path…"},
      {{-1, 1, "1234567890", false, false}, "Path found", false, false, "Looking for a path…"},
      {{1, 1, "1234567890", true, false}, "Path found · relay", true, false, "Exchanging keys…"},
      {{1, 1, "1234567890", true, true}, "Path found · direct", true, false, "Exchanging keys…"},
      {{1, 1, "1234567890", false, false}, "Path found", true, false, "Exchanging keys…"},
      {{2, 2, "192.168.1.20:9150", false, false}, "Path found · local network", true, true,
       "waiting for the user to accept…"},
      {{2, 1, "192.168.1.20", true, true}, "Path found · local network", true, true, "Receiving the screen…"},
      {{3, 3, "1234567890", false, true}, "Path found · direct", true, true, "Receiving the screen…"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.info.connPhase << "/" << c.info.state << " " << c.info.host);
    connectingStepsResult r = connectingStepsFor(c.info);
    EXPECT_EQ(r.steps[0], (connStep{c.first, c.done1}));
    EXPECT_EQ(r.steps[1], (connStep{"Key exchange", c.done2}));
    // The last step stays open in each row, even in phase 3.
    EXPECT_EQ(r.steps[2], (connStep{"Receiving screen", false}));
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(ConnectingSteps, PathWordRules) {
  EXPECT_EQ(connectingPathWord("", false, false), "");
  EXPECT_EQ(connectingPathWord("", true, false), "relay");
  EXPECT_EQ(connectingPathWord("", true, true), "direct") << "direct wins over the relay flag";
  EXPECT_EQ(connectingPathWord(" 123 456 7890 ", true, false), "relay");
  // "local network" only for an address of the local network, whatever the flags.
  const struct {
    const char* host;
    bool relayed, direct;
    const char* word;
  } cases[] = {
      {"192.168.1.20", true, true, "local network"}, {"10.0.0.5", false, false, "local network"},
      {"172.16.4.1", false, false, "local network"}, {"127.0.0.1", false, false, "local network"},
      {"169.254.3.3", false, false, "local network"}, {"::1", false, false, "local network"},
      {"[fe80::1%eth0]", false, false, "local network"}, {"fd00::7", false, false, "local network"},
      {" 192.168.1.20 ", false, false, "local network"},
      // A public address or a host name says nothing about the path.
      {"8.8.4.4", true, false, "relay"}, {"172.32.0.1", false, true, "direct"}, {"2001:db8::1", false, false, ""},
      {"host.example", true, true, "direct"}, {"localhost", false, false, ""}, {"12345678901", false, false, ""},
      {"123\t4567890", false, true, "direct"}, {"192.168.1", false, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(connectingPathWord(c.host, c.relayed, c.direct), c.word) << c.host;
  // Translated texts, the separator kept.
  uitext::Set("sv");
  // The language is global and T() reads the current one, so the expected texts are looked up
  // while "sv" is still set.
  connectingStepsResult r = connectingSteps(1, 1, connectingPathWord("1234567890", true, false));
  EXPECT_EQ(r.steps[0].Label, std::string(uitext::T("Path found")) + " · " + std::string(uitext::T("relay")));
  EXPECT_EQ(r.status, uitext::T("Exchanging keys…"));
  // Other tests compare against English texts, so the language has to be put back. The checks
  // above are EXPECTs, which do not return early, so this line is reached even when one fails.
  uitext::Set("en");
}

// Marks, checks and labels are matched by their order in the draw records, from left to right. The
// ASSERTs on the counts must come before the indexing, which would otherwise run past the end of a
// short list.
TEST(ConnectingSteps, RowOfMarksAndLabels) {
  for (theme::Mode mode : {theme::Nightshine, theme::Sunshine}) {
    ModeScope ms(mode);
    const auto& h = theme::homePalette();
    const auto& v = theme::viewerPalette();
    for (float scale : {1.f, 1.6f}) {
      SCOPED_TRACE(::testing::Message() << theme::Label(mode) << " @" << scale);
      gui::Metric m{scale, scale};
      gui::Theme th = themed();
      gui::test::Frame f({m.dp(600), m.dp(100)}, m);
      // Phase 2 gives two done steps and one open step, so both looks appear in one row.
      auto r = connectingSteps(2, 2, "relay");
      gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()),
                                   [&](gui::Context& c) { return vyrConnectingSteps(th, r.steps)(c); });
      auto recs = f.inspect();
      auto marks = ofKind(recs, gui::DrawKind::RRect);
      ASSERT_EQ(marks.size(), 3u);
      const float s = float(m.dp(13));
      for (auto& mk : marks) {
        EXPECT_EQ(mk.bounds.width(), s);
        EXPECT_EQ(mk.bounds.height(), s);
        // The side is dp(13) in whole pixels, but the radius is a float: at scale 1.6, 6.5 dp is
        // 10.4 px.
        EXPECT_FLOAT_EQ(mk.radii.tl, m.dpf(6.5f));
      }
      EXPECT_EQ(marks[0].color, v.ok);
      EXPECT_EQ(marks[1].color, v.ok);
      // An open step's mark is the muted text colour at alpha 64, and its label below uses the
      // same colour at full strength.
      EXPECT_EQ(marks[2].color, h.homeMuted.withAlpha(64));
      // White checks on the two done marks only, centred.
      auto checks = withColor(ofKind(recs, gui::DrawKind::Stroke), Color::rgb(0xffffff));
      // Filtering by stroke and by white leaves just the check signs; a third one would mean that
      // the open step was ticked.
      ASSERT_EQ(checks.size(), 2u);
      for (int i = 0; i < 2; ++i) {
        EXPECT_GE(checks[size_t(i)].bounds.min.x, marks[size_t(i)].bounds.min.x);
        EXPECT_LE(checks[size_t(i)].bounds.max.x, marks[size_t(i)].bounds.max.x);
      }
      auto texts = ofKind(recs, gui::DrawKind::Text);
      ASSERT_EQ(texts.size(), 3u);
      EXPECT_EQ(texts[0].text, "Path found · relay");
      EXPECT_EQ(texts[0].color, h.homeText);
      EXPECT_EQ(texts[1].color, h.homeText);
      EXPECT_EQ(texts[2].color, h.homeMuted);
      for (int i = 0; i < 3; ++i) {
        // 6 dp from mark to label; the next mark 16 dp after the label.
        EXPECT_NEAR(texts[size_t(i)].bounds.min.x, marks[size_t(i)].bounds.max.x + m.dpf(6), 1.5f);
        // The last label has no mark after it, and marks[3] would be out of range.
        if (i < 2) {
          EXPECT_NEAR(marks[size_t(i + 1)].bounds.min.x, texts[size_t(i)].bounds.max.x + m.dpf(16), 1.5f);
        }
        // Marks centred across the row.
        float mc = (marks[size_t(i)].bounds.min.y + marks[size_t(i)].bounds.max.y) / 2;
        // Measured against the height that the row reports, so marks stay centred even when the
        // labels are taller.
        EXPECT_NEAR(mc, float(d.size.h) / 2, 1.f);
      }
    }
  }
}

}  // namespace
}  // namespace vyrkit
