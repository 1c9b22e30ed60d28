// Frame cost of the toolkit on one core.
//
// Goals: layout plus render of a 1920x1080 frame with 40 cards, 300 labels
// and rounded clips under 8 ms, drawn whole; the same frame when only one
// label changed since the frame the buffer holds under 2 ms (layout, the
// frame's summary, the damage and the redraw of what changed); the remote
// picture's 1920x1080 blit under 2 ms. The conversion of a decoded frame
// (libyuv) is measured beside them. The goal lines are printed at the end.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "gui/damage.hpp"
#include "gui/headless.hpp"
#include "gui/image.hpp"
#include "gui/label.hpp"
#include "gui/layout.hpp"
#include "gui/picture.hpp"
#include "gui/render.hpp"
#include "gui/vyr_sans.hpp"

using namespace gui;

namespace {

constexpr Size kScreen{1920, 1080};
constexpr int kCols = 8, kRows = 5;   // 40 cards
constexpr int kLabelsPerCard = 7;      // 280 + 20 titles = 300 labels

const char* kWords[] = {"Anslut", "Поврзи се", "datorn", "компјутерот", "fortsätt", "работа", "session", "relay",
                        "direkt", "врска", "filer", "датотеки", "→", "●", "—", "ljud"};

struct Scene {
  Theme theme;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> lines;

  Scene() {
    vyrsans::ApplyTypography(theme);
    for (int c = 0; c < kCols * kRows; ++c) {
      titles.push_back("Card " + std::to_string(c + 1) + " " + kWords[c % 16]);
      std::vector<std::string> ls;
      for (int l = 0; l < kLabelsPerCard; ++l) {
        std::string s;
        for (int w = 0; w < 3 + (c + l) % 5; ++w) s += std::string(kWords[(c * 7 + l * 3 + w) % 16]) + " ";
        s += std::to_string(c * 10 + l);
        ls.push_back(s);
      }
      lines.push_back(std::move(ls));
    }
  }

  Dimensions card(Context& ctx, int i) {
    Shaper& sh = *theme.shaper;
    auto content = [&](Context& c) {
      return Inset::uniform(10).layout(c, [&](Context& c2) {
        // Title plus the card's lines, in a column.
        boost::container::small_vector<FlexChild, 1 + kLabelsPerCard> kids;
        auto title = [&](Context& c3) {
          return Label(c3, sh, {theme.font(weight::Bold), 14, Color::rgb(0x0b2238), 1}, titles[i]);
        };
        kids.push_back(Rigid(title));
        struct Line {
          Scene* s;
          int card, line;
          Dimensions operator()(Context& c3) const {
            return Label(c3, *s->theme.shaper, {s->theme.font(), 11, Color::rgb(0x4a5a6a), 1}, s->lines[card][line]);
          }
        };
        Line ls[kLabelsPerCard];
        for (int l = 0; l < kLabelsPerCard; ++l) {
          ls[l] = Line{this, i, l};
          kids.push_back(Rigid(ls[l]));
        }
        return Flex{Axis::Vertical}.layout(c2, std::span<const FlexChild>(kids.data(), kids.size()));
      });
    };
    // A card as the widget kit draws one: three shadow layers, the border
    // colour, the face, and an accent band under the card's rounded clip.
    auto bg = [&](Context& c) {
      Size s = c.constraints.min;
      float w = float(s.w), h = float(s.h), r = 14;
      struct Layer {
        float grow, drop;
        uint8_t alpha;
      };
      for (Layer l : {Layer{0, 1, 28}, Layer{1, 3, 16}, Layer{3, 6, 8}})
        fillRRect(c.ops, RectF({-l.grow, l.drop - l.grow}, {w + l.grow, h + l.grow + l.drop}),
                  Radii::all(r + float(int(l.grow) / 2)), Color{0, 0, 0, l.alpha});
      fillRRect(c.ops, RectF({0, 0}, {w, h}), Radii::all(r), Color::rgb(0xd7dde4));
      fillRRect(c.ops, RectF({1, 1}, {w - 1, h - 1}), Radii::all(r - 1), Color::rgb(0xffffff));
      ScopedClip clip(c.ops, RectF({0, 0}, {w, h}), Radii::all(r));
      fillRect(c.ops, RectF({0, 0}, {w, 24}), Color::rgb(0xe8f4fb));
      return Dimensions{s};
    };
    return Background(ctx, bg, content);
  }

  Dimensions frame(Context& ctx) {
    paint(ctx.ops, Color::rgb(0xf3f5f8));
    int cw = (kScreen.w - 16 * (kCols + 1)) / kCols, ch = (kScreen.h - 16 * (kRows + 1)) / kRows;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        ScopedOffset off(ctx.ops, {16 + c * (cw + 16), 16 + r * (ch + 16)});
        Context cc = ctx.with(Constraints::exact({cw, ch}));
        card(cc, r * kCols + c);
      }
    }
    return {kScreen};
  }
};

