#include <initializer_list>

#include "brand/brand.hpp"
#include "gui/ops.hpp"
#include "gui/path.hpp"
#include "gui/vyr_sans.hpp"

namespace brand {

namespace {

struct Frac {
  float x, y;
};

// One stroke through the points (fractions of the side), at width w x s.
void strokeThrough(gui::Ops& ops, float s, std::initializer_list<Frac> pts, float w, gui::Color c) {
  gui::Path p;
  bool first = true;
  for (Frac f : pts) {
    gui::PointF pt{f.x * s, f.y * s};
    if (first)
      p.moveTo(pt);
    else
      p.lineTo(pt);
    first = false;
  }
  gui::StrokeStyle st;  // the toolkit's default ends and joins
  st.width = w * s;
  gui::stroke(ops, p, st, c);
}

}  // namespace

gui::Dimensions Mark(gui::Color squareColor, gui::Color accentColor, float sizeDp, gui::Context& ctx) {
  int px = std::max(0, ctx.dp(sizeDp));
  if (px == 0) return {{0, 0}, 0};
  float s = float(px);
  float radius = ctx.metric.dpf(sizeDp * 0.25f);
  const gui::Color white = gui::Color::rgb(0xffffff);
  gui::ScopedClip clip(ctx.ops, gui::RectF{{0, 0}, {s, s}}, gui::Radii::all(radius));
  gui::paint(ctx.ops, squareColor);
  // The monitor: screen outline, stand and base.
  strokeThrough(ctx.ops, s, {{0.30f, 0.27f}, {0.78f, 0.27f}, {0.78f, 0.65f}, {0.30f, 0.65f}, {0.30f, 0.27f}}, 0.075f,
                white);
  strokeThrough(ctx.ops, s, {{0.54f, 0.65f}, {0.54f, 0.76f}}, 0.07f, white);
  strokeThrough(ctx.ops, s, {{0.40f, 0.77f}, {0.68f, 0.77f}}, 0.07f, white);
  // Three speed strokes to its left.
  strokeThrough(ctx.ops, s, {{0.12f, 0.34f}, {0.27f, 0.34f}}, 0.07f, accentColor);
  strokeThrough(ctx.ops, s, {{0.10f, 0.47f}, {0.27f, 0.47f}}, 0.07f, accentColor);
  strokeThrough(ctx.ops, s, {{0.15f, 0.60f}, {0.27f, 0.60f}}, 0.07f, accentColor);
  return {{px, px}, 0};
}

std::shared_ptr<const gui::FontCollection> Collection() { return gui::vyrsans::Collection(); }
void ApplyTypography(gui::Theme& theme) { gui::vyrsans::ApplyTypography(theme); }

}  // namespace brand
