// Two windows' threads drawing buttons and popovers at the same time share
// the kit's process-wide hover and reveal tables; under the thread
// sanitizer this shows they do so without a race.
#include <gtest/gtest.h>

#include <thread>

#include "uikit/button.hpp"
#include "uikit/hover.hpp"
#include "uikit/reveal.hpp"
#include "uikit/text.hpp"
#include "util.hpp"

namespace uikit {
namespace {

using namespace uikit::testing;
using namespace std::chrono_literals;

TEST(Threads, TwoWindowsShareTheAnimationTables) {
  auto window = [](int seed, float* lastT) {
    gui::test::Frame f({300, 200});
    f.now = gui::Time{} + std::chrono::seconds(40000 + seed);
    gui::Theme th = themed();
    std::array<Clickable, 80> clicks;  // enough to make the tables prune
    RevealTag tag;
    Card card{};
    card.Fill = gui::Color::rgb(0xffffff);
    card.Padding = 4;
    ButtonColors colours{gui::Color::rgb(0x0b6f9f), gui::Color::rgb(0xffffff), gui::Color::rgb(0xf4f7fa),
                         gui::Color::rgb(0x102a43), gui::Color::rgb(0xb6c9db), gui::Color::rgb(0x22c55e)};
    for (int i = 0; i < 200; ++i) {
      f.layout([&](gui::Context& c) {
        if (i == 1) RevealOpen(tag, c);
        for (int k = 0; k < 80; ++k) HoverFade(clicks[k], c);
        return Reveal(
            c, tag,
            [&](gui::Context& a) {
              Button b{.Label = "Go", .Theme = &th, .Click = &clicks[0]};
              return b.Layout(a, colours);
            },
            [](gui::Context&) { return gui::Dimensions{{50, 20}, 0}; }, card);
      });
      if (i == 2) f.move(f.centreOf(&clicks[0]));
      f.now += (i % 50 == 0) ? 61s : 16ms;
    }
    *lastT = HoverFade(clicks[0], *std::make_unique<gui::Context>(f.ops(), gui::Constraints{}, f.metric, f.now));
  };
  // HarfBuzz publishes its process-wide language entries on first use with
  // atomics of its own, which the sanitizer cannot see into (the library is
  // not instrumented): text is shaped once before the windows start.
  {
    gui::Theme th = themed();
    gui::test::Frame warm({100, 50});
    warm.layout([&](gui::Context& c) { return detail::text(c, th, "Go", 12, 0, gui::Color::rgb(0)); });
  }
  float a = 0, b = 0;
  std::thread t1(window, 1, &a), t2(window, 2, &b);
  t1.join();
  t2.join();
  EXPECT_FLOAT_EQ(a, 1.f);
  EXPECT_FLOAT_EQ(b, 1.f);
}

}  // namespace
}  // namespace uikit
