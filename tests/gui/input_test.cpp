// Pointer routing, grabs, hover, scroll, keys and focus, clickables,
// gestures, lists and in-window drag and drop, driven by injected events
// through the headless harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "gui/clickable.hpp"
#include "gui/dnd.hpp"
#include "gui/gesture.hpp"
#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "gui/list.hpp"
#include "util.hpp"

using namespace gui;
using namespace std::chrono_literals;

namespace {

// A receiver that records the kinds it got and their positions.
struct Probe {
  std::vector<PointerEvent> got;
  void read(Context& ctx, uint16_t kinds = kAllPointerKinds) {
    for (auto& e : ctx.pointerEvents(this, kinds)) got.push_back(e);
  }
  std::vector<PointerKind> kinds() const {
    std::vector<PointerKind> k;
    for (auto& e : got) k.push_back(e.kind);
    return k;
  }
  bool has(PointerKind k) const {
    for (auto& e : got)
      if (e.kind == k) return true;
    return false;
  }
};

using PK = PointerKind;
constexpr uint16_t kBasic = PK::Press | PK::Release | PK::Drag | PK::Cancel | PK::Enter | PK::Leave | PK::Move;

}  // namespace

// A is at the bottom; B over part of it; C is a pass-through area over B.
TEST(Routing, TopmostThenDownWhilePassThrough) {
  test::Frame f({200, 200});
  Probe a, b, c;
  auto view = [&](Context& ctx) {
    a.read(ctx);
    b.read(ctx);
    c.read(ctx);
    pointerArea(ctx.ops, RectF({0, 0}, {200, 200}), &a, kBasic);
    pointerArea(ctx.ops, RectF({50, 50}, {150, 150}), &b, kBasic);
    pointerArea(ctx.ops, RectF({100, 100}, {150, 150}), &c, kBasic, true);
    return Dimensions{{200, 200}};
  };
  f.layout(view);
  struct Case {
    PointF at;
    bool a, b, c;
  } cases[] = {
      {{10, 10}, true, false, false},    // only A
      {{60, 60}, false, true, false},    // B hides A
      {{120, 120}, false, true, true},   // C passes on to B, which stops it
  };
  for (auto& k : cases) {
    a.got.clear(), b.got.clear(), c.got.clear();
    f.press(k.at);
    f.release(k.at);
    f.layout(view);
    EXPECT_EQ(a.has(PK::Press), k.a) << k.at.x;
    EXPECT_EQ(b.has(PK::Press), k.b) << k.at.x;
    EXPECT_EQ(c.has(PK::Press), k.c) << k.at.x;
  }
}

TEST(Routing, PositionsAreLocalToTheAreaAsLastRegistered) {
  test::Frame f({300, 300});
  Probe p;
  int shift = 100;
  auto view = [&](Context& ctx) {
    p.read(ctx);
    ScopedOffset o(ctx.ops, {shift, 20});
    ScopedTransform t(ctx.ops, Affine::scale({0, 0}, {2, 2}));
    pointerArea(ctx.ops, RectF({0, 0}, {50, 50}), &p, kBasic);
    return Dimensions{{300, 300}};
  };
  f.layout(view);
  f.press({110, 40});
  // The view moves the area in this frame; the press was routed by the last.
  shift = 0;
  f.layout(view);
  ASSERT_EQ(p.kinds(), (std::vector<PK>{PK::Press, PK::Enter}));
  EXPECT_FLOAT_EQ(p.got[0].pos.x, 5);
  EXPECT_FLOAT_EQ(p.got[0].pos.y, 10);
  // The release is made local to where the area is now.
  f.release({110, 40});
  f.layout(view);
  EXPECT_EQ(p.got.back().kind, PK::Release);
  EXPECT_FLOAT_EQ(p.got.back().pos.x, 55);
}

TEST(Routing, ClipsHideAreasOutsideThem) {
  test::Frame f({200, 200});
  Probe p;
  auto view = [&](Context& ctx) {
    p.read(ctx);
    ScopedClip c(ctx.ops, RectF({0, 0}, {50, 50}));
    pointerArea(ctx.ops, RectF({0, 0}, {200, 200}), &p, kBasic);
    return Dimensions{{200, 200}};
  };
  f.layout(view);
  f.click({100, 100});
  f.layout(view);
  EXPECT_FALSE(p.has(PK::Press));
  f.click({10, 10});
  f.layout(view);
  EXPECT_TRUE(p.has(PK::Press));
}

TEST(Routing, PressGrabsUntilReleaseAndCancelsWhenClaimed) {
  test::Frame f({200, 200});
  Probe under, over;
  bool claim = false;
  auto view = [&](Context& ctx) {
    under.read(ctx);
    over.read(ctx);
    if (claim) ctx.grab(&over);
    pointerArea(ctx.ops, RectF({0, 0}, {100, 100}), &under, kBasic);
    pointerArea(ctx.ops, RectF({0, 0}, {100, 100}), &over, kBasic, true);
    return Dimensions{{200, 200}};
  };
  f.layout(view);
  f.press({10, 10});
  f.move({150, 150});  // outside both: still dragging them
  f.layout(view);
  EXPECT_TRUE(under.has(PK::Drag));
  EXPECT_TRUE(over.has(PK::Drag));
  EXPECT_FLOAT_EQ(over.got.back().pos.x, 150);
  // Over claims the press: under hears Cancel, and no release.
  claim = true;
  f.layout(view);
  claim = false;
  f.release({150, 150});
  f.layout(view);
  EXPECT_TRUE(under.has(PK::Cancel));
  EXPECT_FALSE(under.has(PK::Release));
  EXPECT_TRUE(over.has(PK::Release));
  // A broken grab cancels every holder.
  under.got.clear(), over.got.clear();
  f.press({10, 10});
  f.layout(view);
  PointerEvent cancel;
  cancel.kind = PK::Cancel;
  f.input().queuePointer(cancel);
  f.release({10, 10});
  f.layout(view);
  EXPECT_TRUE(under.has(PK::Cancel));
  EXPECT_TRUE(over.has(PK::Cancel));
  EXPECT_FALSE(under.has(PK::Release));
}

TEST(Routing, EnterAndLeavePerTagEvenDuringAnotherGrab) {
  test::Frame f({300, 100});
  Probe left, right, holder;
  auto view = [&](Context& ctx) {
    left.read(ctx);
    right.read(ctx);
    holder.read(ctx);
    // Left is two areas of one tag: moving between them is no leave.
    pointerArea(ctx.ops, RectF({0, 0}, {50, 100}), &left, kBasic);
    pointerArea(ctx.ops, RectF({50, 0}, {100, 100}), &left, kBasic);
    pointerArea(ctx.ops, RectF({200, 0}, {300, 100}), &right, kBasic);
    pointerArea(ctx.ops, RectF({100, 0}, {200, 100}), &holder, kBasic);
    return Dimensions{{300, 100}};
  };
  f.layout(view);
  f.move({10, 10});
  f.move({60, 10});
  f.layout(view);
  EXPECT_EQ(left.kinds(), (std::vector<PK>{PK::Move, PK::Enter, PK::Move}));
  // Press on the holder and drag over right: right still hears enter/leave.
  f.press({150, 10});
  f.move({250, 10});
  f.move({150, 10});
  f.layout(view);
  EXPECT_TRUE(left.has(PK::Leave));
  EXPECT_EQ(right.kinds(), (std::vector<PK>{PK::Enter, PK::Leave}));
  EXPECT_TRUE(holder.has(PK::Drag));
  f.release({150, 10});
  f.leave();
  f.layout(view);
  EXPECT_EQ(holder.got.back().kind, PK::Leave);
}

