/*
 * Replays a recorded list of drawing operations onto a cairo context, in up to two walks of the
 * same list. When the target's matrix is a whole-pixel translation, the first walk finds, for each
 * rounded rectangle, a block that a later opaque shape hides; the second draws, leaving those
 * blocks out. The two visitors share nothing but a vector of blocks indexed by the running count
 * of drawn operations, so both must count the same operations in the same order. Pushes and pops
 * nest, and each visitor keeps its own stack for them: a vector of states in one, cairo's saved
 * states and groups in the other.
 */
#include "gui/render.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/damage.hpp"
#include "gui/image.hpp"
#include "gui/scaled_font.hpp"
#include "gui/walk.hpp"

namespace gui {

// Appends to the context's current path without starting a new one, so a caller that may have a
// path pending calls cairo_new_path first. The arguments lie in one flat array, and each verb
// takes its share from the front of what is left.
void addPath(cairo_t* cr, PathView p) {
  size_t a = 0;
  for (PathVerb v : p.verbs) {
    const float* f = p.args.data() + a;
    switch (v) {
      case PathVerb::Move: cairo_move_to(cr, f[0], f[1]); break;
      case PathVerb::Line: cairo_line_to(cr, f[0], f[1]); break;
      case PathVerb::Cubic: cairo_curve_to(cr, f[0], f[1], f[2], f[3], f[4], f[5]); break;
      case PathVerb::Arc:
        // The direction comes from the order of the angles. From 3 to 1 radians the arc runs back
        // by 2; cairo_arc would add a full turn to the end and sweep about 4.28 forward instead.
        if (f[4] >= f[3])
          cairo_arc(cr, f[0], f[1], f[2], f[3], f[4]);
        else
          cairo_arc_negative(cr, f[0], f[1], f[2], f[3], f[4]);
        break;
      case PathVerb::Close: cairo_close_path(cr); break;
    }
    // Must advance by exactly what the case above read, or every later verb reads shifted
    // coordinates.
    a += pathVerbArgs(v);
  }
}

void addRRect(cairo_t* cr, RectF r, Radii radii) {
  Path p;
  p.rrect(r, radii);
  addPath(cr, p.view());
}

namespace {

void setColor(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// The surface borrows the pixels' memory without copying it, so they must outlive it. The caller
// destroys the surface.
cairo_surface_t* surfaceFor(const Pixels& px) {
  cairo_format_t f = px.format() == PixelFormat::RGB24 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  // Cairo only reads from a source surface.
  return cairo_image_surface_create_for_data(const_cast<uint8_t*>(px.data()), f, px.width(), px.height(),
                                             px.stride());
}

bool translationOnly(const Affine& a) { return a.xx == 1 && a.yy == 1 && a.xy == 0 && a.yx == 0; }

// The device pixels a shape under a pure translation covers whole: for a
// rounded rectangle the band between its corners, full width.
Rect coveredBox(const Op& op, const Affine& ctm) {
  RectF r = ctm.apply(op.rect);
  float top = 0, bottom = 0;
  if (op.kind == OpKind::FillRRect) {
    // The taller corner of each side sets how far the band is cut in; the 0 keeps a negative
    // radius from widening it.
    top = std::max({op.radii.tl, op.radii.tr, 0.f});
    bottom = std::max({op.radii.bl, op.radii.br, 0.f});
  }
  // Rounded inward, so that a pixel covered in part is left out: with radii of 4, a shape from
  // (0.5, 0) to (40.5, 30) gives x 1 to 40 and y 4 to 26.
  Rect b{{int(std::ceil(r.min.x)), int(std::ceil(r.min.y + top))},
         {int(std::floor(r.max.x)), int(std::floor(r.max.y - bottom))}};
  // Corners that meet or overlap leave no band, and the result is then the plain empty rectangle.
  return b.empty() ? Rect{} : b;
}

// The test for empty comes first because two negative sides would multiply to a positive area.
int area(const Rect& r) { return r.empty() ? 0 : r.width() * r.height(); }

// Finds, for each rounded rectangle the frame draws, the largest block of
// its inside that a later opaque shape paints over completely (that shape
// drawn with no opacity group and no clip but pixel rectangles around it).
// Leaving such a block out of the earlier fill gives the same pixels, for
// the later shape writes its colour there whatever was below, and spares
// blending what nobody sees: the shadows and borders under a card's face.
class OcclusionFinder final : public OpVisitor {
 public:
  // Blocks smaller than this are not worth a second path.
  static constexpr int kMinArea = 1024;

  // The bottom state, with no clip and covering allowed, stays on the stack for the whole walk;
  // the pops never remove it.
  explicit OcclusionFinder(std::vector<Rect>& holes) : holes_(holes) { states_.push_back({}); }

  void push(const Ops&, const Op& op, const Affine& ctm) override {
    // Starts from a copy of the enclosing state, so a clip can only shrink and covering, once
    // ruled out, stays so for everything nested inside. A state is pushed for the other kinds too,
    // to match the pop.
    State st = states_.back();
    switch (op.kind) {
      case OpKind::PushClipRect:
        if (translationOnly(ctm)) {
          const RectF r = ctm.apply(op.rect);
          const Rect in{{int(std::ceil(r.min.x)), int(std::ceil(r.min.y))},
                        {int(std::floor(r.max.x)), int(std::floor(r.max.y))}};
          // A pixel the clip cuts through is not fully painted, hence the inward rounding here as
          // well.
          st.clip = st.clip.intersect(in);
        } else {
          st.covers = false;
        }
        break;
      case OpKind::PushClipRRect:
      case OpKind::PushClipPath:
      case OpKind::PushOpacity: st.covers = false; break;
      default: break;
    }
    states_.push_back(st);
  }
  void pop(const Ops&, const Op&) override {
    if (states_.size() > 1) states_.pop_back();
  }
  // Deferred content starts from a fresh state because the Renderer draws it with the clip reset.
  void beginDeferred(const Affine&) override { states_.push_back({}); }
  void endDeferred() override {
    if (states_.size() > 1) states_.pop_back();
  }

  void draw(const Ops&, const Op& op, const Affine& ctm) override {
    if (!isDrawn(op.kind)) return;
    // The index of this operation among the drawn ones. The Renderer's drawn_ must reach the same
    // number for it, so both count by isDrawn.
    const uint32_t k = uint32_t(inner_.size());
    const bool shape = (op.kind == OpKind::FillRRect || op.kind == OpKind::FillRect) && translationOnly(ctm);
    const Rect box = shape ? coveredBox(op, ctm) : Rect{};
    // Other kinds get an empty entry, which keeps the indices in step and means that nothing is
    // cut from them.
    inner_.push_back(op.kind == OpKind::FillRRect ? box : Rect{});
    const State& st = states_.back();
    // A translucent shape lets what lies below show through, so full alpha is required of a cover.
    if (shape && st.covers && op.color.a == 255) {
      const Rect cover = box.intersect(st.clip);
      if (area(cover) >= kMinArea) covers_.push_back({k, cover});
    }
  }

  // Call once the walk is over, since a shape can be hidden by one drawn much later. Each rounded
  // rectangle is tested against the covers after it and keeps the largest single overlap; overlaps
  // with several covers are not joined.
  void finish() {
    holes_.assign(inner_.size(), Rect{});
    for (size_t k = 0; k < inner_.size(); ++k) {
      if (area(inner_[k]) < kMinArea) continue;
      int best = 0;
      for (const Cover& c : covers_) {
        // Something drawn earlier, or the shape itself, hides nothing of it.
        if (c.index <= k) continue;
        const Rect hole = c.box.intersect(inner_[k]);
        if (area(hole) > best) {
          best = area(hole);
          holes_[k] = hole;
        }
      }
      // Both boxes may be large and still overlap in little, so the overlap has to reach the
      // minimum too.
      if (best < kMinArea) holes_[k] = {};
    }
  }

 private:
  struct State {
    // Stands for no clip. Measure it only after intersecting it with a real box, as its own width
    // would be 2^31, one more than an int holds.
    Rect clip{{-(1 << 30), -(1 << 30)}, {1 << 30, 1 << 30}};
    bool covers = true;
  };
  struct Cover {
    uint32_t index;
    Rect box;
  };
  std::vector<Rect>& holes_;
  std::vector<State> states_;
  std::vector<Rect> inner_;
  std::vector<Cover> covers_;
};

class Renderer final : public OpVisitor {
 public:
  Renderer(cairo_t* cr, std::span<const uint8_t> mask, std::span<const Rect> holes)
      : cr_(cr), mask_(mask), holes_(holes) {
    // Taken before the walk changes the matrix: hidden blocks and deferred content are placed
    // relative to it.
    cairo_get_matrix(cr, &base_);
  }

  void push(const Ops& ops, const Op& op, const Affine&) override {
    // Each kind handled here saves the cairo state once, the opacity group doing so by itself, and
    // pop undoes it with one matching call.
    switch (op.kind) {
      case OpKind::PushTransform: {
        cairo_save(cr_);
        const Affine& a = ops.affine(op);
        cairo_matrix_t m{a.xx, a.yx, a.xy, a.yy, a.x0, a.y0};
        cairo_transform(cr_, &m);
        break;
      }
      case OpKind::PushClipRect:
        cairo_save(cr_);
        cairo_rectangle(cr_, op.rect.min.x, op.rect.min.y, op.rect.width(), op.rect.height());
        cairo_clip(cr_);
        break;
      case OpKind::PushClipRRect:
        cairo_save(cr_);
        addRRect(cr_, op.rect, op.radii);
        cairo_clip(cr_);
        break;
      case OpKind::PushClipPath:
        cairo_save(cr_);
        cairo_new_path(cr_);
        addPath(cr_, ops.path(op));
        cairo_clip(cr_);
        break;
      case OpKind::PushOpacity: cairo_push_group(cr_); break;
      default: break;
    }
  }

  void pop(const Ops&, const Op& pushed) override {
    if (pushed.kind == OpKind::PushOpacity) {
      // Everything drawn since the push becomes one source and is blended once, so overlapping
      // shapes in the group do not show through each other.
      cairo_pop_group_to_source(cr_);
      cairo_paint_with_alpha(cr_, pushed.f);
    } else {
      cairo_restore(cr_);
    }
  }

  void draw(const Ops& ops, const Op& op, const Affine&) override {
    Rect hole;
    if (isDrawn(op.kind)) {
      // Counted before the mask is consulted, so that skipped operations still use up their index.
      // An empty mask draws everything; one shorter than the list skips the operations past its
      // end.
      const size_t k = drawn_++;
      if (!mask_.empty() && (k >= mask_.size() || !mask_[k])) return;
      if (k < holes_.size()) hole = holes_[k];
    }
    switch (op.kind) {
      case OpKind::Paint:
        setColor(cr_, op.color);
        cairo_paint(cr_);
        break;
      case OpKind::FillRect:
        setColor(cr_, op.color);
        cairo_rectangle(cr_, op.rect.min.x, op.rect.min.y, op.rect.width(), op.rect.height());
        cairo_fill(cr_);
        break;
      case OpKind::FillRRect:
        setColor(cr_, op.color);
        cairo_new_path(cr_);
        addRRect(cr_, op.rect, op.radii);
        if (!hole.empty()) {
          // The block a later opaque shape covers, left out: its edges lie
          // on pixel boundaries inside the shape, so every other pixel gets
          // exactly the coverage of the whole shape.
          cairo_matrix_t m;
          cairo_get_matrix(cr_, &m);
          cairo_matrix_t device = base_;
          // The block already includes the list's transforms, so it is added under the base
          // matrix; under the current one, a translation by 10 would count twice. Points already
          // in the path stay put when the matrix changes.
          cairo_set_matrix(cr_, &device);
          cairo_rectangle(cr_, hole.min.x, hole.min.y, hole.width(), hole.height());
          cairo_set_matrix(cr_, &m);
          // A point in the block lies within both outlines, an even count, and is left out; the
          // rest of the shape counts one and is filled.
          cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
          cairo_fill(cr_);
          // Later fills and clips on this context expect the winding rule.
          cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        } else {
          cairo_fill(cr_);
        }
        break;
      case OpKind::FillPath:
        setColor(cr_, op.color);
        cairo_new_path(cr_);
        addPath(cr_, ops.path(op));
        cairo_fill(cr_);
        break;
      case OpKind::StrokePath: stroke(ops, op); break;
      case OpKind::Image: image(ops, op); break;
      case OpKind::Picture: picture(ops, op); break;
      case OpKind::Glyphs: glyphs(ops, op); break;
      default: break;  // input areas are not drawn
    }
  }

  void beginDeferred(const Affine& ctm) override {
    cairo_save(cr_);
    cairo_reset_clip(cr_);
    // The matrix passed in is the full one from the list's root, so it is applied to the base and
    // not to whatever is current.
    cairo_set_matrix(cr_, &base_);
    cairo_matrix_t m{ctm.xx, ctm.yx, ctm.xy, ctm.yy, ctm.x0, ctm.y0};
    cairo_transform(cr_, &m);
  }

  void endDeferred() override { cairo_restore(cr_); }

 private:
  void stroke(const Ops& ops, const Op& op) {
    static constexpr cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    static constexpr cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND,
                                                  CAIRO_LINE_JOIN_BEVEL};
    setColor(cr_, op.color);
    cairo_set_line_width(cr_, op.f);
    // Values above 2 fall back to the last entry, which keeps the index within the table.
    cairo_set_line_cap(cr_, caps[std::min<int>(op.u8a, 2)]);
    cairo_set_line_join(cr_, joins[std::min<int>(op.u8b, 2)]);
    cairo_set_miter_limit(cr_, op.g > 0 ? op.g : 10);
    cairo_new_path(cr_);
    addPath(cr_, ops.path(op));
    cairo_stroke(cr_);
  }

  void image(const Ops& ops, const Op& op) {
    auto* px = static_cast<const Pixels*>(ops.ref(op.i3));
    cairo_surface_t* s = surfaceFor(*px);
    cairo_save(cr_);
    cairo_translate(cr_, op.rect.min.x, op.rect.min.y);
    // One unit becomes one image pixel: 100 pixels across a rectangle 200 wide give a scale of 2.
    // The source is set after this because cairo fixes a pattern to the matrix in force at that
    // moment.
    cairo_scale(cr_, op.rect.width() / px->width(), op.rect.height() / px->height());
    cairo_set_source_surface(cr_, s, 0, 0);
    cairo_pattern_t* pat = cairo_get_source(cr_);
    // Filtering at the border then repeats the edge pixels instead of blending in transparency.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pat, op.u8a == uint8_t(Filter::Nearest) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_rectangle(cr_, 0, 0, px->width(), px->height());
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(s);
  }

  void picture(const Ops& ops, const Op& op) {
    auto* px = static_cast<const Pixels*>(ops.ref(op.i3));
    // Only the origin is transformed; the pixels are copied 1:1 at the
    // device pixel it lands on.
    double x = op.rect.min.x, y = op.rect.min.y;
    // Must come before the matrix is reset below, which would lose where the origin lands.
    cairo_user_to_device(cr_, &x, &y);
    x = std::round(x);
    y = std::round(y);
    cairo_surface_t* s = surfaceFor(*px);
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_set_source_surface(cr_, s, x, y);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    // These pixels have no alpha, so they replace what is there without blending.
    if (px->format() == PixelFormat::RGB24) cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr_, x, y, px->width(), px->height());
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(s);
  }

