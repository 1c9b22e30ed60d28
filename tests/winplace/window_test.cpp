/*
 * Checks how Window reads and moves a native window through its owner, with FakeWindow playing the
 * owner. Work is handed to the owning thread, and the tests set flags on the fake to make one
 * stage fail, then compare the result or error text. The fake's lists show whether the window was
 * reached at all.
 */
#include "winplace/window.hpp"

#include <gtest/gtest.h>

#include "fake_window.hpp"

namespace winplace {
namespace {

using test::FakeWindow;

Rect R(int x, int y, int w, int h) { return Rect::xywh(x, y, w, h); }

// Success gives an empty string, so comparing with an error constant also fails when the operation
// unexpectedly worked.
std::string errorOf(const base::Status& st) { return st ? "" : st.error().message(); }

TEST(Window, WithoutAnOwnerEveryOperationFails) {
  Window w;
  EXPECT_FALSE(w.Frame());
  EXPECT_EQ(errorOf(w.Move(R(0, 0, 100, 100))), kErrNoWindow);
  EXPECT_FALSE(w.Restore("viewer"));
}

// Corners are put in order before the size is judged: {900, 650} and {100, 50} become 800 x 600 at
// 100, 50. A frame without width or height counts as none.
TEST(Window, FrameIsReadOnTheOwningThreadWithOrderedCorners) {
  struct Case {
    const char* name;
    std::optional<Rect> osFrame;
    std::optional<Rect> want;
  } cases[] = {
      {"plain", R(100, 50, 800, 600), R(100, 50, 800, 600)},
      {"negative coordinates", R(-1900, -20, 800, 600), R(-1900, -20, 800, 600)},
      {"swapped corners", Rect{{900, 650}, {100, 50}}, R(100, 50, 800, 600)},
      {"no width", R(100, 50, 0, 600), std::nullopt},
      {"no height", R(100, 50, 800, 0), std::nullopt},
      {"unreadable", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto fw = std::make_shared<FakeWindow>(c.osFrame);
    Window w(fw);
    EXPECT_EQ(w.Frame(), c.want) << c.name;
    // The read took place once, on the owner, even where no frame came of it.
    EXPECT_EQ(fw->readOnOwner, std::vector<bool>{true}) << c.name;
  }
}

TEST(Window, FrameFailsForAHiddenOrClosingWindow) {
  auto fw = std::make_shared<FakeWindow>(R(0, 0, 800, 600));
  Window w(fw);
  fw->shown = false;
  EXPECT_FALSE(w.Frame());
  fw->shown = true;
  fw->closing = true;
  EXPECT_FALSE(w.Frame());
  // Both calls gave up before the frame was read.
  EXPECT_TRUE(fw->readOnOwner.empty());
}

TEST(Window, MoveRunsOnTheOwningThreadAndReportsEachFailure) {
  auto fw = std::make_shared<FakeWindow>(R(0, 0, 800, 600));
  Window w(fw);
  ASSERT_TRUE(w.Move(R(-1800, 40, 1298, 874)));
  EXPECT_EQ(fw->moves, std::vector<Rect>{R(-1800, 40, 1298, 874)});
  EXPECT_EQ(fw->movedOnOwner, std::vector<bool>{true});

  EXPECT_EQ(errorOf(w.Move(R(10, 10, 0, 100))), kErrEmptyRect);
  // Unlike Frame, Move does not reorder corners: a swapped rectangle counts as empty.
  EXPECT_EQ(errorOf(w.Move(Rect{{500, 500}, {100, 100}})), kErrEmptyRect);

  fw->refuseMoves = true;
  EXPECT_EQ(errorOf(w.Move(R(10, 10, 100, 100))), kErrRefused);
  fw->refuseMoves = false;

  fw->shown = false;
  EXPECT_EQ(errorOf(w.Move(R(10, 10, 100, 100))), kErrNoWindow);
  // Shown again, so that the next failure comes from closing alone, which has an error of its own.
  fw->shown = true;

  fw->closing = true;
  EXPECT_EQ(errorOf(w.Move(R(10, 10, 100, 100))), kErrNeverRan);
  // Just the first move is listed, so none of the failed ones counted.
  EXPECT_EQ(fw->moves.size(), 1u);
}

TEST(Window, MoveFromAThreadThatDoesNotOwnTheWindowIsRefused) {
  auto fw = std::make_shared<FakeWindow>(R(0, 0, 800, 600));
  fw->runInline = true;  // the owner runs the work on the caller's thread
  Window w(fw);
  EXPECT_EQ(errorOf(w.Move(R(10, 10, 100, 100))), kErrOtherThread);
  EXPECT_TRUE(fw->movedOnOwner.empty()) << "the window was not touched";
  EXPECT_EQ(fw->frame(), R(0, 0, 800, 600));
}

}  // namespace
}  // namespace winplace