TEST(Routing, HoverFollowsAreasThatMoveUnderAStillPointer) {
  test::Frame f({200, 100});
  Probe p;
  int x = 0;
  auto view = [&](Context& ctx) {
    p.read(ctx);
    pointerArea(ctx.ops, RectF({float(x), 0}, {float(x + 50), 100}), &p, kBasic);
    return Dimensions{{200, 100}};
  };
  f.layout(view);
  f.move({20, 20});
  f.layout(view);
  ASSERT_TRUE(p.has(PK::Enter));
  p.got.clear();
  x = 100;
  f.layout(view);
  EXPECT_TRUE(f.state().redraw);  // the leave is carried into the next frame
  f.layout(view);
  EXPECT_EQ(p.kinds(), (std::vector<PK>{PK::Leave}));
}

TEST(Routing, ScrollIsClampedPerAxisAndTheRestGoesBeneath) {
  test::Frame f({200, 200});
  Probe outer, inner;
  auto view = [&](Context& ctx) {
    outer.read(ctx);
    inner.read(ctx);
    pointerArea(ctx.ops, RectF({0, 0}, {200, 200}), &outer, uint16_t(PK::Scroll));
    // Inner can scroll 30 px further down and not at all sideways.
    pointerArea(ctx.ops, RectF({0, 0}, {100, 100}), &inner, uint16_t(PK::Scroll), false, {0, 0, -10, 30});
    return Dimensions{{200, 200}};
  };
  f.layout(view);
  f.scroll({50, 50}, {5, 100});
  f.layout(view);
  ASSERT_EQ(inner.got.size(), 1u);
  EXPECT_FLOAT_EQ(inner.got[0].scroll.x, 0);
  EXPECT_FLOAT_EQ(inner.got[0].scroll.y, 30);
  ASSERT_EQ(outer.got.size(), 1u);
  EXPECT_FLOAT_EQ(outer.got[0].scroll.x, 5);
  EXPECT_FLOAT_EQ(outer.got[0].scroll.y, 70);
}

TEST(Routing, UnreadEventsAreDroppedAfterTheirFrame) {
  test::Frame f({100, 100});
  Probe p;
  bool read = false;
  auto view = [&](Context& ctx) {
    if (read) p.read(ctx);
    pointerArea(ctx.ops, RectF({0, 0}, {100, 100}), &p, kBasic);
    return Dimensions{{100, 100}};
  };
  f.layout(view);
  f.clickNow({10, 10});
  f.layout(view);  // nobody reads
  read = true;
  f.layout(view);
  EXPECT_TRUE(p.got.empty());
}

TEST(Measure, RegistersNoAreasAndConsumesNoClicks) {
  test::Frame f({100, 100});
  Clickable btn;
  int clicks = 0;
  auto view = [&](Context& ctx) {
    auto content = [&](Context& c) {
      if (btn.clicked(c)) ++clicks;
      return Dimensions{{40, 40}};
    };
    Dimensions m = measure(ctx, [&](Context& c) { return btn.layout(c, content); });
    EXPECT_EQ(m.size, (Size{40, 40}));
    return btn.layout(ctx, content);
  };
  f.layout(view);
  auto areas = 0;
  for (auto& r : f.inspect())
    if (r.kind == DrawKind::Area && r.tag == &btn && r.op == OpKind::PointerArea) ++areas;
  EXPECT_EQ(areas, 1);
  // Nothing of the measurement is left in the list either.
  areas = 0;
  for (const Op& op : f.ops().ops())
    if (op.kind == OpKind::PointerArea || op.kind == OpKind::CursorArea) ++areas;
  EXPECT_EQ(areas, 2);
  f.click({10, 10});
  f.layout(view);
  f.layout(view);
  EXPECT_EQ(clicks, 1);
}

// A widget measured before (or after) its real layout in every frame, as a
// list measures its first row and a picker its header: the measurement must
// leave hover, press and clicks alone, or a click whose press and release
// fall in different frames is lost.
TEST(Measure, LeavesPressHoverAndClicksToTheRealLayout) {
  for (bool measureAfter : {false, true}) {
    test::Frame f({100, 100});
    Clickable btn;
    int clicks = 0;
    Dimensions measured;
    auto content = [](Context&) { return Dimensions{{40, 40}}; };
    auto view = [&](Context& ctx) {
      if (!measureAfter)
        measured = measure(ctx, [&](Context& c) {
          EXPECT_FALSE(btn.clicked(c));  // never takes a click
          return btn.layout(c, content);
        });
      if (btn.clicked(ctx)) ++clicks;
      Dimensions d = btn.layout(ctx, content);
      // A measurement at another size moves no area.
      if (measureAfter)
        measured = measure(ctx, [&](Context& c) {
          return btn.layout(c, [](Context&) { return Dimensions{{90, 90}}; });
        });
      return d;
    };
    f.layout(view);
    EXPECT_EQ(measured.size, measureAfter ? (Size{90, 90}) : (Size{40, 40}));
    f.move({10, 10});
    f.layout(view);
    EXPECT_TRUE(btn.hovered()) << measureAfter;
    f.press({10, 10});
    f.layout(view);
    EXPECT_TRUE(btn.pressed()) << measureAfter;
    EXPECT_TRUE(btn.hovered()) << measureAfter;
    f.release({10, 10});
    f.layout(view);
    EXPECT_EQ(clicks, 1) << measureAfter;
    // A release outside the area as the real layout drew it is no click.
    f.press({10, 10});
    f.layout(view);
    f.release({60, 60});
    f.layout(view);
    EXPECT_EQ(clicks, 1) << measureAfter;
    // The harness's click spans frames too.
    f.click({20, 20});
    f.layout(view);
    EXPECT_EQ(clicks, 1) << measureAfter;
    EXPECT_TRUE(btn.pressed()) << measureAfter;
    f.layout(view);
    EXPECT_EQ(clicks, 2) << measureAfter;
    // A pending click is not taken by a measurement that asks for it.
    btn.click();
    f.layout([&](Context& ctx) {
      return measure(ctx, [&](Context& c) {
        EXPECT_TRUE(btn.clicks(c).empty());
        return btn.layout(c, content);
      });
    });
    bool taken = false;
    f.layout([&](Context& ctx) {
      taken = btn.clicked(ctx);
      return btn.layout(ctx, content);
    });
    EXPECT_TRUE(taken) << measureAfter;
  }
}

