/*
 * Checks how Capture turns the list of a MonitorSource into ordered rectangles, handles and
 * bounds, with no real monitor involved. Each test builds a Fixture from MonitorInfo values; its
 * Capture asks the fake source, and the answers are compared with rectangles worked out by hand,
 * in coordinates that may be negative. The fake also records the thread's DPI context and the
 * highest number of overlapping calls, so the tests can check how the source was asked as well as
 * what came back.
 */
#include "capture/capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace capture {
namespace {

Rect R(int x, int y, int w, int h) { return Rect::xywh(x, y, w, h); }

// A fixed list of monitors; remembers the awareness it was asked under and
// how many enumerations ran at once.
class FakeMonitors : public MonitorSource {
 public:
  explicit FakeMonitors(std::vector<MonitorInfo> m) : list(std::move(m)) {}
  std::vector<MonitorInfo> monitors() override {
    int now = ++inside;
    int seen = maxInside.load();
    // Raises maxInside to now unless the stored peak is already as high. A failed exchange reloads
    // seen, so a lower count can't overwrite a higher one, as a plain store could.
    while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
    }
    context = hidpi::linuxThreadContext();
    // Lets other threads run while inside is still raised, so overlapping calls have a chance to
    // show in maxInside.
    std::this_thread::yield();
    --inside;
    return list;
  }
  std::vector<MonitorInfo> list;
  std::atomic<int> inside{0}, maxInside{0};
  std::atomic<hidpi::Context> context{0};
};

struct Fixture {
  explicit Fixture(std::vector<MonitorInfo> m)
      : dpi(hidpi::linuxApi()), src(std::make_shared<FakeMonitors>(std::move(m))), cap(src, &dpi) {}
  hidpi::Awareness dpi;
  std::shared_ptr<FakeMonitors> src;
  // Has to stay the last member: it is built from src and the address of dpi, and is destroyed
  // before them.
  Capture cap;
};

TEST(Enumerate, PrimaryFirstOthersInSystemOrderUnreadableSkippedCornersOrdered) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> in;
    std::vector<Rect> rects;
    std::vector<Handle> handles;
  } cases[] = {
      {"nothing attached", {}, {}, {}},
      {"primary already first",
       {{1, R(0, 0, 1920, 1080), true}, {2, R(1920, 0, 1280, 1024), false}},
       {R(0, 0, 1920, 1080), R(1920, 0, 1280, 1024)},
       {1, 2}},
      {"primary listed last",
       {{7, R(-1280, 0, 1280, 1024), false}, {8, R(2560, 0, 1920, 1080), false}, {9, R(0, 0, 2560, 1440), true}},
       {R(0, 0, 2560, 1440), R(-1280, 0, 1280, 1024), R(2560, 0, 1920, 1080)},
       {9, 7, 8}},
      {"two flagged primary: the first is taken",
       {{1, R(0, 0, 100, 100), false}, {2, R(100, 0, 100, 100), true}, {3, R(200, 0, 100, 100), true}},
       {R(100, 0, 100, 100), R(0, 0, 100, 100), R(200, 0, 100, 100)},
       {2, 1, 3}},
      {"no primary: the system's order",
       {{4, R(0, 0, 10, 10), false}, {5, R(10, 0, 10, 10), false}},
       {R(0, 0, 10, 10), R(10, 0, 10, 10)},
       {4, 5}},
      {"unreadable monitor skipped, even a primary one",
       {{1, std::nullopt, true}, {2, R(0, 0, 800, 600), false}, {3, R(800, 0, 800, 600), true}},
       {R(800, 0, 800, 600), R(0, 0, 800, 600)},
       {3, 2}},
      {"swapped corners ordered",
       {{1, Rect{{1920, 1080}, {0, 0}}, true}, {2, Rect{{-10, 50}, {-1290, -974}}, false}},
       {R(0, 0, 1920, 1080), Rect{{-1290, -974}, {-10, 50}}},
       {1, 2}},
  };
  for (auto& c : cases) {
    Fixture f(c.in);
    auto m = f.cap.enumerateMonitorsH();
    EXPECT_EQ(m.rects, c.rects) << c.name;
    EXPECT_EQ(m.handles, c.handles) << c.name;
  }
}

TEST(Enumerate, RunsWithPerMonitorAwarenessAndPutsTheThreadBack) {
  Fixture f({{1, R(0, 0, 10, 10), true}});
  f.cap.enumerateMonitorsH();
  EXPECT_EQ(f.src->context.load(), hidpi::kPerMonitorV2);
  EXPECT_EQ(hidpi::linuxThreadContext(), hidpi::kUnaware);
}

TEST(Enumerate, ConcurrentEnumerationsDoNotMix) {
  std::vector<MonitorInfo> list;
  // Monitor i gets handle i + 1 and x = 100 * i. Only i == 3 is primary, so a correct result
  // starts with handle 4 at x = 300.
  for (int i = 0; i < 6; ++i) list.push_back({Handle(i + 1), R(i * 100, 0, 100, 100), i == 3});
  Fixture f(list);
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        auto m = f.cap.enumerateMonitorsH();
        if (m.rects.size() == 6 && m.handles.front() == 4 && m.rects.front() == R(300, 0, 100, 100)) ++good;
      }
    });
  for (auto& t : ts) t.join();
  // 8 threads times 50 rounds: a single mixed-up result leaves the count short.
  EXPECT_EQ(good.load(), 400);
  EXPECT_EQ(f.src->maxInside.load(), 1) << "the source is asked by one enumeration at a time";
}

TEST(Bounds, DisplayVirtualAndDesktop) {
  // Primary in the middle, one monitor left of it at negative x and lower,
  // one right of it and higher.
  Fixture three({{1, R(-1280, 200, 1280, 1024), false},
                 {2, R(0, 0, 2560, 1440), true},
                 {3, R(2560, -300, 1080, 1920), false}});
  // Indexes follow the enumeration order, primary first, so the monitor listed second is 0, the
  // left one 1 and the right one 2.
  EXPECT_EQ(three.cap.displayBounds(0), R(0, 0, 2560, 1440));
  EXPECT_EQ(three.cap.displayBounds(1), R(-1280, 200, 1280, 1024));
  EXPECT_EQ(three.cap.displayBounds(2), R(2560, -300, 1080, 1920));
  EXPECT_EQ(three.cap.displayBounds(3), R(0, 0, 2560, 1440)) << "out of range: the first";
  EXPECT_EQ(three.cap.displayBounds(-2), R(0, 0, 2560, 1440));
  // The smallest rectangle around all three: left -1280, top -300, right 2560 + 1080 = 3640,
  // bottom -300 + 1920 = 1620.
  EXPECT_EQ(three.cap.virtualBounds(), (Rect{{-1280, -300}, {3640, 1620}}));
  // Here -1 means the whole desktop, while displayBounds falls back to the first monitor for a
  // negative index.
  EXPECT_EQ(three.cap.desktopBounds(-1), three.cap.virtualBounds());
  EXPECT_EQ(three.cap.desktopBounds(2), R(2560, -300, 1080, 1920));

  Fixture one({{1, R(100, 50, 1920, 1080), true}});
  EXPECT_EQ(one.cap.virtualBounds(), R(100, 50, 1920, 1080));
  EXPECT_EQ(one.cap.desktopBounds(-1), R(100, 50, 1920, 1080));

  Fixture none({});
  EXPECT_EQ(none.cap.displayBounds(0), Rect{});
  EXPECT_EQ(none.cap.virtualBounds(), Rect{});
  EXPECT_EQ(none.cap.desktopBounds(-1), Rect{});
}

}  // namespace
}  // namespace capture
