// The transfer pill's decisions: its text and fill through the busy,
// finished and hidden states, the destination of a drop onto the picture,
// its place in the picture area and the threshold before a drag moves it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "viewerapp/views/files/pill.hpp"

namespace viewerapp {
namespace {

using namespace std::chrono_literals;
const gui::Time t0 = gui::Time(std::chrono::hours(470000));

xferView view(std::string_view state, std::int64_t done, std::int64_t size) {
  xferView v;
  v.name = "f";
  v.state = std::string(state);
  v.done = done;
  v.size = size;
  return v;
}

TEST(PillFill, OverTheUnfinishedRowsOnly) {
  struct Case {
    const char* what;
    std::vector<xferView> views;
    pillFill want;
    std::vector<batchTally> tallies = {};
  } cases[] = {
      {"none", {}, {true, 1}},
      {"only finished", {view("done", 1, 10), view("error", 0, 0)}, {true, 1}},
      {"known sizes", {view("active", 25, 100), view("queued", 0, 300), view("done", 0, 1000)}, {true, 25.f / 400}},
      {"one of unknown size", {view("active", 25, 100), view("queued", 0, 0)}, {false, 0}},
      {"done past the size counts the size", {view("verifying", 150, 100), view("queued", 0, 100)}, {true, 0.5f}},
      {"a negative done counts as 0", {view("active", -50, 100)}, {true, 0}},
      {"huge sizes", {view("active", INT64_MAX, INT64_MAX), view("queued", 0, INT64_MAX)}, {true, 0.5f}},
      // A big batch's files not made rows yet are still to move.
      {"files still waiting", {view("active", 50, 100)}, {true, 50.f / 1000}, {{.waiting = 9, .waitingBytes = 900}}},
      {"only waiting files", {}, {true, 0}, {{.waiting = 3, .waitingBytes = 30}}},
      {"a tally with none waiting", {view("active", 50, 100)}, {true, 0.5f}, {{.done = 7, .bytesDone = 70}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pillFill f = xferPillFill(c.views, c.tallies);
    EXPECT_EQ(f.determinate, c.want.determinate);
    EXPECT_FLOAT_EQ(f.ratio, c.want.ratio);
  }
}

TEST(PillText, BusyFinishedAndHidden) {
  gui::Time until{};
  std::vector<xferView> rows{view("active", 50, 100)};
  // Busy: the summary after "⇅  ", the fill, and the finished text held 2.5 s on.
  pillFrame f = xferPillUpdate(rows, 0, 0, true, t0, until);
  EXPECT_EQ(f.text, "\u21c5  1 left \u00b7 50 B");
  EXPECT_EQ(f.fill, (pillFill{true, 0.5f}));
  EXPECT_FALSE(f.redrawAt);
  EXPECT_EQ(until, t0 + 2500ms);
  // The connection drops: no pill at once, and the hold is left alone.
  f = xferPillUpdate(rows, 0, 0, false, t0 + 1s, until);
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(until, t0 + 2500ms);
  // It comes back with the row still unfinished: busy again.
  f = xferPillUpdate(rows, 0, 0, true, t0 + 2s, until);
  EXPECT_EQ(f.text.substr(0, 5), "\u21c5  ");
  EXPECT_EQ(until, t0 + 4500ms);
  // The last row ends in an error: the finished text (which says so), full, with a redraw at the end of the hold.
  rows[0].state = "error";
  f = xferPillUpdate(rows, 0, 60, true, t0 + 3s, until);
  EXPECT_EQ(f.text, "\u2713  \u2193 60 B this session \u00b7 1 failed");
  EXPECT_EQ(f.fill, (pillFill{true, 1}));
  EXPECT_EQ(f.redrawAt, t0 + 4500ms);
  f = xferPillUpdate(rows, 0, 60, true, t0 + 4499ms, until);
  EXPECT_FALSE(f.text.empty());
  f = xferPillUpdate(rows, 0, 60, true, t0 + 4500ms, until);
  EXPECT_EQ(f.text, "");
  EXPECT_FALSE(f.redrawAt);
  // An unknown size makes the fill a faint band.
  rows.push_back(view("queued", 0, 0));
  f = xferPillUpdate(rows, 0, 60, true, t0 + 5s, until);
  EXPECT_EQ(f.fill, (pillFill{false, 0}));
}

TEST(PillText, DropDestinationFor12Seconds) {
  std::string text = "\u21c5  1 left";
  const gui::Time dropped = t0;
  EXPECT_EQ(xferPillDest(text, "C:\\Users\\me\\Desktop", dropped, t0 + 11s), t0 + 12s);
  EXPECT_EQ(text, "\u21c5  1 left  \u2192  C:\\Users\\me\\Desktop");
  std::string later = "\u21c5  1 left";
  EXPECT_FALSE(xferPillDest(later, "C:\\x", dropped, t0 + 12s));
  EXPECT_EQ(later, "\u21c5  1 left");
  std::string hidden;
  EXPECT_FALSE(xferPillDest(hidden, "C:\\x", dropped, t0 + 1s)) << "only a shown pill carries it";
  EXPECT_EQ(hidden, "");
  std::string noDest = "x";
  EXPECT_FALSE(xferPillDest(noDest, "", dropped, t0 + 1s));
  EXPECT_FALSE(xferPillDest(noDest, "C:\\x", gui::Time{}, t0 + 1s));
  EXPECT_EQ(noDest, "x");
  std::string hostile = "x";
  xferPillDest(hostile, "D:\\\u202etxt.exe\nnext", dropped, t0);
  // The folder as the panes show paths: what it holds, escaped.
  EXPECT_EQ(hostile, "x  \u2192  D:\\\\u{202E}txt.exe\\nnext");
}

TEST(PillPlace, CentredUntilMovedAndAlwaysInside) {
  xferPill p;
  // Centred, 12 px above the bottom.
  EXPECT_EQ(p.place({100, 30}, {500, 400}, 12), (gui::Point{200, 358}));
  EXPECT_EQ(p.place({101, 30}, {500, 400}, 12), (gui::Point{199, 358}));
  // A pill larger than the area sits at the left edge (and the top).
  EXPECT_EQ(p.place({600, 30}, {500, 400}, 12), (gui::Point{0, 358}));
  EXPECT_EQ(p.place({600, 500}, {500, 400}, 12), (gui::Point{0, 0}));

  // A press that travels 5 px does not move it; 7 px makes it jump so the
  // pressed point is under the pointer.
  p.place({100, 30}, {500, 400}, 12);
  p.press({10, 10});
  p.dragTo({13, 14}, 6);
  EXPECT_FALSE(p.held);
  EXPECT_FALSE(p.moved);
  EXPECT_EQ(p.place({100, 30}, {500, 400}, 12), (gui::Point{200, 358}));
  p.dragTo({10, 16}, 6);  // exactly 6: still not
  EXPECT_FALSE(p.held);
  p.dragTo({17, 10}, 6);
  EXPECT_TRUE(p.held);
  EXPECT_TRUE(p.moved);
  EXPECT_EQ(p.place({100, 30}, {500, 400}, 12), (gui::Point{207, 358}));
  // Once held, small moves follow too (positions are relative to the pill as last drawn).
  p.dragTo({11, 9}, 6);
  EXPECT_EQ(p.place({100, 30}, {500, 400}, 12), (gui::Point{208, 357}));
  p.release();
  EXPECT_FALSE(p.held);
  // It keeps its place across later frames and larger pills.
  EXPECT_EQ(p.place({150, 30}, {500, 400}, 12), (gui::Point{208, 357}));
  // Dragged past the edge, or the area shrinks: pulled back inside.
  p.press({0, 0});
  p.dragTo({-900, -900}, 6);
  EXPECT_EQ(p.place({100, 30}, {500, 400}, 12), (gui::Point{0, 0}));
  p.press({0, 0});
  p.dragTo({450, 300}, 6);
  EXPECT_EQ(p.place({100, 30}, {500, 400}, 12), (gui::Point{400, 300}));
  EXPECT_EQ(p.place({100, 30}, {300, 200}, 12), (gui::Point{200, 170}));
  EXPECT_EQ(p.pos, (gui::PointF{200, 170}));
  EXPECT_EQ(p.origin, p.pos);
  // Fractions are truncated to whole pixels.
  p.press({0, 0});
  p.dragTo({10.75f, 0.5f}, 6);
  EXPECT_EQ(p.place({100, 30}, {300, 200}, 12), (gui::Point{200, 170}));
  p.press({0, 0});
  p.dragTo({-10.75f, -0.5f}, 6);
  EXPECT_EQ(p.place({100, 30}, {300, 200}, 12), (gui::Point{189, 169}));
}

}  // namespace
}  // namespace viewerapp