struct Target {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kScreen.w, kScreen.h);
  cairo_t* cr = cairo_create(surface);
  ~Target() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void layoutFrame(Scene& scene, Ops& ops, FrameState& state) {
  ops.reset();
  state.clear();
  Context ctx(ops, Constraints::exact(kScreen), Metric{1, 1}, Time{}, &state);
  scene.frame(ctx);
}

void BM_CardsLayoutAndRender(benchmark::State& st) {
  Scene scene;
  Ops ops;
  FrameState fs;
  Target t;
  for (auto _ : st) {
    layoutFrame(scene, ops, fs);
    render(ops, t.cr);
    cairo_surface_flush(t.surface);
  }
  st.counters["ops"] = double(ops.size());
}
BENCHMARK(BM_CardsLayoutAndRender)->Unit(benchmark::kMillisecond);

void BM_CardsLayoutOnly(benchmark::State& st) {
  Scene scene;
  Ops ops;
  FrameState fs;
  for (auto _ : st) {
    layoutFrame(scene, ops, fs);
    benchmark::DoNotOptimize(ops.size());
  }
}
BENCHMARK(BM_CardsLayoutOnly)->Unit(benchmark::kMillisecond);

void BM_CardsRenderOnly(benchmark::State& st) {
  Scene scene;
  Ops ops;
  FrameState fs;
  Target t;
  layoutFrame(scene, ops, fs);
  for (auto _ : st) {
    render(ops, t.cr);
    cairo_surface_flush(t.surface);
  }
}
BENCHMARK(BM_CardsRenderOnly)->Unit(benchmark::kMillisecond);

// Frames where one label of one card changes its text each time: the rest
// of the scene is as in the frames above.
void BM_CardsOneLabelChanged(benchmark::State& st) {
  Scene scene;
  Ops ops;
  FrameState fs;
  const Color bg = Color::rgb(0xf3f5f8);
  auto px = Pixels::make(kScreen);
  layoutFrame(scene, ops, fs);
  renderInto(*px, ops, bg);
  DisplaySummary held, next;
  held.summarize(ops, kScreen, bg);
  std::string& line = scene.lines[17][3];
  const std::string base = line;
  size_t damaged = 0;
  int n = 0;
  for (auto _ : st) {
    line = base + " " + std::to_string(n++ % 100);
    layoutFrame(scene, ops, fs);
    next.summarize(ops, kScreen, bg);
    auto damage = damageBetween(held, next);
    renderDamaged(*px, ops, next, damage);
    std::swap(held, next);
    for (const Rect& r : damage) damaged += size_t(r.width()) * size_t(r.height());
  }
  st.counters["damagedPx"] = double(damaged) / double(std::max<int64_t>(1, int64_t(st.iterations())));
}
BENCHMARK(BM_CardsOneLabelChanged)->Unit(benchmark::kMillisecond);

// A frame of the remote picture: already at its target size, only copied.
void BM_PictureBlit1080p(benchmark::State& st) {
  PictureScaler sc;
  std::vector<uint8_t> y(size_t(kScreen.w) * kScreen.h, 120), u(y.size() / 4, 100), v(y.size() / 4, 160);
  Image img = sc.fromI420({y.data(), u.data(), v.data(), kScreen.w, kScreen.w / 2, kScreen.w / 2, kScreen}, kScreen);
  Ops ops;
  picture(ops, img, {0, 0});
  Target t;
  for (auto _ : st) {
    render(ops, t.cr);
    cairo_surface_flush(t.surface);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kScreen.w * kScreen.h * 4);
}
BENCHMARK(BM_PictureBlit1080p)->Unit(benchmark::kMillisecond);

// Converting a decoded 1080p frame, at its size and scaled down to a window.
void BM_PictureConvertI420(benchmark::State& st) {
  PictureScaler sc;
  std::vector<uint8_t> y(size_t(kScreen.w) * kScreen.h, 120), u(y.size() / 4, 100), v(y.size() / 4, 160);
  I420View view{y.data(), u.data(), v.data(), kScreen.w, kScreen.w / 2, kScreen.w / 2, kScreen};
  Size target{int(st.range(0)), int(st.range(1))};
  for (auto _ : st) {
    Image img = sc.fromI420(view, target);
    benchmark::DoNotOptimize(img.px.get());
  }
}
BENCHMARK(BM_PictureConvertI420)->Args({1920, 1080})->Args({1600, 900})->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps each one's time on the core (the work
// of the frame, without the time a busy machine keeps it waiting), for the
// goal lines.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ms[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

void goal(const GoalReporter& rep, const char* name, const char* what, double limitMs) {
  auto it = rep.ms.find(name);
  if (it == rep.ms.end()) return;
  std::printf("%s: %.2f ms on one core (goal: under %.0f ms): %s\n", what, it->second, limitMs,
              it->second < limitMs ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  goal(rep, "BM_CardsLayoutAndRender", "layout and full render of the 1920x1080 frame of 40 cards and 300 labels", 8);
  goal(rep, "BM_CardsOneLabelChanged", "the same frame after one label changed", 2);
  goal(rep, "BM_PictureBlit1080p", "blit of the 1920x1080 remote picture", 2);
  benchmark::Shutdown();
  return 0;
}
