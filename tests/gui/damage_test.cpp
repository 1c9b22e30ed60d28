// Drawing only what changed: a buffer brought up to date by the damaged
// rectangles holds exactly the pixels of a full redraw of the same frame,
// over a scene of everything the renderer draws (cards with translucent
// shadows, rounded clips, an opacity group, strokes, an image, a rotated
// mark, a deferred overlay and real text), while labels change, move and
// disappear and shapes swap their order.
#include <cstring>
#include <optional>
#include <string>

#include "gui/damage.hpp"
#include "gui/render.hpp"
#include "gui/image.hpp"
#include "gui/label.hpp"
#include "gui/vyr_sans.hpp"
#include "util.hpp"

using namespace gui;

namespace {

constexpr Size kSize{640, 400};
const Color kBg = Color::rgb(0xf3f5f8);

struct Scene {
  std::string title = "Session ready";
  std::optional<std::string> status = "Поврзи се → relay 42";
  Point statusAt{40, 220};
  Color accent = Color::rgb(0x1a7fd0);
  bool redOnTop = false;
  float groupAlpha = 0.6f;
};

struct Fixture : ::testing::Test {
  Theme th;
  Ops ops;
  std::shared_ptr<Pixels> icon = Pixels::make({12, 12});
  Fixture() {
    vyrsans::ApplyTypography(th);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) icon->row(y)[x] = (x + y) % 3 ? 0xff2060a0u : 0x80400000u;
  }

  void label(const std::string& text, Point at, float sp, Color c) {
    ScopedOffset off(ops, at);
    FrameState fs;
    Context ctx(ops, Constraints{{0, 0}, {400, 100}}, Metric{1, 1}, Time{}, &fs);
    Label(ctx, *th.shaper, {th.font(), sp, c, 1}, text);
  }

  void build(const Scene& s) {
    ops.reset();
    paint(ops, kBg);
    for (int i = 0; i < 3; ++i) {
      ScopedOffset off(ops, {20 + i * 205, 20});
      const float w = 190, h = 150, r = 14;
      fillRRect(ops, RectF({-1, 2}, {w + 1, h + 4}), Radii::all(r + 1), Color{0, 0, 0, 24});
      fillRRect(ops, RectF({0, 0}, {w, h}), Radii::all(r), Color::rgb(0xd7dde4));
      fillRRect(ops, RectF({1, 1}, {w - 1, h - 1}), Radii::all(r - 1), Color::rgb(0xffffff));
      ScopedClip clip(ops, RectF({0, 0}, {w, h}), Radii::all(r));
      fillRect(ops, RectF({0, 0}, {w, 24}), i == 1 ? s.accent : Color::rgb(0xe8f4fb));
    }
    label(s.title, {34, 26}, 13, Color::rgb(0x0b2238));
    label("Card two", {239, 26}, 13, Color::rgb(0x0b2238));
    if (s.status) label(*s.status, s.statusAt, 11, Color::rgb(0x4a5a6a));
    // Two overlapping squares whose order changes.
    const RectF a({300, 200}, {360, 260}), b({330, 230}, {390, 290});
    if (s.redOnTop) {
      fillRect(ops, b, guitest::kBlue);
      fillRect(ops, a, Color{255, 0, 0, 200});
    } else {
      fillRect(ops, a, Color{255, 0, 0, 200});
      fillRect(ops, b, guitest::kBlue);
    }
    {
      ScopedOpacity op(ops, s.groupAlpha);
      fillRRect(ops, RectF({420, 200}, {520, 280}), Radii::all(10), Color::rgb(0x30a040));
      label("group", {430, 230}, 12, Color::rgb(0xffffff));
    }
    Path p;
    p.moveTo({40, 300});
    p.lineTo({120, 360});
    p.lineTo({200, 310});
    stroke(ops, p, {.width = 3, .cap = Cap::Round, .join = Join::Miter}, Color::rgb(0x803080));
    image(ops, Image{icon}, RectF({560, 300}, {584, 324}));
    {
      ScopedTransform t(ops, Affine::rotate({600, 360}, 0.4f));
      fillRect(ops, RectF({580, 350}, {620, 370}), Color{200, 120, 0, 180});
    }
    auto m = Macro::record(ops);
    fillRRect(ops, RectF({250, 330}, {330, 380}), Radii::all(6), Color{20, 20, 20, 160});
    defer(ops, m.stop());
  }
};