// A measured text field keeps the hit-test geometry of its real layout, and
// a measured list leaves its scroll requests for the real one.
TEST(Measure, KeepsEditorGeometryAndListRequests) {
  test::Frame f({200, 100});
  ListState st;
  std::vector<int> laid;
  auto rows = [&](Context& c, int i) {
    laid.push_back(i);
    return Dimensions{{c.constraints.max.w, 20}};
  };
  auto view = [&](Context& ctx) {
    measure(ctx, [&](Context& c) { return List(c, st, 50, rows); });
    laid.clear();
    return List(ctx, st, 50, rows);
  };
  f.layout(view);
  st.scrollTo(10);
  st.scrollBy(5);
  f.layout(view);
  EXPECT_EQ(st.pos.first, 10);
  EXPECT_EQ(st.pos.offset, 5);
  EXPECT_EQ(laid.front(), 10);
  f.scroll({50, 50}, {0, 20});
  f.layout(view);
  EXPECT_EQ(st.pos.first, 11);
}

TEST(Clickable, ClicksWithCountModifiersHoverAndPress) {
  test::Frame f({200, 100});
  Clickable btn;
  std::vector<Click> got;
  auto view = [&](Context& ctx) {
    for (auto& c : btn.clicks(ctx)) got.push_back(c);
    return btn.layout(ctx, [](Context&) { return Dimensions{{100, 100}}; });
  };
  f.layout(view);
  f.move({10, 10});
  f.layout(view);
  EXPECT_TRUE(btn.hovered());
  EXPECT_EQ(f.input().cursor(), Cursor::Hand);
  f.press({10, 10});
  f.layout(view);
  EXPECT_TRUE(btn.pressed());
  f.release({10, 10}, button::Primary, ModShift);
  f.layout(view);
  f.now += 100ms;
  f.click({11, 11});
  f.layout(view);
  f.now += 100ms;
  f.click({11, 11});  // the first click's release comes first
  f.layout(view);
  f.layout(view);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].numClicks, 1);
  EXPECT_EQ(got[0].mods, ModShift);
  EXPECT_EQ(got[1].numClicks, 2);
  EXPECT_EQ(got[2].numClicks, 3);
  // Input that piled up between two frames: all in one.
  got.clear();
  f.now += 2s;
  f.clickNow({10, 10});
  f.clickNow({10, 10});
  f.layout(view);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].numClicks, 2);
  // Too late for a double click; a release outside is no click.
  got.clear();
  f.now += 2s;
  f.click({10, 10});
  f.layout(view);
  f.layout(view);
  f.press({10, 10});
  f.release({150, 50});
  f.layout(view);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].numClicks, 1);
  EXPECT_FALSE(btn.hovered());
  // A programmatic click.
  btn.click();
  f.layout(view);
  EXPECT_EQ(got.size(), 2u);
  // A disabled context gets nothing.
  f.layout([&](Context& ctx) {
    Context d = ctx.disabled();
    return view(d);
  });
  f.click({10, 10});
  for (int i = 0; i < 2; ++i)
    f.layout([&](Context& ctx) {
      Context d = ctx.disabled();
      return view(d);
    });
  EXPECT_EQ(got.size(), 2u);
}

// A click made within a frame after the button took that frame's clicks
// (a key that stands for the button, read further down the view) is seen
// in the next frame only: the frame asks for it, since an idle window
// draws no frame without a reason and the click would wait unread.
TEST(Clickable, AClickMadeWithinAFrameAsksForTheFrameThatSeesIt) {
  test::Frame f({200, 100});
  Clickable btn;
  int clicks = 0;
  bool pressNow = false;
  auto view = [&](Context& ctx) {
    clicks += int(btn.clicks(ctx).size());
    Dimensions d = btn.layout(ctx, [](Context&) { return Dimensions{{100, 100}}; });
    if (std::exchange(pressNow, false)) btn.click(ctx);
    return d;
  };
  f.layout(view);
  EXPECT_FALSE(f.state().redraw);
  pressNow = true;
  f.layout(view);
  EXPECT_EQ(clicks, 0) << "the button took this frame's clicks before the click was made";
  EXPECT_TRUE(f.state().redraw) << "nothing would draw the frame that sees the click";
  f.layout(view);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(f.state().redraw);
  f.layout(view);
  EXPECT_EQ(clicks, 1);
}

// A double click as a hand makes it: press and release, then press and
// release again a little later at the same spot, each in a frame of its
// own. Each click on a row's Close removes that row, so the rows below move
// up under the pointer. The second press reaches only what the first press
// reached: it never closes the row that moved up (or reaches a picture that
// came forward in its place), while a control that stayed gets its double
// click, and a press later or further away is a click of its own.
TEST(Clickable, TheSecondPressOfADoubleClickReachesOnlyWhatTheFirstDid) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;  // from the first press to the second
    float moveBy;                   // how far the second press is from the first
    bool closes;                    // a click closes its row (else it only counts)
    std::vector<int> left;          // the rows left at the end
    std::vector<int> clicks;        // numClicks of each click seen, in order
  } cases[] = {
      {"list moved up", 150ms, 0, true, {0, 2}, {1}},
      {"list moved, fast", 30ms, 0, true, {0, 2}, {1}},
      {"list moved, slow", 300ms, 3, true, {0, 2}, {1}},
      {"row stays", 150ms, 0, false, {0, 1, 2}, {1, 2}},
      {"later: a click of its own", 700ms, 0, true, {0}, {1, 1}},
      {"further: a click of its own", 150ms, 10, true, {0}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Frame f({100, 300});
    std::map<int, Clickable> close;
    std::vector<int> rows{0, 1, 2};
    std::vector<int> clicks;
    auto view = [&](Context& ctx) {
      for (int r : std::vector<int>(rows))
        for (const Click& k : close[r].clicks(ctx)) {
          clicks.push_back(k.numClicks);
          if (c.closes) std::erase(rows, r);
        }
      for (std::size_t i = 0; i < rows.size(); ++i) {
        ScopedOffset at(ctx.ops, {0, int(i) * 50});
        close[rows[i]].layout(ctx, [](Context&) { return Dimensions{{100, 40}}; });
      }
      return Dimensions{{100, 300}};
    };
    f.layout(view);
    const PointF p{50, 70};  // the middle row
    f.move(p);
    f.press(p);
    f.layout(view);
    f.now += 60ms;
    f.release(p);
    f.layout(view);  // the click: the middle row goes
    f.layout(view);  // drawn without it
    f.now += c.gap - 60ms;
    const PointF q{p.x + c.moveBy, p.y};
    f.press(q);
    f.layout(view);
    f.now += 60ms;
    f.release(q);
    f.layout(view);
    f.layout(view);
    EXPECT_EQ(rows, c.left);
    EXPECT_EQ(clicks, c.clicks);
  }
}

