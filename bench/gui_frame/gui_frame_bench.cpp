// Frame cost of the toolkit on one core.
//
// Goals: layout plus render of a 1920x1080 frame with 40 cards, 300 labels
// and rounded clips under 8 ms; the remote picture's 1920x1080 blit under
// 2 ms. The conversion of a decoded frame (libyuv) is measured beside them.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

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

}  // namespace

BENCHMARK_MAIN();