bool samePixels(const Pixels& a, const Pixels& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), size_t(a.stride()) * size_t(a.height())) == 0;
}

int area(const std::vector<Rect>& rs) {
  int n = 0;
  for (const Rect& r : rs) n += r.width() * r.height();
  return n;
}

TEST_F(Fixture, DamagedFramesArePixelIdenticalToFullRedraws) {
  Scene s;
  build(s);
  auto held = renderToPixels(ops, kSize, kBg);
  DisplaySummary before;
  before.summarize(ops, kSize, kBg);

  struct Step {
    const char* what;
    void (*change)(Scene&);
    bool small;  // a small part of the window is damaged
  };
  const Step steps[] = {
      {"nothing changes", [](Scene&) {}, true},
      {"a label changes its text", [](Scene& sc) { sc.status = "Поврзи се → relay 43 — direkt"; }, true},
      {"the title changes", [](Scene& sc) { sc.title = "Session ended"; }, true},
      {"the label moves", [](Scene& sc) { sc.statusAt = {60, 232}; }, true},
      {"the label disappears", [](Scene& sc) { sc.status.reset(); }, true},
      {"the label comes back", [](Scene& sc) { sc.status = "back"; }, true},
      {"two shapes swap their order", [](Scene& sc) { sc.redOnTop = true; }, true},
      {"a group's opacity changes", [](Scene& sc) { sc.groupAlpha = 0.3f; }, true},
      {"a band under a rounded clip changes colour", [](Scene& sc) { sc.accent = Color::rgb(0xd01a40); }, true},
  };
  for (const Step& step : steps) {
    step.change(s);
    build(s);
    DisplaySummary now;
    now.summarize(ops, kSize, kBg);
    auto damage = damageBetween(before, now);
    if (std::string(step.what) == "nothing changes") {
      EXPECT_TRUE(damage.empty());
    }
    if (step.small) {
      EXPECT_LT(area(damage), kSize.w * kSize.h / 4) << step.what;
    }
    renderDamaged(*held, ops, now, damage);
    auto full = renderToPixels(ops, kSize, kBg);
    EXPECT_TRUE(samePixels(*held, *full)) << step.what;
    if (!samePixels(*held, *full)) {
      Rect bad{{9999, 9999}, {-1, -1}};
      int n = 0;
      for (int y = 0; y < kSize.h; ++y)
        for (int x = 0; x < kSize.w; ++x)
          if (held->row(y)[x] != full->row(y)[x]) {
            ++n;
            bad.min = {std::min(bad.min.x, x), std::min(bad.min.y, y)};
            bad.max = {std::max(bad.max.x, x + 1), std::max(bad.max.y, y + 1)};
            if (n < 4) printf("  (%d,%d) %08x vs %08x\n", x, y, held->row(y)[x], full->row(y)[x]);
          }
      ADD_FAILURE() << step.what << ": " << n << " pixels differ in " << bad.min.x << "," << bad.min.y << " - "
                    << bad.max.x << "," << bad.max.y;
      for (const Rect& r : damage) printf("  damage %d,%d - %d,%d\n", r.min.x, r.min.y, r.max.x, r.max.y);
      (void)writePNG(*held, ::testing::TempDir() + "damaged.png");
      (void)writePNG(*full, ::testing::TempDir() + "full.png");
    }
    before = std::move(now);
  }
}

// A window's back buffers come back in turn, each holding an older frame:
// each catches up from its own frame, a new buffer is drawn whole, and a
// buffer at the address of a forgotten one is not taken for it.
TEST_F(Fixture, BuffersTakenInTurnCatchUpFromTheirOwnFrames) {
  DamageTracker tracker;
  std::shared_ptr<Pixels> bufs[2] = {Pixels::make(kSize), Pixels::make(kSize)};
  Scene s;
  for (int frame = 0; frame < 8; ++frame) {
    s.status = "status " + std::to_string(frame * 7);
    s.statusAt = {40 + frame * 3, 220};
    s.redOnTop = frame % 3 == 0;
    build(s);
    Pixels& buf = *bufs[frame % 2];
    const size_t drawn = tracker.render(buf, frame < 2, ops, kBg);
    if (frame >= 2) {
      EXPECT_LT(drawn, size_t(kSize.w * kSize.h / 4)) << frame;
    }
    EXPECT_TRUE(samePixels(buf, *renderToPixels(ops, kSize, kBg))) << "frame " << frame;
  }
  // A fresh buffer is drawn whole whatever the tracker knew of its address.
  auto fresh = Pixels::make(kSize);
  EXPECT_EQ(tracker.render(*fresh, true, ops, kBg), size_t(kSize.w * kSize.h));
  EXPECT_TRUE(samePixels(*fresh, *renderToPixels(ops, kSize, kBg)));
}