// A press that brings another page forward (a session tab over the Home):
// the second press of the double click falls on the page that came
// forward, which hears neither it nor its release; a later press does.
TEST(Routing, APageThatCameForwardHearsNothingOfTheDoubleClick) {
  test::Frame f({200, 200});
  Clickable connect;
  Probe picture;
  bool tabShown = false;
  auto view = [&](Context& ctx) {
    if (!tabShown) {
      if (connect.clicked(ctx)) tabShown = true;
      connect.layout(ctx, [](Context&) { return Dimensions{{200, 200}}; });
    } else {
      picture.read(ctx);
      pointerArea(ctx.ops, RectF({0, 0}, {200, 200}), &picture, kBasic);
    }
    return Dimensions{{200, 200}};
  };
  f.layout(view);
  const PointF p{100, 100};
  f.move(p);
  f.press(p);
  f.layout(view);
  f.now += 50ms;
  f.release(p);
  f.layout(view);
  ASSERT_TRUE(tabShown);
  f.layout(view);
  f.now += 100ms;
  f.press(p);
  f.layout(view);
  f.now += 50ms;
  f.release(p);
  f.layout(view);
  EXPECT_FALSE(picture.has(PK::Press));
  EXPECT_FALSE(picture.has(PK::Release));
  // A press of its own, later, is the picture's.
  f.now += 1s;
  f.click(p);
  f.layout(view);
  f.layout(view);
  EXPECT_TRUE(picture.has(PK::Press));
  EXPECT_TRUE(picture.has(PK::Release));
}

// Nested pass-through areas: the second press reaches those of the first
// press's receivers still under the pointer, and a press that reaches none
// of them leaves the keyboard focus where it was.
TEST(Routing, TheSecondPressKeepsToTheFirstPressesReceivers) {
  test::Frame f({200, 200});
  Probe outer, inner, other;
  char field;
  int stage = 0;
  auto view = [&](Context& ctx) {
    outer.read(ctx);
    inner.read(ctx);
    other.read(ctx);
    keyArea(ctx.ops, RectF({0, 150}, {200, 200}), &field);
    if (stage == 2) {
      pointerArea(ctx.ops, RectF({0, 0}, {200, 100}), &other, kBasic);
    } else {
      pointerArea(ctx.ops, RectF({0, 0}, {200, 100}), &outer, kBasic);
      if (stage == 0) pointerArea(ctx.ops, RectF({0, 0}, {100, 100}), &inner, kBasic, true);
    }
    return Dimensions{{200, 200}};
  };
  f.layout(view);
  const PointF p{50, 50};
  f.click(p);
  f.layout(view);
  f.layout(view);
  ASSERT_TRUE(outer.has(PK::Press));
  ASSERT_TRUE(inner.has(PK::Press));
  outer.got.clear();
  inner.got.clear();
  stage = 1;  // the inner area went
  f.layout(view);
  f.now += 100ms;
  f.click(p);
  f.layout(view);
  f.layout(view);
  EXPECT_TRUE(outer.has(PK::Press));
  EXPECT_TRUE(outer.has(PK::Release));
  // Another area took the place: a third press of the run reaches nobody,
  // and the focused field keeps the keyboard.
  f.layout([&](Context& ctx) {
    ctx.requestFocus(&field);
    return view(ctx);
  });
  ASSERT_TRUE(f.input().focused(&field));
  stage = 2;
  f.layout(view);
  f.now += 100ms;
  f.click(p);
  f.layout(view);
  f.layout(view);
  EXPECT_FALSE(other.has(PK::Press));
  EXPECT_FALSE(other.has(PK::Release));
  EXPECT_TRUE(f.input().focused(&field));
}

TEST(Clickable, PassThroughNestedBothFire) {
  // The outer clickable's area is registered after its content, so it is on
  // top: pass-through, both fire; otherwise only the outer one.
  for (bool pass : {true, false}) {
    test::Frame f({100, 100});
    Clickable outer, inner;
    outer.passThrough = pass;
    int o = 0, i = 0;
    auto view = [&](Context& ctx) {
      if (outer.clicked(ctx)) ++o;
      if (inner.clicked(ctx)) ++i;
      return outer.layout(ctx, [&](Context& c) {
        inner.layout(c, [](Context&) { return Dimensions{{50, 50}}; });
        return Dimensions{{100, 100}};
      });
    };
    f.layout(view);
    f.click({10, 10});
    f.layout(view);
    f.layout(view);
    EXPECT_EQ(o, 1) << pass;
    EXPECT_EQ(i, pass ? 1 : 0) << pass;
  }
}

TEST(Gestures, DragSharesAnAreaWithAClickableAndTakesThePress) {
  test::Frame f({200, 200});
  Clickable btn;
  Drag drag;
  int clicks = 0;
  std::vector<DragEvent> evs;
  auto view = [&](Context& ctx) {
    if (btn.clicked(ctx)) ++clicks;
    for (auto& e : drag.events(ctx)) evs.push_back(e);
    btn.add(ctx, RectF({0, 0}, {100, 100}));
    drag.add(ctx, RectF({0, 0}, {100, 100}));
    return Dimensions{{200, 200}};
  };
  f.layout(view);
  f.click({10, 10});
  f.layout(view);
  f.layout(view);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(evs.empty());
  f.press({10, 10});
  f.layout(view);
  f.move({40, 25});
  f.layout(view);
  EXPECT_TRUE(drag.dragging());
  f.move({60, 70});
  f.release({60, 70});
  f.layout(view);
  f.layout(view);
  EXPECT_EQ(clicks, 1);
  ASSERT_GE(evs.size(), 3u);
  EXPECT_EQ(evs.front().kind, DragEvent::Start);
  EXPECT_EQ(evs.back().kind, DragEvent::End);
  EXPECT_FLOAT_EQ(evs.back().pos.x, 60);
  EXPECT_FLOAT_EQ(evs.back().pos.y, 70);
}

TEST(Gestures, SliderFollowsThePointerAndReportsChanges) {
  test::Frame f({216, 40});
  FloatSlider s;
  s.min = 0, s.max = 100;
  auto view = [&](Context& ctx) {
    return s.layout(ctx, {}, 0);
  };
  f.layout(view);  // thumb 16: track from 8 to 208
  f.press({108, 8});
  f.layout(view);
  EXPECT_TRUE(s.dragging());
  EXPECT_TRUE(s.changed());
  EXPECT_NEAR(s.value, 50, 0.5);
  f.move({500, 8});
  f.release({500, 8});
  f.layout(view);
  EXPECT_FLOAT_EQ(s.value, 100);
  EXPECT_FALSE(s.dragging());
  EXPECT_TRUE(s.changed());
  EXPECT_FALSE(s.changed());
}