  void glyphs(const Ops& ops, const Op& op) {
    auto* font = static_cast<const ScaledFont*>(op.tag);
    auto g = ops.glyphs(op);
    // Kept per thread: a steady frame converts glyphs without allocating.
    thread_local std::vector<cairo_glyph_t> buf;
    buf.resize(g.size());
    for (size_t i = 0; i < g.size(); ++i) buf[i] = {g[i].id, g[i].x, g[i].y};
    cairo_set_scaled_font(cr_, font->cairo());
    setColor(cr_, op.color);
    cairo_show_glyphs(cr_, buf.data(), int(buf.size()));
  }

  cairo_t* cr_;
  cairo_matrix_t base_;
  std::span<const uint8_t> mask_;
  std::span<const Rect> holes_;
  size_t drawn_ = 0;
};

}  // namespace

void render(const Ops& ops, cairo_t* cr) { render(ops, cr, {}); }

void render(const Ops& ops, cairo_t* cr, std::span<const uint8_t> draw) {
  // Per thread: a steady frame finds its hidden blocks without allocating.
  thread_local std::vector<Rect> holes;
  // The vector keeps the last frame's blocks. If the search below is skipped, it must be empty so
  // that shapes are drawn whole.
  holes.clear();
  // Only where the list's pixel boundaries are the target's.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == std::floor(m.x0) && m.y0 == std::floor(m.y0)) {
    OcclusionFinder f(holes);
    walk(ops, f);
    f.finish();
  }
  cairo_save(cr);
  // Built after finish, which may move the vector's storage, and after the save, so that the
  // walk's changes to colour, font and line settings do not reach the caller.
  Renderer r(cr, draw, holes);
  walk(ops, r);
  cairo_restore(cr);
}

}  // namespace gui
