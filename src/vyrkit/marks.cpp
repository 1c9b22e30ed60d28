/*
 * Draws a padded panel, section and navigation icons, a status dot and the product mark with an
 * optional ring. An icon is built from polylines given as fractions of its side, gathered in one
 * path and stroked together; some kinds then get filled discs on top. Sizes come in dp and are
 * turned into pixels through the context. Nothing is remembered between calls.
 */
#include "vyrkit/marks.hpp"

#include <cmath>
#include <initializer_list>

#include "brand/brand.hpp"
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"

namespace vyrkit {

namespace {

using Pts = std::initializer_list<gui::PointF>;

// One open polyline of fractions of s.
void polyline(gui::Path& p, float s, Pts pts) {
  // The first point only moves the pen, so each call adds a separate piece to the path instead of
  // joining it to the piece before.
  bool first = true;
  for (gui::PointF f : pts) {
    gui::PointF q{f.x * s, f.y * s};
    if (first)
      p.moveTo(q);
    else
      p.lineTo(q);
    first = false;
  }
}

void strokeLines(gui::Context& ctx, const gui::Path& p, gui::Color c) {
  gui::StrokeStyle st;
  // Keeps the line at least one pixel wide where one dp comes to less.
  st.width = std::max(1.f, float(ctx.dp(1)));
  st.cap = gui::Cap::Round;
  st.join = gui::Join::Round;
  gui::stroke(ctx.ops, p, st, c);
}

// A disc inscribed in a box whose corners are the fractions of s truncated.
void disc(gui::Context& ctx, int s, float x0, float y0, float x1, float y1, gui::Color c) {
  // For s = 16 the tunnel's fractions 0, 0.15, 0.20, 0.35 give the corners (0, 2) and (3, 5), a
  // disc 3 px across. At s = 4 both x values truncate to 0, and the empty box draws nothing.
  gui::RectF box{{float(int(x0 * float(s))), float(int(y0 * float(s)))},
                 {float(int(x1 * float(s))), float(int(y1 * float(s)))}};
  if (box.empty()) return;
  gui::Path p;
  p.ellipse(box);
  gui::fill(ctx.ops, p, c);
}

}  // namespace

gui::Dimensions vyrViewerPanel(gui::Context& ctx, gui::Color fill, int radiusDp, float insetDp, gui::Widget content) {
  gui::Dimensions d;
  gui::CallOp call;
  {
    // The content is recorded first because the fill needs its size; replaying the recording after
    // the paint puts the content on top.
    gui::Macro m = gui::Macro::record(ctx.ops);
    d = gui::Inset::uniform(insetDp).layout(ctx, content);
    call = m.stop();
  }
  // With a fully transparent fill the content is replayed without the clip, so its corners are not
  // rounded off.
  if (fill.a == 0) {
    call.add(ctx.ops);
    return d;
  }
  const gui::RectF box{{0, 0}, {float(d.size.w), float(d.size.h)}};
  // The clip lasts until the function returns, so it bounds the content as well as the fill.
  gui::ScopedClip clip(ctx.ops, box, gui::Radii::all(float(ctx.dp(float(radiusDp)))));
  gui::paint(ctx.ops, fill);
  call.add(ctx.ops);
  return d;
}

gui::Dimensions vyrWorkspaceIcon(gui::Context& ctx, int kind, gui::Color c, int sizeDp) {
  const int si = ctx.dp(float(sizeDp));
  const float s = float(si);
  gui::Path p;
  switch (kind) {
    case SectionScreen:
      polyline(p, s, {{0.08f, 0.16f}, {0.92f, 0.16f}, {0.92f, 0.70f}, {0.08f, 0.70f}, {0.08f, 0.16f}});
      polyline(p, s, {{0.50f, 0.70f}, {0.50f, 0.86f}});
      polyline(p, s, {{0.31f, 0.86f}, {0.69f, 0.86f}});
      break;
    case SectionFiles:
      polyline(p, s,
               {{0.08f, 0.30f}, {0.38f, 0.30f}, {0.47f, 0.40f}, {0.92f, 0.40f}, {0.86f, 0.82f}, {0.12f, 0.82f},
                {0.08f, 0.30f}});
      break;
    case SectionTunnel:
      polyline(p, s, {{0.10f, 0.25f}, {0.37f, 0.25f}, {0.63f, 0.75f}, {0.90f, 0.75f}});
      polyline(p, s, {{0.72f, 0.57f}, {0.90f, 0.75f}, {0.72f, 0.93f}});
      break;
    case SectionChat:
      polyline(p, s,
               {{0.10f, 0.18f}, {0.90f, 0.18f}, {0.90f, 0.68f}, {0.42f, 0.68f}, {0.20f, 0.88f}, {0.20f, 0.68f},
                {0.10f, 0.68f}, {0.10f, 0.18f}});
      polyline(p, s, {{0.28f, 0.42f}, {0.72f, 0.42f}});
      break;
    case SectionDrive:
      polyline(p, s, {{0.08f, 0.30f}, {0.92f, 0.30f}, {0.92f, 0.70f}, {0.08f, 0.70f}, {0.08f, 0.30f}});
      polyline(p, s, {{0.08f, 0.52f}, {0.92f, 0.52f}});
      break;
    // An unknown kind leaves the path empty and draws nothing, but still takes up its square in
    // the layout.
    default: break;
  }
  if (!p.empty() && si > 0) strokeLines(ctx, p, c);
  if (kind == SectionTunnel) disc(ctx, si, 0, 0.15f, 0.20f, 0.35f, c);
  if (kind == SectionDrive) disc(ctx, si, 0.70f, 0.57f, 0.80f, 0.67f, c);
  return {{si, si}};
}

gui::Dimensions statusDotViewer(gui::Context& ctx, gui::Color c, int diameterDp) {
  const int d = ctx.dp(float(diameterDp));
  if (d <= 0) return {};
  gui::Path p;
  p.ellipse({{0, 0}, {float(d), float(d)}});
  gui::fill(ctx.ops, p, c);
  return {{d, d}};
}

gui::Dimensions vyrViewerMark(gui::Context& ctx, int sizeDp) {
  return brand::Mark(theme::viewerPalette().accent, theme::vyrGold, float(sizeDp), ctx);
}

gui::Dimensions vyrViewerMarkRinged(gui::Context& ctx, int sizeDp, gui::Color ring) {
  gui::Dimensions d = vyrViewerMark(ctx, sizeDp);
  const float g = float(ctx.dp(2));
  // The corner radius grows by the same g as the box, which keeps the ring's corners concentric
  // with a quarter-size radius. At one pixel per dp a 40 dp mark gives g = 2 and r = 10 + 2 = 12.
  const float r = float(ctx.dp(float(sizeDp) * 0.25f)) + g;
  gui::Path p;
  p.rrect({{-g, -g}, {float(d.size.w) + g, float(d.size.h) + g}}, gui::Radii::all(r));
  gui::StrokeStyle st;
  st.width = g;
  gui::stroke(ctx.ops, p, st, ring);
  // This is the size of the mark alone: the ring lies outside it, and the caller has to leave room
  // for it.
  return d;
}

gui::Dimensions vyrNavIcon(int kind, gui::Color c, float sizeDp, gui::Context& ctx) {
  const int si = ctx.dp(sizeDp);
  const float s = float(si);
  gui::Path p;
  switch (kind) {
    case 0:
      polyline(p, s, {{0.15f, 0.5f}, {0.82f, 0.5f}});
      polyline(p, s, {{0.57f, 0.25f}, {0.82f, 0.5f}, {0.57f, 0.75f}});
      break;
    case 1:
      polyline(p, s, {{0.17f, 0.2f}, {0.83f, 0.2f}, {0.83f, 0.75f}, {0.17f, 0.75f}});
      // Four points make three sides; closing the piece adds the left one.
      p.close();
      polyline(p, s, {{0.38f, 0.86f}, {0.62f, 0.86f}});
      break;
    case 2:
      for (float y : {0.25f, 0.5f, 0.75f}) polyline(p, s, {{0.12f, y}, {0.88f, y}});
      break;
    // Unlike vyrWorkspaceIcon, an unknown kind still gets a drawing here.
    default:
      polyline(p, s, {{0.15f, 0.48f}, {0.5f, 0.18f}, {0.85f, 0.48f}});
      polyline(p, s, {{0.25f, 0.43f}, {0.25f, 0.84f}, {0.75f, 0.84f}, {0.75f, 0.43f}});
      break;
  }
  if (si > 0) strokeLines(ctx, p, c);
  if (kind == 2 && si > 0) {
    // The knobs keep a 2 dp radius at any icon size, while their centres scale with it and sit on
    // the three lines' heights.
    const float r = ctx.metric.dpf(2);
    gui::Path knobs;
    for (gui::PointF k : {gui::PointF{0.34f, 0.25f}, gui::PointF{0.66f, 0.5f}, gui::PointF{0.43f, 0.75f}})
      knobs.circle({k.x * s, k.y * s}, r);
    gui::fill(ctx.ops, knobs, c);
  }
  return {{si, si}};
}

}  // namespace vyrkit