TEST(Gestures, SliderTouchSizeAndTheFrameAfterAChange) {
  // A 12 dp thumb with a 20 dp touch size: the slider is 20 dp high, a
  // press near its top edge still takes it, and a change (also the one of
  // a release) asks for the frame in which it is read.
  test::Frame f({120, 60}, Metric{2, 2});
  FloatSlider s;
  SliderStyle st;
  st.thumbDp = 12;
  st.touchDp = 20;
  Dimensions d;
  auto view = [&](Context& ctx) {
    Context loose = ctx.with({{0, 0}, ctx.constraints.max});
    d = s.layout(loose, st, 50);
    return d;
  };
  f.layout(view);
  EXPECT_EQ(d.size, (Size{100, 40}));
  ASSERT_TRUE(f.rectOf(s.tag()));
  EXPECT_EQ(f.rectOf(s.tag())->height(), 40);
  EXPECT_FALSE(f.state().redraw);
  f.press({50, 2});
  f.layout(view);
  EXPECT_TRUE(s.dragging());
  EXPECT_NEAR(s.value, 0.5f, 0.01f);
  EXPECT_TRUE(f.state().redraw);
  EXPECT_TRUE(s.changed());
  f.layout(view);  // held still: nothing changes, no frame asked for
  EXPECT_FALSE(f.state().redraw);
  f.move({94, 2});
  f.release({94, 2});
  f.layout(view);
  EXPECT_FALSE(s.dragging());
  EXPECT_FLOAT_EQ(s.value, 1);
  EXPECT_TRUE(f.state().redraw);
  EXPECT_TRUE(s.changed());
}

TEST(Keys, FocusFirstThenGlobalFiltersThenTheWindow) {
  test::Frame f({100, 100});
  int a = 0, b = 0, global = 0;
  std::vector<Key> unhandled;
  char tagA, tagB;
  Tag focusNext = nullptr;
  auto view = [&](Context& ctx) {
    if (focusNext) ctx.requestFocus(std::exchange(focusNext, nullptr));
    for (auto& e : ctx.keyEvents({&tagA, Key::Return, ModNone, ModShift})) a += e.press;
    for (auto& e : ctx.keyEvents({&tagB, Key::Unknown, ModNone, ModAll})) b += e.press;
    for (auto& e : ctx.keyEvents({nullptr, Key::Return, ModCtrl, ModNone})) global += e.press;
    for (auto& e : ctx.keyEvents({nullptr, Key::Escape})) global += e.press;
    keyArea(ctx.ops, RectF({0, 0}, {50, 50}), &tagA);
    keyArea(ctx.ops, RectF({50, 0}, {100, 50}), &tagB);
    for (auto& e : ctx.unhandledKeys()) unhandled.push_back(e.key);
    return Dimensions{{100, 100}};
  };
  focusNext = &tagA;
  f.layout(view);
  EXPECT_TRUE(f.input().focused(&tagA));
  f.key(Key::Return);              // A
  f.key(Key::Return, ModShift);    // A (shift optional)
  f.key(Key::Return, ModCtrl);     // not A's: the global filter
  f.key(Key::Escape);              // global
  f.key(Key::F5);                  // nobody: the window
  f.layout(view);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(global, 2);
  EXPECT_EQ(unhandled, std::vector<Key>{Key::F5});
  // B's catch-all takes everything while B has focus.
  focusNext = &tagB;
  f.layout(view);
  f.key(Key::Escape);
  f.key(Key::Q, ModCtrl | ModAlt);
  f.layout(view);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(global, 2);
}

TEST(Keys, FocusEventsClearFocusAndPressesElsewhere) {
  test::Frame f({200, 100});
  char tag;
  Probe other;
  bool show = true, clear = false;
  std::vector<bool> events;
  auto view = [&](Context& ctx) {
    for (auto& e : ctx.focusEvents(&tag)) events.push_back(e.focused);
    if (clear) ctx.clearFocus();
    other.read(ctx);
    if (show) keyArea(ctx.ops, RectF({0, 0}, {100, 100}), &tag);
    pointerArea(ctx.ops, RectF({100, 0}, {200, 100}), &other, kBasic);
    return Dimensions{{200, 100}};
  };
  f.layout(view);
  f.layout([&](Context& ctx) {
    ctx.requestFocus(&tag);
    return view(ctx);
  });
  f.layout(view);
  EXPECT_EQ(events, std::vector<bool>{true});
  // A press inside the key area keeps focus; elsewhere takes it.
  f.click({10, 10});
  f.layout(view);
  EXPECT_TRUE(f.input().focused(&tag));
  f.click({150, 10});
  f.layout(view);
  EXPECT_FALSE(f.input().focused(&tag));
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
  // clearFocus, and a focused tag that disappears.
  f.layout([&](Context& ctx) {
    ctx.requestFocus(&tag);
    return view(ctx);
  });
  clear = true;
  f.layout(view);
  clear = false;
  EXPECT_FALSE(f.input().focused(&tag));
  f.layout([&](Context& ctx) {
    ctx.requestFocus(&tag);
    return view(ctx);
  });
  show = false;
  f.layout(view);
  EXPECT_FALSE(f.input().focused(&tag));
}

// The window losing the system's keyboard focus is a focus change for the
// area that has it, which keeps the focus for when the window comes back
// and hears of that too; a repeated report changes nothing, and without a
// focused area nobody hears anything.
TEST(Keys, TheWindowLosingTheKeyboardIsHeardByTheFocusedArea) {
  test::Frame f({100, 100});
  char tag;
  std::vector<bool> events;
  auto view = [&](Context& ctx) {
    for (auto& e : ctx.focusEvents(&tag)) events.push_back(e.focused);
    keyArea(ctx.ops, RectF({0, 0}, {100, 100}), &tag);
    return Dimensions{{100, 100}};
  };
  f.layout(view);
  f.input().queueWindowFocus(false);
  f.layout(view);
  f.input().queueWindowFocus(true);
  f.layout(view);
  EXPECT_TRUE(events.empty());
  f.layout([&](Context& ctx) {
    ctx.requestFocus(&tag);
    return view(ctx);
  });
  f.layout(view);
  ASSERT_EQ(events, std::vector<bool>{true});
  events.clear();
  for (bool on : {false, false, true, true, false, true}) f.input().queueWindowFocus(on);
  f.layout(view);
  EXPECT_EQ(events, (std::vector<bool>{false, true, false, true}));
  EXPECT_TRUE(f.input().focused(&tag));
}

