/*
 * Checks spanning a window over the whole virtual desktop and putting it back, with a fake window
 * and a fake monitor list in place of a display. Each test builds a Desk from monitor rectangles,
 * passes a FakeWindow to enter, and hands the returned token to exit. The fake records its frame,
 * its moves and its topmost changes, so the tests can check side effects and their order as well
 * as results. Failures are told apart by their error text.
 */
#include "spanwin/spanwin.hpp"

#include <gtest/gtest.h>

#include "tests/winplace/fake_window.hpp"

namespace spanwin {
namespace {

using winplace::test::FakeWindow;

Rect R(int x, int y, int w, int h) { return Rect::xywh(x, y, w, h); }

// Reads rects at call time, so the list may be filled after the Capture is built. Handles count
// from 1, and the first rectangle listed is the primary monitor.
class ListedMonitors : public capture::MonitorSource {
 public:
  std::vector<capture::MonitorInfo> monitors() override {
    std::vector<capture::MonitorInfo> out;
    for (std::size_t i = 0; i < rects.size(); ++i) out.push_back({capture::Handle(i + 1), rects[i], i == 0});
    return out;
  }
  std::vector<Rect> rects;
};

// A primary, a 4K monitor left of it and lower, one right of it and higher.
const std::vector<Rect> kThree = {R(0, 0, 1920, 1080), R(-3840, 200, 3840, 2160), R(1920, -400, 1080, 1920)};
// Left, top, right and bottom extremes of kThree: -3840 from the left monitor, -400 from the right
// one, 1920 + 1080 = 3000, and 200 + 2160 = 2360.
const Rect kAll{{-3840, -400}, {3000, 2360}};

// Member order matters: cap takes src and the address of dpi, and span takes the address of cap,
// so each must be declared after what it uses. A copied Desk would still point into the original.
struct Desk {
  explicit Desk(std::vector<Rect> m) { src->rects = std::move(m); }
  std::shared_ptr<ListedMonitors> src = std::make_shared<ListedMonitors>();
  hidpi::Awareness dpi{hidpi::linuxApi()};
  capture::Capture cap{src, &dpi};
  Spanner span{&cap};
};

// Success gives an empty string, so comparing with an error text also fails when the call
// unexpectedly succeeds.
std::string errorOf(const base::Status& st) { return st ? "" : st.error().message(); }
template <class T>
std::string errorOf(const base::Result<T>& r) {
  return r ? "" : r.error().message();
}

TEST(Span, MultiMonitorCountsTheAttachedMonitors) {
  EXPECT_FALSE(Desk({}).span.MultiMonitor());
  EXPECT_FALSE(Desk({R(0, 0, 1920, 1080)}).span.MultiMonitor());
  EXPECT_TRUE(Desk({R(0, 0, 1920, 1080), R(1920, 0, 1920, 1080)}).span.MultiMonitor());
  EXPECT_TRUE(Desk(kThree).span.MultiMonitor());
}

TEST(Span, EnterStretchesTopmostOverTheVirtualDesktopAndExitPutsItBack) {
  Desk d(kThree);
  auto fw = std::make_shared<FakeWindow>(R(100, 80, 1298, 874), 7);
  auto t = d.span.enter(winplace::Window(fw));
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(*t, 7u) << "the token is the window's handle";
  EXPECT_EQ(fw->frame(), kAll);
  EXPECT_EQ(fw->topmost, std::vector<bool>{true});

  ASSERT_TRUE(d.span.exit(*t));
  EXPECT_EQ(fw->frame(), R(100, 80, 1298, 874));
  EXPECT_EQ(fw->topmost, (std::vector<bool>{true, false}));
  EXPECT_EQ(errorOf(d.span.exit(*t)), kErrNoSaved) << "the saved frame is used once";
}

// By the second enter the window's frame is already kAll; saving that would make exit restore the
// spanned frame.
TEST(Span, EnteringTwiceKeepsTheFirstSavedFrame) {
  Desk d(kThree);
  auto fw = std::make_shared<FakeWindow>(R(100, 80, 1298, 874));
  winplace::Window w(fw);
  auto t = d.span.enter(w);
  ASSERT_TRUE(t);
  ASSERT_TRUE(d.span.enter(w));
  ASSERT_TRUE(d.span.exit(*t));
  EXPECT_EQ(fw->frame(), R(100, 80, 1298, 874));
}

TEST(Span, EachWindowGoesBackToItsOwnFrame) {
  Desk d(kThree);
  auto a = std::make_shared<FakeWindow>(R(100, 80, 1298, 874), 1);
  auto b = std::make_shared<FakeWindow>(R(-3000, 400, 900, 700), 2);
  auto ta = d.span.enter(winplace::Window(a));
  auto tb = d.span.enter(winplace::Window(b));
  ASSERT_TRUE(ta && tb);
  EXPECT_NE(*ta, *tb);
  ASSERT_TRUE(d.span.exit(*tb));
  EXPECT_EQ(b->frame(), R(-3000, 400, 900, 700));
  EXPECT_EQ(a->frame(), kAll) << "the other window stays spanned";
  ASSERT_TRUE(d.span.exit(*ta));
  EXPECT_EQ(a->frame(), R(100, 80, 1298, 874));
}

TEST(Span, EnterFailures) {
  {
    Desk d(kThree);
    EXPECT_EQ(errorOf(d.span.enter(winplace::Window())), kErrNoWindow);
    auto hidden = std::make_shared<FakeWindow>(R(0, 0, 100, 100));
    hidden->shown = false;
    EXPECT_EQ(errorOf(d.span.enter(winplace::Window(hidden))), kErrNoWindow);
    auto unreadable = std::make_shared<FakeWindow>(std::nullopt);
    // The frame must be read before anything moves, since without it there would be nothing to
    // restore.
    EXPECT_EQ(errorOf(d.span.enter(winplace::Window(unreadable))), kErrRectRefused);
    EXPECT_TRUE(unreadable->moves.empty());
  }
  {
    Desk none({});
    auto fw = std::make_shared<FakeWindow>(R(0, 0, 100, 100));
    EXPECT_EQ(errorOf(none.span.enter(winplace::Window(fw))), kErrNoMonitors);
    EXPECT_TRUE(fw->moves.empty());
  }
  {
    // A refused move leaves no saved frame behind (and no topmost window):
    // the next span saves the frame the window has then.
    Desk d(kThree);
    auto fw = std::make_shared<FakeWindow>(R(0, 0, 100, 100), 9);
    fw->refuseMoves = true;
    EXPECT_EQ(errorOf(d.span.enter(winplace::Window(fw))), kErrPosRefused);
    // Topmost is set before the move, so a refused move has to undo it.
    EXPECT_EQ(fw->topmost, (std::vector<bool>{true, false}));
    EXPECT_EQ(errorOf(d.span.exit(9)), kErrNoSaved);
    fw->refuseMoves = false;
    ASSERT_TRUE(fw->setOuterRect(R(50, 50, 640, 480)));
    auto t = d.span.enter(winplace::Window(fw));
    ASSERT_TRUE(t);
    ASSERT_TRUE(d.span.exit(*t));
    // A frame left over from the refused enter would show here as 0, 0, 100, 100.
    EXPECT_EQ(fw->frame(), R(50, 50, 640, 480));
  }
}

TEST(Span, ExitFailures) {
  Desk d(kThree);
  EXPECT_EQ(errorOf(d.span.exit(12345)), kErrNoSaved);

  auto fw = std::make_shared<FakeWindow>(R(0, 0, 100, 100), 3);
  auto t = d.span.enter(winplace::Window(fw));
  ASSERT_TRUE(t);
  fw->refuseMoves = true;
  // A failed exit still uses up the token, so a caller cannot retry with it.
  EXPECT_EQ(errorOf(d.span.exit(*t)), kErrPosRefused);
  EXPECT_EQ(errorOf(d.span.exit(*t)), kErrNoSaved) << "the saved frame is gone either way";

  // The window closed while spanned.
  auto gone = std::make_shared<FakeWindow>(R(0, 0, 100, 100), 4);
  auto tg = d.span.enter(winplace::Window(gone));
  ASSERT_TRUE(tg);
  gone->shown = false;
  // A window hidden after enter still has its saved frame, so exit reports the refused move and
  // not kErrNoSaved.
  EXPECT_EQ(errorOf(d.span.exit(*tg)), kErrPosRefused);
}

}  // namespace
}  // namespace spanwin
