// Destroying a window while other threads invalidate it and post to it
// (run under ThreadSanitizer and AddressSanitizer as well).
#include <gtest/gtest.h>

#include "gui/platform.hpp"
#include "window_util.hpp"

using namespace gui;
using namespace guitest;
using namespace std::chrono_literals;

// SDL opens a D-Bus connection that libdbus keeps until process exit (SDL
// 2.26 has no way to shut it down): a library's allocation, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

TEST(Windows, DestroyWhileOtherThreadsInvalidateIsClean) {
  int rc = platform::runMain([&] {
    for (int round = 0; round < 3; ++round) {
      std::atomic<bool> stop{false};
      std::atomic<int> runs{0};
      auto w = std::make_unique<WindowThread>(WindowOptions{.title = "doomed", .sizeDp = Size{200, 120}},
                                              [&](Context& ctx) {
                                                paint(ctx.ops, Color::rgb(0x994400));
                                                ctx.invalidateAt(ctx.now + 1ms);
                                              });
      ASSERT_TRUE(w->ok());
      auto inv = w->win().invalidator();
      std::shared_ptr<Window> held = w->shared();
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i)
        // Half hold only an invalidator, half the window itself; the last
        // of these lets the window object go, on its own thread.
        threads.emplace_back([&, i, inv, own = i % 2 ? held : nullptr] {
          while (!stop) {
            inv->invalidate();
            inv->invalidateAt(std::chrono::system_clock::now());
            if (own) own->invalidate();
            if (i == 1 && own->run([&] { runs.fetch_add(1); })) continue;
          }
        });
      // The posts must have reached the live window before it closes: on a
      // busy machine the posting thread may not have started by then.
      ASSERT_TRUE(waitFor([&] { return w->win().framesPresented() > 3 && runs.load() > 0; }));
      // Close from another thread while the others keep at it.
      if (round == 0) w->win().perform(Action::Close);
      if (round == 1) platform::post([&] { held->perform(Action::Close); });
      if (round == 2) std::thread([&] { held->perform(Action::Close); }).join();
      EXPECT_TRUE(waitFor([&] { return w->destroyed(); }));
      w->join();
      w->release();
      held.reset();
      std::this_thread::sleep_for(100ms);  // invalidating a window that is gone
      stop = true;
      for (auto& t : threads) t.join();
    }
    platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// A window whose surface the display can no longer give is destroyed with
// the error, for the application to report; a window closed normally
// carries none.
TEST(Windows, ALostSurfaceDestroysTheWindowWithTheError) {
  int rc = platform::runMain([&] {
    for (bool lose : {false, true}) {
      WindowThread w(WindowOptions{.title = "lost", .sizeDp = Size{200, 120}},
                     [&](Context& ctx) { paint(ctx.ops, Color::rgb(0x336699)); });
      ASSERT_TRUE(w.ok());
      ASSERT_TRUE(waitFor([&] { return w.win().framesPresented() > 0; }));
      if (lose) {
        gui::test::loseSurface(w.win(), "no memory for the window");
        w.win().invalidate();
      } else {
        w.win().perform(Action::Close);
      }
      ASSERT_TRUE(waitFor([&] { return w.destroyed(); }));
      w.join();
      if (lose)
        EXPECT_EQ(w.destroyError(), "gui: cannot show the window: no memory for the window");
      else
        EXPECT_FALSE(w.destroyError());
    }
    platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}