// Pointer, key and text events of one frame carry one numbering of their
// arrival, so a reader that takes all three puts them back in the order
// the user made them; the events a press leads to (the enter it brings)
// share its number.
TEST(Keys, PointerKeysAndTextOfAFrameShareOneOrder) {
  test::Frame f({100, 100});
  char tag;
  std::vector<std::pair<uint32_t, std::string>> seen;
  auto view = [&](Context& ctx) {
    for (const PointerEvent& e : ctx.pointerEvents(&tag, kAllPointerKinds))
      seen.push_back({e.seq, e.kind == PointerKind::Press     ? "press"
                             : e.kind == PointerKind::Release ? "release"
                             : e.kind == PointerKind::Enter   ? "enter"
                             : e.kind == PointerKind::Scroll  ? "scroll"
                                                              : "move"});
    for (const KeyEvent& e : ctx.keyEvents(KeyFilter::any(&tag)))
      seen.push_back({e.seq, std::string(keyName(e.key)) + (e.press ? "+" : "-")});
    for (const TextEvent& e : ctx.textEvents(&tag)) seen.push_back({e.seq, "text:" + e.text});
    pointerArea(ctx.ops, RectF({0, 0}, {100, 100}), &tag, kAllPointerKinds);
    keyArea(ctx.ops, RectF({0, 0}, {100, 100}), &tag, true);
    return Dimensions{{100, 100}};
  };
  f.layout([&](Context& ctx) {
    ctx.requestFocus(&tag);
    return view(ctx);
  });
  seen.clear();
  f.input().queueKey(KeyEvent{Key::CtrlLeft, ModCtrl, true});
  f.press({50, 50}, button::Primary, ModCtrl);
  f.type("x");
  f.release({50, 50}, button::Primary, ModCtrl);
  f.scroll({50, 50}, {0, 10}, ModCtrl);
  f.input().queueKey(KeyEvent{Key::CtrlLeft, ModNone, false});
  f.layout(view);
  std::stable_sort(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<std::string> order;
  for (auto& [seq, what] : seen) order.push_back(what);
  EXPECT_EQ(order, (std::vector<std::string>{"CtrlLeft+", "press", "enter", "text:x", "release", "scroll",
                                             "CtrlLeft-"}));
  EXPECT_EQ(seen.front().first, 1u);
}

// A focused area that is not an editor (the remote picture) gets every key
// with any modifiers, Command and Super included, and the typed text, in
// the order they arrived; a filter without Command in its optional set
// refuses a key that carries it.
TEST(Keys, CatchAllWithEveryModifierAndTextToAFocusedArea) {
  test::Frame f({100, 100});
  char tag;
  std::vector<std::string> seen;
  int strict = 0;
  auto view = [&](Context& ctx) {
    auto keys = ctx.keyEvents(KeyFilter::any(&tag));
    auto texts = ctx.textEvents(&tag);
    std::size_t k = 0, t = 0;
    while (k < keys.size() || t < texts.size()) {
      if (t >= texts.size() || (k < keys.size() && keys[k].seq < texts[t].seq)) {
        const KeyEvent& e = keys[k++];
        seen.push_back(std::string(keyName(e.key)) + (e.press ? "+" : "-") + std::to_string(int(e.mods)));
      } else {
        seen.push_back("text:" + texts[t++].text);
      }
    }
    for (auto& e : ctx.keyEvents({nullptr, Key::S, ModCtrl, ModShift | ModAlt | ModSuper})) strict += e.press;
    keyArea(ctx.ops, RectF({0, 0}, {100, 100}), &tag, true);
    return Dimensions{{100, 100}};
  };
  f.layout([&](Context& ctx) {
    ctx.requestFocus(&tag);
    return view(ctx);
  });
  f.key(Key::C, ModCommand);
  f.type("é");
  f.key(Key::Tab, ModSuper | ModShift);
  f.key(Key::Q, ModCtrl | ModShift | ModAlt | ModSuper | ModCommand);
  f.layout(view);
  EXPECT_EQ(seen, (std::vector<std::string>{"C+16", "C-16", "text:é", "Tab+10", "Tab-10", "Q+31", "Q-31"}));
  // Unfocused, the same keys go to the global filters: Command is not in
  // this one's optional set, so only the plain Ctrl+S counts.
  f.layout([&](Context& ctx) {
    ctx.clearFocus();
    return view(ctx);
  });
  seen.clear();
  f.key(Key::S, ModCtrl | ModCommand);
  f.key(Key::S, ModCtrl | ModSuper);
  f.type("lost");
  f.layout(view);
  EXPECT_EQ(strict, 1);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(cursorName(Cursor::None), "none");
  EXPECT_EQ(cursorName(Cursor::Grab), "grab");
}

TEST(Keys, NamesAreFixedAndRoundTrip) {
  struct {
    Key k;
    const char* name;
  } cases[] = {{Key::A, "A"},           {Key::D0, "0"},       {Key::D9, "9"},
               {Key::Return, "Return"}, {Key::KeypadEnter, "KeypadEnter"},
               {Key::F12, "F12"},       {Key::ShiftLeft, "ShiftLeft"}, {Key::PageDown, "PageDown"}};
  for (auto& c : cases) {
    EXPECT_EQ(keyName(c.k), c.name);
    EXPECT_EQ(keyFromName(c.name), c.k);
  }
  for (int i = 1; i < int(Key::Count); ++i) EXPECT_EQ(keyFromName(keyName(Key(i))), Key(i));
  EXPECT_FALSE(keyFromName("return"));
  EXPECT_FALSE(keyFromName(""));
}

TEST(Cursor, TopmostAreaAndHeldWhilePressed) {
  test::Frame f({200, 100});
  Probe p;
  auto view = [&](Context& ctx) {
    p.read(ctx);
    cursorArea(ctx.ops, RectF({0, 0}, {200, 100}), Cursor::ColResize);
    cursorArea(ctx.ops, RectF({0, 0}, {100, 100}), Cursor::Text);
    pointerArea(ctx.ops, RectF({0, 0}, {100, 100}), &p, kBasic);
    systemMoveArea(ctx.ops, RectF({0, 0}, {200, 20}));
    return Dimensions{{200, 100}};
  };
  f.layout(view);
  f.move({10, 10});
  f.layout(view);
  EXPECT_EQ(f.input().cursor(), Cursor::Text);
  f.press({10, 10});
  f.move({150, 10});
  f.layout(view);
  EXPECT_EQ(f.input().cursor(), Cursor::Text);
  f.release({150, 10});
  f.layout(view);
  EXPECT_EQ(f.input().cursor(), Cursor::ColResize);
  ASSERT_EQ(f.input().moveAreas().size(), 1u);
  EXPECT_EQ(f.input().moveAreas()[0], RectF({0, 0}, {200, 20}));
}

// A title bar: the move area lies under everything, and whatever is drawn
// over it that takes presses itself (a button, a chip) keeps its presses;
// pass-through areas, hover-only areas and areas drawn before it do not.
TEST(Cursor, MoveRegionsLeaveOutWhatIsDrawnOverThem) {
  test::Frame f({300, 40});
  Clickable btn;
  Probe chip, below, hover, observer;
  auto view = [&](Context& ctx) {
    pointerArea(ctx.ops, RectF({0, 0}, {300, 40}), &below, kBasic);
    systemMoveArea(ctx.ops, RectF({0, 0}, {300, 40}));
    pointerArea(ctx.ops, RectF({0, 0}, {300, 40}), &observer, uint16_t(PK::Press), true);
    pointerArea(ctx.ops, RectF({20, 5}, {80, 35}), &chip, kBasic);
    pointerArea(ctx.ops, RectF({100, 5}, {140, 35}), &hover, PK::Enter | PK::Leave);
    {
      ScopedOffset o(ctx.ops, {200, 5});
      btn.layout(ctx, [](Context&) { return Dimensions{{30, 30}}; });
    }
    {
      // Clipped to its visible part.
      ScopedClip c(ctx.ops, RectF({0, 0}, {300, 20}));
      pointerArea(ctx.ops, RectF({250, 0}, {290, 40}), &chip, kBasic);
    }
    return Dimensions{{300, 40}};
  };
  f.layout(view);
  const auto& in = f.input();
  ASSERT_EQ(in.moveRegions().size(), 1u);
  struct {
    PointF p;
    bool moves;
  } cases[] = {
      {{5, 20}, true},     // the bare strip
      {{50, 20}, false},   // the chip
      {{90, 20}, true},    // the gap between chip and hover area
      {{120, 20}, true},   // hover only
      {{215, 20}, false},  // the button
      {{235, 20}, true},   // just right of it
      {{260, 10}, false},  // the clipped chip's visible part
      {{260, 30}, true},   // clipped away
      {{310, 20}, false},  // outside the strip
  };
  for (auto& c : cases) EXPECT_EQ(in.movesWindowAt(c.p), c.moves) << c.p.x << "," << c.p.y;
}

TEST(List, VirtualisedScrollingJumpsAndStickyEnd) {
  test::Frame f({100, 100});
  ListState st;
  int n = 100;
  std::vector<int> laid;
  auto view = [&](Context& ctx) {
    laid.clear();
    return List(ctx, st, n, [&](Context& c, int i) {
      laid.push_back(i);
      return Dimensions{{c.constraints.max.w, 20}};
    });
  };
  f.layout(view);
  EXPECT_EQ(st.pos.first, 0);
  EXPECT_EQ(st.pos.count, 5);
  EXPECT_TRUE(st.pos.beforeEnd);
  EXPECT_EQ(st.pos.length, 2000);
  f.scroll({50, 50}, {0, 50});
  f.layout(view);
  EXPECT_EQ(st.pos.first, 2);
  EXPECT_EQ(st.pos.offset, 10);
  EXPECT_EQ(st.pos.count, 6);
  // Scrolling before the start stops at it; the rest goes on.
  f.scroll({50, 50}, {0, -500});
  f.layout(view);
  EXPECT_EQ(st.pos.first, 0);
  EXPECT_EQ(st.pos.offset, 0);
  st.scrollTo(40);
  f.layout(view);
  EXPECT_EQ(st.pos.first, 40);
  st.scrollBy(-30);
  f.layout(view);
  EXPECT_EQ(st.pos.first, 38);
  EXPECT_EQ(st.pos.offset, 10);
  st.jumpToEnd();
  f.layout(view);
  EXPECT_FALSE(st.pos.beforeEnd);
  EXPECT_EQ(st.pos.first, 95);
  // Sticky end: new items keep it at the end.
  st.scrollToEnd = true;
  n = 110;
  f.layout(view);
  EXPECT_EQ(st.pos.first, 105);
  EXPECT_FALSE(st.pos.beforeEnd);
  EXPECT_LE(laid.size(), 12u);  // only what is in view (and the measured edges)
  // Scrolled past the end: clamped.
  f.scroll({50, 50}, {0, 300});
  f.layout(view);
  EXPECT_EQ(st.pos.first, 105);
  EXPECT_EQ(st.pos.offsetLast, 0);
}

TEST(List, HorizontalTakesTheVerticalWheelAndItemsGetClicks) {
  test::Frame f({100, 50});
  ListState st;
  st.axis = Axis::Horizontal;
  std::vector<Clickable> items(20);
  int clicked = -1;
  auto view = [&](Context& ctx) {
    return List(ctx, st, 20, [&](Context& c, int i) {
      if (items[size_t(i)].clicked(c)) clicked = i;
      return items[size_t(i)].layout(c, [](Context&) { return Dimensions{{30, 50}}; });
    });
  };
  f.layout(view);
  f.scroll({50, 25}, {0, 45});
  f.layout(view);
  EXPECT_EQ(st.pos.first, 1);
  EXPECT_EQ(st.pos.offset, 15);
  f.click({20, 25});  // item 1 shows from -15 to 15, item 2 from 15 to 45
  f.layout(view);
  f.layout(view);
  EXPECT_EQ(clicked, 2);
}

// The list measures its first visible row to decide where the view
// starts: that row must still take a click spread over two frames.
TEST(List, EveryVisibleRowTakesAClickAcrossFrames) {
  test::Frame f({100, 100});
  ListState st;
  std::vector<Clickable> rows(30);
  std::vector<int> clicked;
  auto view = [&](Context& ctx) {
    return List(ctx, st, 30, [&](Context& c, int i) {
      if (rows[size_t(i)].clicked(c)) clicked.push_back(i);
      return rows[size_t(i)].layout(c, [](Context& k) { return Dimensions{{k.constraints.max.w, 20}}; });
    });
  };
  f.layout(view);
  for (int row = 0; row < 5; ++row) {
    f.click({50, float(row * 20 + 10)});
    f.layout(view);
    EXPECT_TRUE(rows[size_t(row)].pressed()) << row;
    f.layout(view);
  }
  EXPECT_EQ(clicked, (std::vector<int>{0, 1, 2, 3, 4}));
  // Scrolled by half a row: the partly shown first row still takes it.
  clicked.clear();
  f.scroll({50, 50}, {0, 30});
  f.layout(view);
  ASSERT_EQ(st.pos.first, 1);
  f.click({50, 5});
  f.layout(view);
  f.layout(view);
  EXPECT_EQ(clicked, std::vector<int>{1});
}

TEST(List, ScrollbarDragMovesTheList) {
  test::Frame f({100, 100});
  ListState st;
  ScrollbarStyle style;
  auto view = [&](Context& ctx) {
    return ScrollbarList(ctx, st, style, 100, [&](Context& c, int) {
      return Dimensions{{c.constraints.max.w, 20}};
    });
  };
  f.layout(view);
  f.layout(view);
  // Press near the bottom of the track: jumps there.
  f.press({96, 98});
  f.layout(view);
  f.layout(view);
  EXPECT_GT(st.pos.first, 80);
  f.move({96, 2});
  f.release({96, 2});
  f.layout(view);
  f.layout(view);
  EXPECT_LT(st.pos.first, 5);
}

TEST(DragAndDrop, RequestOfferAndData) {
  test::Frame f({300, 100});
  Draggable src;
  src.mime = "application/x-file";
  char target, wrongTarget;
  std::vector<TransferEvent> got, wrong;
  int frames = 0;
  auto view = [&](Context& ctx) {
    ++frames;
    if (auto m = src.requested(ctx)) src.offer(ctx, *m, "payload");
    for (auto& e : ctx.transferEvents(&target)) got.push_back(e);
    for (auto& e : ctx.transferEvents(&wrongTarget)) wrong.push_back(e);
    src.layout(
        ctx, [](Context&) { return Dimensions{{50, 50}}; },
        [](Context& c) {
          fillRect(c.ops, RectF({0, 0}, {10, 10}), guitest::kRed);
          return Dimensions{{10, 10}};
        });
    std::string_view types[] = {"text/plain", "application/x-file"};
    std::string_view other[] = {"text/plain"};
    dropTarget(ctx.ops, RectF({200, 0}, {300, 100}), &target, types);
    dropTarget(ctx.ops, RectF({100, 0}, {200, 100}), &wrongTarget, other);
    return Dimensions{{300, 100}};
  };
  f.layout(view);
  f.press({10, 10});
  f.layout(view);
  f.move({150, 50});
  f.layout(view);
  EXPECT_TRUE(src.dragging());
  // The preview is deferred, drawn at the pointer.
  bool preview = false;
  for (auto& r : f.inspect())
    if (r.deferred && r.kind == DrawKind::Rect) preview = r.bounds.min.x == 150 && r.bounds.min.y == 50;
  EXPECT_TRUE(preview);
  f.move({250, 50});
  f.release({250, 50});
  for (int i = 0; i < 4 && f.state().redraw | (i == 0); ++i) f.layout(view);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().kind, TransferEvent::Initiate);
  auto data = std::find_if(got.begin(), got.end(), [](auto& e) { return e.kind == TransferEvent::Data; });
  ASSERT_NE(data, got.end());
  EXPECT_EQ(data->mime, "application/x-file");
  EXPECT_EQ(data->data, "payload");
  EXPECT_TRUE(wrong.empty());
  EXPECT_FALSE(src.dragging());
}