// A new size or background is drawn whole; a change in a reused image's
// pixels is seen although the image object is the same.
TEST_F(Fixture, SizeBackgroundAndImageContentChangesAreSeen) {
  Scene s;
  build(s);
  DisplaySummary a, b;
  a.summarize(ops, kSize, kBg);
  b.summarize(ops, {kSize.w, kSize.h + 1}, kBg);
  ASSERT_EQ(damageBetween(a, b).size(), 1u);
  EXPECT_EQ(damageBetween(a, b)[0], Rect::fromSize(b.size));
  b.summarize(ops, kSize, guitest::kWhite);
  EXPECT_EQ(damageBetween(a, b)[0], Rect::fromSize(kSize));

  auto held = renderToPixels(ops, kSize, kBg);
  icon->row(5)[5] = 0xff00ff00u;
  build(s);
  b.summarize(ops, kSize, kBg);
  auto damage = damageBetween(a, b);
  ASSERT_FALSE(damage.empty());
  renderDamaged(*held, ops, b, damage);
  EXPECT_TRUE(samePixels(*held, *renderToPixels(ops, kSize, kBg)));
}

// Translucent shadows and borders under an opaque face are drawn with the
// face's inside left out (nobody sees it): the pixels are exactly those of
// drawing everything, as when the face comes in a list of its own. Faces
// under a rounded clip or in an opacity group, or rotated, hide nothing.
TEST(Occlusion, ShapesUnderAnOpaqueFaceGiveTheSamePixels) {
  auto under = [](Ops& ops, int variant) {
    paint(ops, kBg);
    for (int i = 0; i < 4; ++i) {
      ScopedOffset off(ops, {10 + i * 150, 10 + (i % 2) * 7});
      for (float grow : {0.f, 1.f, 3.f})
        fillRRect(ops, RectF({-grow, 1.5f - grow}, {130 + grow, 170.5f + grow}), Radii::all(14 + grow / 2),
                  Color{0, 0, 0, uint8_t(28 - grow * 6)});
      fillRRect(ops, RectF({0, 0}, {130, 170}), Radii{14, 14, 4, 4}, Color::rgb(0xd7dde4));
      if (variant == 1) fillRRect(ops, RectF({0.5f, 40}, {129.5f, 60}), Radii::all(3), Color{255, 0, 0, 90});
    }
  };
  auto faces = [](Ops& ops, int variant) {
    for (int i = 0; i < 4; ++i) {
      ScopedOffset off(ops, {10 + i * 150, 10 + (i % 2) * 7});
      std::optional<ScopedClip> clip;
      std::optional<ScopedOpacity> group;
      std::optional<ScopedTransform> turn;
      if (variant == 2 && i == 1) clip.emplace(ops, RectF({0, 0}, {130, 170}), Radii::all(30));
      if (variant == 2 && i == 2) group.emplace(ops, 0.8f);
      if (variant == 2 && i == 3) turn.emplace(ops, Affine::rotate({65, 85}, 0.05f));
      if (variant == 3) {
        ScopedClip rect(ops, RectF({0, 20}, {130, 120}));
        fillRRect(ops, RectF({1, 1}, {129, 169}), Radii::all(13), guitest::kWhite);
      } else {
        fillRRect(ops, RectF({1, 1}, {129, 169}), Radii::all(13), guitest::kWhite);
      }
    }
  };
  for (int variant : {0, 1, 2, 3}) {
    Ops one, first, second;
    under(one, variant);
    faces(one, variant);
    under(first, variant);
    faces(second, variant);
    auto together = renderToPixels(one, {620, 200}, kBg);
    auto apart = renderToPixels(first, {620, 200}, kBg);
    cairo_surface_t* s = cairo_image_surface_create_for_data(apart->data(), CAIRO_FORMAT_ARGB32, apart->width(),
                                                             apart->height(), apart->stride());
    cairo_t* cr = cairo_create(s);
    render(second, cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    EXPECT_TRUE(samePixels(*together, *apart)) << "variant " << variant;
  }
}

}  // namespace
