// Real windows on a private X server with openbox (scripts/with-display):
// threads, pacing, clicks and typing through the X server (xdotool), a
// drop from an XDND source, options and actions, and a screenshot.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "demo_view.hpp"
#include "base/tasks.hpp"
#include "gui/clickable.hpp"
#include "gui/platform.hpp"
#include "window_util.hpp"
#include "x11_util.hpp"

using namespace gui;
using namespace guitest;
using namespace std::chrono_literals;

namespace {

unsigned long xWindowByTitle(const std::string& title) {
  std::string cmd = "xdotool search --name '^" + title + "$' 2>/dev/null | head -n1";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return 0;
  unsigned long id = 0;
  if (fscanf(f, "%lu", &id) != 1) id = 0;
  pclose(f);
  return id;
}

Point centre(Rect r) {
  return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
}

}  // namespace

TEST(Windows, ASlowWindowDoesNotStallAnotherOnItsOwnThread) {
  std::atomic<bool> slow{false}, sleeping{false};
  Clickable fastButton;
  std::atomic<int> fastClicks{0};
  int rc = platform::runMain([&] {
    WindowThread a({.title = "slow", .sizeDp = Size{300, 200}, .position = Point{40, 40}}, [&](Context& ctx) {
      paint(ctx.ops, Color::rgb(0x884444));
      if (slow.exchange(false)) {
        sleeping = true;
        std::this_thread::sleep_for(2s);
        sleeping = false;
      }
    });
    WindowThread b({.title = "fast", .sizeDp = Size{300, 200}, .position = Point{500, 40}}, [&](Context& ctx) {
      while (fastButton.clicked(ctx)) ++fastClicks;
      fastButton.add(ctx, RectF(Rect::fromSize(ctx.constraints.max)));
      paint(ctx.ops, Color::rgb(0x448844));
      ctx.invalidate();  // animates: a frame at every display interval
    });
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_TRUE(waitFor([&] { return a.win().framesPresented() > 0 && b.win().framesPresented() > 2; }));
    Rect bf = b.frame();
    slow = true;
    a.win().invalidate();
    ASSERT_TRUE(waitFor([&] { return sleeping.load(); }));
    auto sleptAt = std::chrono::steady_clock::now();
    uint64_t before = b.win().framesPresented();
    xclick(centre(bf));
    bool clicked = waitFor([&] { return fastClicks.load() > 0; }, 1500ms);
    bool stillSleeping = sleeping.load();
    // Frames presented over a second of the slow window's sleep.
    std::this_thread::sleep_until(sleptAt + 1s);
    uint64_t during = b.win().framesPresented() - before;
    EXPECT_TRUE(sleeping.load());
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(stillSleeping) << "the click was only seen after the slow frame ended";
    EXPECT_GT(during, 10u) << "the fast window stopped presenting";
    EXPECT_TRUE(waitFor([&] { return !sleeping.load(); }));
    platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// A double click whose second press the platform's thread reads late (it
// was busy, as on a loaded machine) is still one double click: its second
// press does not reach the button that took the first one's place.
TEST(Windows, ADoubleClickReadLateStaysOneDoubleClick) {
  Clickable top, other;
  std::atomic<int> topClicks{0}, otherPresses{0};
  std::atomic<bool> swapped{false};
  int rc = platform::runMain([&] {
    WindowThread w({.title = "late", .sizeDp = Size{300, 240}, .position = Point{60, 60}}, [&](Context& ctx) {
      paint(ctx.ops, Color::rgb(0x777777));
      // A list that moved: the first click puts the other row where it was.
      while (top.clicked(ctx)) {
        ++topClicks;
        swapped = true;
      }
      // Pressed and let go in one frame (both read late) is a click.
      while (other.clicked(ctx)) ++otherPresses;
      if (other.pressed()) ++otherPresses;
      const RectF upper = RectF(Rect::xywh(20, 20, 200, 60)), lower = RectF(Rect::xywh(20, 120, 200, 60));
      top.add(ctx, swapped ? lower : upper);
      other.add(ctx, swapped ? upper : lower);
      ctx.invalidate();
    });
    ASSERT_TRUE(w.ok()) << w.error();
    ASSERT_TRUE(waitFor([&] { return w.win().framesPresented() > 0; }));
    std::optional<RectF> at;
    w.win().run([&] { at = w.win().input().areaOf(&top); });
    ASSERT_TRUE(at);
    const Rect f = w.frame();
    const Point p{f.min.x + int((at->min.x + at->max.x) / 2), f.min.y + int((at->min.y + at->max.y) / 2)};
    // The second press 300 ms after the first; while it is made the
    // platform's thread is kept busy for 800 ms, from just after it read
    // the first click. On a busy machine the hand itself may be slow, its
    // presses more than a double click apart (two clicks, rightly taken as
    // such): the gesture is made again, a double click's time after the
    // last, until one took less than its pauses and a double click's time.
    long handMs = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      swapped = false;
      topClicks = 0;
      otherPresses = 0;
      // Frames drawn since: both rows back in place.
      const uint64_t reset = w.win().framesPresented();
      ASSERT_TRUE(waitFor([&] { return w.win().framesPresented() > reset + 1; }));
      std::atomic<long> took{0};
      std::thread hand([&] {
        const auto start = std::chrono::steady_clock::now();
        sh(fmt::format("xdotool mousemove {} {} sleep 0.1 mousedown 1 sleep 0.04 mouseup 1 sleep 0.26 mousedown 1 "
                       "sleep 0.04 mouseup 1",
                       p.x, p.y));
        took = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count());
      });
      const bool firstSeen = waitFor([&] { return topClicks.load() == 1; });
      platform::call([] { std::this_thread::sleep_for(800ms); });
      hand.join();
      EXPECT_TRUE(firstSeen);
      // The presses are read and their frames drawn once the platform's
      // thread is free again.
      const uint64_t after = w.win().framesPresented();
      ASSERT_TRUE(waitFor([&] { return w.win().framesPresented() > after + 2; }));
      handMs = took.load();
      if (handMs >= 600) {
        std::printf("the hand took %ld ms: its presses may have been two clicks; made again\n", handMs);
        sh("xdotool mousemove 1 1 sleep 1");
        continue;
      }
      EXPECT_EQ(topClicks.load(), 1);
      EXPECT_EQ(otherPresses.load(), 0) << "the second press reached the row that moved under it";
      break;
    }
    EXPECT_LT(handMs, 600) << "in five tries the hand never made its double click in time: nothing was checked";
    platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// What the toolkit runs once its loop is up is the first window, with its
// loop: the system (ps, gdb) and the program's list of its tasks (named at
// the end when one is left) call that thread so.
TEST(Windows, TheFirstWindowsThreadIsNamedForIt) {
  std::string comm;
  std::vector<std::string> tasks;
  int rc = platform::runMain([&] {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    comm = name;
    tasks = base::runningTasks();
    platform::quit(0);
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(comm, "first window");
  EXPECT_NE(std::find(tasks.begin(), tasks.end(), "first window"), tasks.end()) << fmt::format("{}", fmt::join(tasks, ", "));
}

TEST(Windows, InvalidationFromEightThreadsIsPacedAndKeepsTheLastFrame) {
  std::atomic<int64_t> counter{0}, seen{-1};
  int rc = platform::runMain([&] {
    WindowThread w({.title = "paced", .sizeDp = Size{200, 100}}, [&](Context& ctx) {
      seen = counter.load();
      paint(ctx.ops, Color::rgb(0x336699));
    });
    ASSERT_TRUE(w.ok()) << w.error();
    ASSERT_TRUE(waitFor([&] { return w.win().framesPresented() > 0; }));
    int rate = platform::displayRate();
    auto inv = w.win().invalidator();
    uint64_t before = w.win().framesPresented();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        while (std::chrono::steady_clock::now() - start < 1s) {
          counter.fetch_add(1);
          inv->invalidate();
        }
      });
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t frames = w.win().framesPresented() - before;
    int64_t last = counter.load();
    EXPECT_LE(double(frames), double(rate) * secs * 1.1 + 3) << "rate " << rate << " Hz over " << secs << " s";
    EXPECT_GE(frames, 5u);
    // The frame after the last invalidation is made and presented.
    EXPECT_TRUE(waitFor([&] { return seen.load() == last; }, 5s)) << seen.load() << " of " << last;
    platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

TEST(Windows, FileDropReachesTheRightWindowWithThePointerPosition) {
  int rc = platform::runMain([&] {
    WindowThread a({.title = "drop-a", .sizeDp = Size{300, 240}, .position = Point{40, 300}},
                   [&](Context& ctx) { paint(ctx.ops, Color::rgb(0xeeeeee)); });
    WindowThread b({.title = "drop-b", .sizeDp = Size{300, 240}, .position = Point{500, 300}},
                   [&](Context& ctx) { paint(ctx.ops, Color::rgb(0xdddddd)); });
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(waitFor([&] { return a.frames() > 0 && b.frames() > 0; }));
    unsigned long xb = xWindowByTitle("drop-b");
    ASSERT_NE(xb, 0u);
    Rect bf = b.frame();
    Point at{bf.min.x + 70, bf.min.y + 90};
    sh(fmt::format("xdotool mousemove {} {}", at.x, at.y));
    std::string why;
    ASSERT_TRUE(xdndDrop(xb, at.x, at.y, {"file:///tmp/one.txt", "file:///tmp/two%20words.txt"}, &why)) << why;
    ASSERT_TRUE(waitFor([&] { return !b.drops().empty(); }));
    auto d = b.drops().front();
    EXPECT_EQ(d.paths, (std::vector<std::string>{"/tmp/one.txt", "/tmp/two words.txt"}));
    EXPECT_NEAR(d.pos.x, 70, 1);
    EXPECT_NEAR(d.pos.y, 90, 1);
    EXPECT_TRUE(a.drops().empty());
    platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

TEST(Windows, OptionsActionsAndRunOnTheWindowThread) {
  std::atomic<std::thread::id> viewThread{};
  int rc = platform::runMain([&] {
    EXPECT_FALSE(platform::monitors().empty());
    EXPECT_TRUE(platform::globalPointer().has_value());
    // The pointer follows moves made outside our windows too.
    sh("xdotool mousemove 41 43");
    EXPECT_TRUE(waitFor([] { return platform::globalPointer() == std::optional<Point>(Point{41, 43}); }));
    EXPECT_GT(platform::systemScale(), 0.f);
    EXPECT_FALSE(platform::shiftHeldNow());
    WindowThread w({.title = "options", .sizeDp = Size{320, 200}, .minSizeDp = Size{200, 150}},
                   [&](Context& ctx) {
                     viewThread = std::this_thread::get_id();
                     paint(ctx.ops, Color::rgb(0xaaaaaa));
                   });
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(waitFor([&] { return w.frames() > 0; }));
    // run() runs on the window's thread and waits.
    std::thread::id ranOn;
    EXPECT_TRUE(w.win().run([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, viewThread.load());
    // Size, then maximise and restore; each shows in the size the frames get.
    w.win().option({.sizeDp = Size{400, 260}});
    EXPECT_TRUE(waitFor([&] { return w.win().outerFrame()->width() == 400; }));
    w.win().perform(Action::Maximize);
    EXPECT_TRUE(waitFor([&] { return w.win().outerFrame()->width() > 1000; }));
    EXPECT_TRUE(waitFor([&] {
      auto c = w.lastConfig();
      return c && c->mode == WindowMode::Maximized && c->sizePx.w > 1000;
    }));
    w.win().perform(Action::Restore);
    EXPECT_TRUE(waitFor([&] { return w.win().outerFrame()->width() == 400; }));
    w.win().perform(Action::Fullscreen);
    EXPECT_TRUE(waitFor([&] { return w.win().outerFrame()->width() == 1920; }));
    w.win().perform(Action::Restore);
    EXPECT_TRUE(waitFor([&] { return w.win().outerFrame()->width() == 400; }));
    // Maximise from full screen: out of full screen, and maximised.
    w.win().perform(Action::Fullscreen);
    EXPECT_TRUE(waitFor([&] {
      auto c = w.lastConfig();
      return c && c->mode == WindowMode::Fullscreen;
    }));
    w.win().perform(Action::Maximize);
    EXPECT_TRUE(waitFor([&] {
      auto c = w.lastConfig();
      return c && c->mode == WindowMode::Maximized && c->sizePx.w > 1000;
    })) << (w.lastConfig() ? int(w.lastConfig()->mode) : -1);
    w.win().perform(Action::Restore);
    EXPECT_TRUE(waitFor([&] { return w.win().outerFrame()->width() == 400; }));
    w.win().perform(Action::Minimize);
    EXPECT_TRUE(waitFor([&] {
      auto c = w.lastConfig();
      return c && c->mode == WindowMode::Minimized;
    }));
    w.win().perform(Action::Restore);
    EXPECT_TRUE(waitFor([&] {
      auto c = w.lastConfig();
      return c && c->mode == WindowMode::Windowed;
    }));
    EXPECT_TRUE(w.win().moveOuter(Rect::xywh(100, 120, 300, 200)));
    EXPECT_TRUE(waitFor([&] {
      auto r = w.win().outerFrame();
      return r && r->min.x == 100 && r->width() == 300;
    }));
    // Close: the loop ends with DestroyEvent; run() is refused after.
    w.win().perform(Action::Close);
    EXPECT_TRUE(waitFor([&] { return w.destroyed(); }));
    EXPECT_FALSE(w.win().run([] {}));
    w.win().invalidate();  // harmless now
    platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// Every title reaches the window manager as the text it was set to, in the
// locale the process runs in (this program sets none, so it runs in "C"
// whatever LANG says; "C.UTF-8" stands for one that would): the EWMH name in
// UTF-8, and the old name as a Latin-1 STRING where the title has only such
// characters, else in UTF-8 too, never bytes of one charset labelled as
// another. Read back from the X server, for a title given when the window
// opens and for one set later.
TEST(Windows, TitlesReachTheWindowManagerAsTheirText) {
  struct Title {
    std::string utf8;
    std::string wmType;
    std::string wmBytes;  // WM_NAME as the server holds it
  } const titles[] = {
      {"VYR Viewer — connect to a computer", "UTF8_STRING", "VYR Viewer — connect to a computer"},
      {"Café à la carte", "STRING", "Caf\xe9 \xe0 la carte"},
      {"Поврзи се · VYR", "UTF8_STRING", "Поврзи се · VYR"},
      {"plain title", "STRING", "plain title"},
  };
  const std::size_t n = std::size(titles);
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "the system has no locale " << locale;
    // A failed check ends the window's part; the loop is quit all the same.
    auto windows = [&] {
      for (std::size_t i = 0; i < n; ++i) {
        const Title& first = titles[i];
        const Title& later = titles[(i + 1) % n];
        WindowThread w({.title = first.utf8, .sizeDp = Size{320, 200}}, [](Context& ctx) {
          paint(ctx.ops, Color::rgb(0x336699));
        });
        ASSERT_TRUE(w.ok()) << w.error();
        unsigned long id = 0;
        ASSERT_TRUE(waitFor([&] {
          const auto ours = xWindowsOf(long(::getpid()));
          id = ours.size() == 1 ? ours.front() : 0;
          return id != 0;
        })) << "the window is not on the X server once";
        for (const Title* t : {&first, &later}) {
          SCOPED_TRACE(t->utf8);
          if (t == &later) w.win().option({.title = later.utf8});
          std::optional<xText> net, wm;
          const bool right = waitFor([&] {
            net = xTextProperty(id, "_NET_WM_NAME");
            wm = xTextProperty(id, "WM_NAME");
            return net && net->type == "UTF8_STRING" && net->bytes == t->utf8 && wm && wm->type == t->wmType &&
                   wm->bytes == t->wmBytes;
          });
          EXPECT_TRUE(right) << "_NET_WM_NAME: " << (net ? net->type + " \"" + net->bytes + "\"" : "none")
                             << "; WM_NAME: " << (wm ? wm->type + " \"" + wm->bytes + "\"" : "none");
        }
        w.win().perform(Action::Close);
        ASSERT_TRUE(waitFor([&] { return w.destroyed(); }));
        w.join();
        ASSERT_TRUE(waitFor([] { return xWindowsOf(long(::getpid())).empty(); }));
      }
    };
    int rc = platform::runMain([&] {
      windows();
      platform::quit(0);
    });
    EXPECT_EQ(rc, 0);
  }
  std::setlocale(LC_ALL, "C");
}

TEST(Windows, DemoWindowTakesClicksAndTypingAndLooksRight) {
  DemoView demo;
  int rc = platform::runMain([&] {
    WindowThread w({.title = "demo", .sizeDp = Size{480, 460}, .position = Point{200, 150}},
                   [&](Context& ctx) { demo.layout(ctx); });
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(waitFor([&] { return w.win().framesPresented() > 0; }));
    Rect f = w.frame();
    // The button, then the editor, then a row of the list.
    std::optional<RectF> btn, ed;
    w.win().run([&] {
      btn = w.win().input().areaOf(&demo.button);
      ed = w.win().input().areaOf(&demo.editor);
    });
    ASSERT_TRUE(btn && ed);
    xclick({f.min.x + int(btn->min.x) + 10, f.min.y + int(btn->min.y) + 10});
    EXPECT_TRUE(waitFor([&] { return demo.clicks.load() == 1; }));
    xclick({f.min.x + int(ed->min.x) + 20, f.min.y + int(ed->min.y) + 8});
    sh("xdotool type --delay 20 'Ground floor'");
    sh("xdotool key Return");
    std::string text;
    EXPECT_TRUE(waitFor([&] {
      w.win().run([&] { text = demo.submitted; });
      return text == "Ground floor";
    })) << text;
    xclick({f.min.x + 100, f.min.y + int(ed->max.y) + 70});
    EXPECT_TRUE(waitFor([&] {
      int s = -1;
      w.win().run([&] { s = demo.selected; });
      return s >= 0;
    }));
    sh(fmt::format("xdotool mousemove {} {}", f.min.x + 300, f.min.y + 380));
    sh("xdotool click 5 click 5 click 5");
    EXPECT_TRUE(waitFor([&] {
      int first = 0;
      w.win().run([&] { first = demo.list.pos.first; });
      return first > 0;
    }));
    // Let the caret settle in its visible phase, then take the shot.
    std::this_thread::sleep_for(300ms);
    auto px = grabScreen(f);
    ASSERT_TRUE(px);
    std::string path = test::shotDir() + "/demo_window.png";
    ASSERT_TRUE(writePNG(*px, path).has_value());
    // The title bar is dark and the button is blue.
    Color title = px->at(f.width() / 2 - 60, 8);
    EXPECT_LT(title.r + title.g + title.b, 200);
    Color b = px->at(int(btn->min.x) + 6, int(btn->min.y) + 6);
    EXPECT_GT(b.b, 150);
    EXPECT_LT(b.r, 120);
    // The title bar moves the window through the system's hit test.
    // The press goes to the program, which hands the move to the window
    // manager; on a busy machine that can come after a quick hand has
    // already moved on, and the manager follows only the pointer's moves
    // from then on. A hand drags until the window follows: it keeps
    // nudging the pointer at the spot it dragged to until the window is
    // there, and only then lets go.
    Point grip{f.min.x + 200, f.min.y + 15};
    sh(fmt::format("xdotool mousemove {} {} mousedown 1 sleep 0.1 mousemove {} {} sleep 0.1 mousemove {} {}", grip.x,
                   grip.y, grip.x + 40, grip.y + 20, grip.x + 120, grip.y + 60));
    auto followed = [&] {
      Rect now = w.frame();
      return now.min.x >= f.min.x + 100 && now.min.y >= f.min.y + 40;
    };
    for (int nudge = 0; nudge < 100 && !followed(); ++nudge) {
      std::this_thread::sleep_for(50ms);
      sh(fmt::format("xdotool mousemove {} {}", grip.x + 120 + nudge % 2, grip.y + 60));
    }
    sh("xdotool mouseup 1");
    EXPECT_TRUE(waitFor(followed, 5s)) << w.frame().min.x << "," << w.frame().min.y << " from " << f.min.x << ","
                                       << f.min.y;
    EXPECT_EQ(demo.clicks.load(), 1);
    platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}