// While a drag goes on, every target of its type under the pointer hears
// where the pointer is over it (two panes side by side: only the one under
// the pointer; a row's target over its pane's: both), the others nothing;
// and a source that answers with a stream hands the target that stream.
TEST(DragAndDrop, TargetsHearDragOverPositionsAndReadAnOfferedStream) {
  test::Frame f({400, 100});
  Draggable src;
  src.mime = "application/x-rows";
  char left, right, rowOnRight, other;
  std::map<const void*, std::vector<TransferEvent>> got;
  auto view = [&](Context& ctx) {
    if (auto m = src.requested(ctx)) src.offer(ctx, *m, bytesStream(std::string(40000, 'x')));
    for (const void* t : {(const void*)&left, (const void*)&right, (const void*)&rowOnRight, (const void*)&other})
      for (auto& e : ctx.transferEvents(t)) got[t].push_back(e);
    src.layout(
        ctx, [](Context&) { return Dimensions{{40, 40}}; }, [](Context&) { return Dimensions{{10, 10}}; });
    std::string_view types[] = {"application/x-rows"};
    std::string_view others[] = {"text/plain"};
    dropTarget(ctx.ops, RectF({0, 0}, {200, 100}), &left, types);
    {
      ScopedOffset o(ctx.ops, {200, 0});
      dropTarget(ctx.ops, RectF({0, 0}, {200, 100}), &right, types);
      ScopedOffset row(ctx.ops, {100, 40});
      dropTarget(ctx.ops, RectF({0, 0}, {100, 20}), &rowOnRight, types);
    }
    dropTarget(ctx.ops, RectF({0, 0}, {400, 100}), &other, others);
    return Dimensions{{400, 100}};
  };
  auto overs = [&](const void* t) {
    std::vector<PointF> out;
    for (auto& e : got[t])
      if (e.kind == TransferEvent::Over) out.push_back(e.pos);
    return out;
  };
  f.layout(view);
  f.move({10, 10});
  f.press({10, 10});
  f.layout(view);
  f.move({30, 30});  // starts the drag
  f.layout(view);
  ASSERT_TRUE(src.dragging());
  got.clear();
  f.move({120, 70});
  f.layout(view);
  EXPECT_EQ(overs(&left), (std::vector<PointF>{{120, 70}}));
  EXPECT_TRUE(overs(&right).empty());
  f.move({350, 50});
  f.layout(view);
  EXPECT_EQ(overs(&right), (std::vector<PointF>{{150, 50}})) << "local to the target's area";
  EXPECT_EQ(overs(&rowOnRight), (std::vector<PointF>{{50, 10}})) << "a target beneath another hears it too";
  EXPECT_EQ(overs(&left).size(), 1u) << "nothing new for the pane the pointer left";
  EXPECT_TRUE(got[&other].empty()) << "a target of another type hears nothing";
  auto ends = [&](const void* t) {
    std::vector<TransferEvent::Kind> k;
    for (auto& e : got[t])
      if (e.kind != TransferEvent::Over) k.push_back(e.kind);
    return k;
  };
  // The drop lands on the topmost target; it reads the offered stream.
  f.release({350, 50});
  for (int i = 0; i < 4; ++i) f.layout(view);
  std::shared_ptr<ReadStream> s;
  for (auto& e : got[&rowOnRight])
    if (e.kind == TransferEvent::Data) s = e.stream;
  ASSERT_TRUE(s);
  EXPECT_EQ(ends(&rowOnRight), std::vector<TransferEvent::Kind>{TransferEvent::Data}) << "no cancel for the drop's target";
  EXPECT_EQ(ends(&left), std::vector<TransferEvent::Kind>{TransferEvent::Cancel}) << "the others hear the drag end";
  EXPECT_FALSE(readAll(*bytesStream(std::string(40000, 'x')), 39999)) << "a stream past the limit gives none";
  auto all = readAll(*s, 1 << 20);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, std::string(40000, 'x'));
  // After the drop, moves reach no target.
  got.clear();
  f.move({100, 50});
  f.layout(view);
  EXPECT_TRUE(overs(&left).empty());
}

