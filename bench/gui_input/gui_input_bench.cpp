// Input-to-present latency of a click on the demo window: from the time the
// platform thread took the click's release from the X server to the moment
// the frame that shows the new click count was copied to the window. The
// goal is one display interval plus the frame's own render time; both are
// reported as counters beside it.
//
// Clicks are real X input (xdotool), on a display of its own:
//   scripts/with-display build/bench/gui_input/gui_input_bench
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "gui/platform.hpp"
#include "gui/window.hpp"
#include "tests/gui/demo_view.hpp"

using namespace gui;
using namespace std::chrono;

namespace {

struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t showing = 0;        // the frame that first shows the newest click
  std::optional<Time> input;   // the input that frame routed
  bool presented = false;
  nanoseconds latency{}, render{};
};

guitest::DemoView* gDemo;
std::shared_ptr<Window> gWin;
Probe gProbe;
Rect gButton;

void BM_ClickToPresent(benchmark::State& state) {
  double renderSum = 0;
  int64_t n = 0;
  for (auto _ : state) {
    int before = gDemo->clicks.load();
    {
      std::lock_guard l(gProbe.mu);
      gProbe.presented = false;
    }
    std::string cmd = fmt::format("xdotool mousemove {} {} click 1", (gButton.min.x + gButton.max.x) / 2,
                                  (gButton.min.y + gButton.max.y) / 2);
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("xdotool failed");
      break;
    }
    std::unique_lock l(gProbe.mu);
    if (!gProbe.cv.wait_for(l, seconds(5), [&] { return gProbe.presented && gDemo->clicks.load() > before; })) {
      state.SkipWithError("the click never showed");
      break;
    }
    state.SetIterationTime(duration<double>(gProbe.latency).count());
    renderSum += duration<double, std::milli>(gProbe.render).count();
    ++n;
  }
  double interval = 1000.0 / platform::displayRate();
  double render = n ? renderSum / double(n) : 0;
  state.counters["interval_ms"] = interval;
  state.counters["render_ms"] = render;
  state.counters["goal_ms"] = interval + render;
}
BENCHMARK(BM_ClickToPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int rc = platform::runMain([&] {
    guitest::DemoView demo;
    gDemo = &demo;
    std::thread loop;
    auto w = Window::open({.title = "latency", .sizeDp = Size{480, 460}, .position = Point{100, 100}});
    if (!w) {
      std::fprintf(stderr, "gui_input_bench: %s\n", w.error().message().c_str());
      platform::quit(1);
      return;
    }
    gWin = *w;
    gWin->onPresented([](const PresentInfo& p) {
      std::lock_guard l(gProbe.mu);
      if (p.frame == gProbe.showing && gProbe.input && !gProbe.presented) {
        gProbe.latency = duration_cast<nanoseconds>(p.presented - *gProbe.input);
        gProbe.render = p.renderTime;
        gProbe.presented = true;
        gProbe.cv.notify_all();
      }
    });
    std::atomic<bool> ready{false};
    loop = std::thread([&] {
      Ops ops;
      int shown = 0;
      while (true) {
        Event e = gWin->nextEvent();
        if (auto* f = std::get_if<FrameEvent>(&e)) {
          gWin->frame(*f, ops, [&](Context& ctx) {
            demo.layout(ctx);
            if (demo.clicks.load() != shown) {
              shown = demo.clicks.load();
              std::lock_guard l(gProbe.mu);
              gProbe.showing = ctx.frame()->serial;
              gProbe.input = gWin->input().lastInputTime();
            }
          });
          ready = true;
        } else if (std::get_if<DestroyEvent>(&e)) {
          break;
        }
      }
    });
    while (!ready) std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(200));
    std::optional<RectF> b;
    gWin->run([&] { b = gWin->input().areaOf(&demo.button); });
    Rect frame = gWin->outerFrame().value_or(Rect{});
    if (b) gButton = b->roundOut().offset(frame.min);
    benchmark::RunSpecifiedBenchmarks();
    gWin->perform(Action::Close);
    loop.join();
    gWin.reset();
    platform::quit(0);
  });
  benchmark::Shutdown();
  return rc;
}