// A drop whose source never answers the request ends for its target as a
// cancelled drag in the frame after the request; one that is answered
// brings the data and no cancel.
TEST(DragAndDrop, AnUnansweredDropEndsAsACancel) {
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "answered" : "not answered");
    test::Frame f({300, 100});
    Draggable src;
    src.mime = "application/x-rows";
    char target;
    std::vector<TransferEvent::Kind> kinds;
    auto view = [&](Context& ctx) {
      if (auto m = src.requested(ctx); m && answer) src.offer(ctx, *m, "x");
      for (auto& e : ctx.transferEvents(&target))
        if (e.kind != TransferEvent::Over) kinds.push_back(e.kind);
      src.layout(ctx, [](Context&) { return Dimensions{{50, 50}}; }, [](Context&) { return Dimensions{{1, 1}}; });
      std::string_view types[] = {"application/x-rows"};
      dropTarget(ctx.ops, RectF({100, 0}, {300, 100}), &target, types);
      return Dimensions{{300, 100}};
    };
    f.layout(view);
    f.move({10, 10});
    f.press({10, 10});
    f.layout(view);
    f.move({200, 50});
    f.layout(view);
    f.layout(view);
    f.release({200, 50});
    for (int i = 0; i < 5; ++i) f.layout(view);
    using K = TransferEvent::Kind;
    EXPECT_EQ(kinds, answer ? (std::vector<K>{TransferEvent::Initiate, TransferEvent::Data})
                            : (std::vector<K>{TransferEvent::Initiate, TransferEvent::Cancel}));
  }
}
