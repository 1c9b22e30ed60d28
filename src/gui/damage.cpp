#include "gui/damage.hpp"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gui/headless.hpp"
#include "gui/image.hpp"
#include "gui/render.hpp"
#include "gui/scaled_font.hpp"
#include "gui/walk.hpp"

namespace gui {

namespace {

// A 64-bit fingerprint built word by word.
struct Hasher {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  void word(uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
  }
  void f(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    word(u);
  }
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t v;
      std::memcpy(&v, b + i, 8);
      word(v);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, b + i, n - i);
    word(tail ^ (uint64_t(n) << 56));
  }
  void rect(RectF r) {
    f(r.min.x), f(r.min.y), f(r.max.x), f(r.max.y);
  }
  void affine(const Affine& a) { f(a.xx), f(a.yx), f(a.xy), f(a.yy), f(a.x0), f(a.y0); }
  void path(PathView p) {
    bytes(p.verbs.data(), p.verbs.size_bytes());
    bytes(p.args.data(), p.args.size_bytes());
  }
};

RectF pathBounds(PathView p) {
  RectF b{{1e30f, 1e30f}, {-1e30f, -1e30f}};
  auto add = [&](float x, float y) {
    b.min = {std::min(b.min.x, x), std::min(b.min.y, y)};
    b.max = {std::max(b.max.x, x), std::max(b.max.y, y)};
  };
  size_t a = 0;
  for (PathVerb v : p.verbs) {
    const float* f = p.args.data() + a;
    switch (v) {
      case PathVerb::Move:
      case PathVerb::Line: add(f[0], f[1]); break;
      case PathVerb::Cubic: add(f[0], f[1]), add(f[2], f[3]), add(f[4], f[5]); break;
      case PathVerb::Arc: {
        // The whole circle: the current point joins the arc by a line, and
        // that point is in the bounds already.
        const float r = std::abs(f[2]);
        add(f[0] - r, f[1] - r), add(f[0] + r, f[1] + r);
        break;
      }
      case PathVerb::Close: break;
    }
    a += pathVerbArgs(v);
  }
  return b.max.x < b.min.x ? RectF{} : b;
}

RectF outset(RectF r, float d) { return {{r.min.x - d, r.min.y - d}, {r.max.x + d, r.max.y + d}}; }

Rect toDevice(RectF r) {
  // Antialiasing reaches into the pixel next to an edge.
  if (!(r.min.x <= r.max.x) || !(r.min.y <= r.max.y)) return {};
  constexpr float kFar = 1 << 24;
  RectF c{{std::clamp(r.min.x, -kFar, kFar), std::clamp(r.min.y, -kFar, kFar)},
          {std::clamp(r.max.x, -kFar, kFar), std::clamp(r.max.y, -kFar, kFar)}};
  Rect o = c.roundOut();
  return {{o.min.x - 1, o.min.y - 1}, {o.max.x + 1, o.max.y + 1}};
}

// Images at most this many pixels are fingerprinted by content; larger
// ones (the remote picture) count as changed in every frame.
constexpr size_t kHashedImagePixels = 256 * 256;

class Summarizer final : public OpVisitor {
 public:
  Summarizer(DisplaySummary& out, uint64_t& unique) : out_(out), unique_(unique) {
    const Rect all = Rect::fromSize(out.size);
    states_.push_back({0x51ed27u, all});
  }

  void push(const Ops& ops, const Op& op, const Affine& ctm) override {
    State top = states_.back();
    Hasher h;
    h.word(top.hash);
    h.word(uint64_t(op.kind));
    switch (op.kind) {
      case OpKind::PushClipRect:
      case OpKind::PushClipRRect:
        h.affine(ctm), h.rect(op.rect), h.f(op.radii.tl), h.f(op.radii.tr), h.f(op.radii.br), h.f(op.radii.bl);
        top.clip = top.clip.intersect(toDevice(ctm.apply(op.rect)));
        break;
      case OpKind::PushClipPath:
        h.affine(ctm), h.path(ops.path(op));
        top.clip = top.clip.intersect(toDevice(ctm.apply(pathBounds(ops.path(op)))));
        break;
      case OpKind::PushOpacity:
        // Each group is its own: operations of two groups never match.
        h.f(op.f), h.word(groups_++);
        break;
      default: break;  // a transform is part of every operation's ctm
    }
    top.hash = h.h;
    states_.push_back(top);
  }

  void pop(const Ops&, const Op&) override {
    if (states_.size() > 1) states_.pop_back();
  }

  void beginDeferred(const Affine&) override {
    Hasher h;
    h.word(states_.front().hash), h.word(0xdef);
    states_.push_back({h.h, Rect::fromSize(out_.size)});
  }
  void endDeferred() override {
    if (states_.size() > 1) states_.pop_back();
  }

  void draw(const Ops& ops, const Op& op, const Affine& ctm) override {
    if (!isDrawn(op.kind)) return;
    const State& st = states_.back();
    Hasher h;
    h.word(st.hash);
    h.word(uint64_t(op.kind) | uint64_t(op.u8a) << 8 | uint64_t(op.u8b) << 16 |
           uint64_t(std::bit_cast<uint32_t>(op.color)) << 32);
    h.rect(op.rect), h.f(op.radii.tl), h.f(op.radii.tr), h.f(op.radii.br), h.f(op.radii.bl), h.f(op.f), h.f(op.g);
    h.affine(ctm);
    Rect dev;
    switch (op.kind) {
      case OpKind::Paint: dev = st.clip; break;
      case OpKind::FillRect:
      case OpKind::FillRRect: dev = toDevice(ctm.apply(op.rect)); break;
      case OpKind::FillPath:
        h.path(ops.path(op));
        dev = toDevice(ctm.apply(pathBounds(ops.path(op))));
        break;
      case OpKind::StrokePath: {
        h.path(ops.path(op));
        // A miter reaches out up to half the width times the limit.
        const float limit = op.u8b == uint8_t(Join::Miter) ? std::max(op.g > 0 ? op.g : 10.f, 1.f) : 1.5f;
        dev = toDevice(ctm.apply(outset(pathBounds(ops.path(op)), op.f * 0.5f * limit + 1)));
        break;
      }
      case OpKind::Image: {
        imageHash(h, static_cast<const Pixels*>(ops.ref(op.i3)));
        dev = toDevice(ctm.apply(outset(op.rect, 1)));
        break;
      }
      case OpKind::Picture: {
        auto* px = static_cast<const Pixels*>(ops.ref(op.i3));
        imageHash(h, px);
        const PointF o = ctm.apply(op.rect.min);
        const float x = std::round(o.x), y = std::round(o.y);
        dev = toDevice({{x, y}, {x + float(px->width()), y + float(px->height())}});
        break;
      }
      case OpKind::Glyphs: {
        auto g = ops.glyphs(op);
        h.word(reinterpret_cast<uintptr_t>(op.tag));
        if (auto* font = static_cast<const ScaledFont*>(op.tag)) h.word(reinterpret_cast<uintptr_t>(font->cairo()));
        h.bytes(g.data(), g.size_bytes());
        // Ink may stand out of the run's box by a good part of the size.
        dev = toDevice(ctm.apply(outset(op.rect, op.f * 0.5f + 1)));
        break;
      }
      default: break;
    }
    out_.items.push_back({h.h, dev.intersect(st.clip)});
  }

 private:
  struct State {
    uint64_t hash;
    Rect clip;  // device bounds of the clips in force
  };

  void imageHash(Hasher& h, const Pixels* px) {
    h.word(reinterpret_cast<uintptr_t>(px));
    if (!px) return;
    h.word(uint64_t(px->width()) << 32 | uint32_t(px->height()));
    h.word(uint64_t(px->format()));
    if (size_t(px->width()) * size_t(px->height()) <= kHashedImagePixels)
      h.bytes(px->data(), size_t(px->stride()) * size_t(px->height()));
    else
      h.word(++unique_);  // never equal to another frame's
  }

  DisplaySummary& out_;
  uint64_t& unique_;
  std::vector<State> states_;
  uint64_t groups_ = 0;
};

bool near(const Rect& a, const Rect& b, int slack) {
  return a.min.x <= b.max.x + slack && b.min.x <= a.max.x + slack && a.min.y <= b.max.y + slack &&
         b.min.y <= a.max.y + slack;
}

Rect unite(const Rect& a, const Rect& b) {
  return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)}, {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

// Past this many changed operations the frame is drawn whole.
constexpr size_t kMaxDamaged = 256;

}  // namespace

void DisplaySummary::summarize(const Ops& ops, Size sz, Color bg) {
  static thread_local uint64_t unique = 0;
  items.clear();
  size = sz;
  background = bg;
  Summarizer s(*this, unique);
  walk(ops, s);
}

std::vector<Rect> damageBetween(const DisplaySummary& before, const DisplaySummary& now) {
  const Rect all = Rect::fromSize(now.size);
  if (before.size != now.size || std::bit_cast<uint32_t>(before.background) != std::bit_cast<uint32_t>(now.background))
    return {all};
  std::vector<Rect> out;
  auto add = [&](const Rect& r) {
    if (!r.empty()) out.push_back(r);
  };
  // Matches keep their order in both lists (a common subsequence), so the
  // matched operations that cover a pixel draw it in the same order.
  constexpr size_t kLookAhead = 64;
  const auto& a = before.items;
  const auto& b = now.items;
  size_t j = 0;
  for (const auto& item : b) {
    if (out.size() > kMaxDamaged) return {all};
    if (j < a.size() && a[j] == item) {
      ++j;
      continue;
    }
    size_t k = j + 1, end = std::min(a.size(), j + kLookAhead);
    while (k < end && !(a[k] == item)) ++k;
    if (k < end) {
      for (; j < k; ++j) add(a[j].bounds);
      ++j;
    } else {
      add(item.bounds);
    }
  }
  for (; j < a.size(); ++j) add(a[j].bounds);
  if (out.size() > kMaxDamaged) return {all};
  // Merge rectangles that touch or nearly do, until none do.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < out.size(); ++i)
      for (size_t k = i + 1; k < out.size(); ++k)
        if (near(out[i], out[k], 8)) {
          out[i] = unite(out[i], out[k]);
          out.erase(out.begin() + std::ptrdiff_t(k));
          merged = true;
          --k;
        }
  }
  for (auto& r : out) r = r.intersect(all);
  std::erase_if(out, [](const Rect& r) { return r.empty(); });
  return out;
}

void renderDamaged(Pixels& px, const Ops& ops, const DisplaySummary& now, std::span<const Rect> damage) {
  if (px.size().empty() || damage.empty()) return;
  thread_local std::vector<uint8_t> draw;
  draw.assign(now.items.size(), 0);
  // Each rectangle is drawn into a scratch surface a margin larger, moved
  // so that the frame's coordinates land where they belong, and only the
  // rectangle itself is copied back. Wherever a surface edge (or a clip)
  // cuts through an antialiased shape, Cairo may round the pixel at the cut
  // differently from a whole drawing; the margin keeps that out of what is
  // kept.
  constexpr int kMargin = 4;
  thread_local std::vector<uint32_t> scratch;
  const Color bg = now.background;
  for (const Rect& r : damage) {
    const Rect big{{r.min.x - kMargin, r.min.y - kMargin}, {r.max.x + kMargin, r.max.y + kMargin}};
    const int w = big.width(), h = big.height();
    scratch.resize(size_t(w) * size_t(h));
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(scratch.data()),
                                                             CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_t* cr = cairo_create(s);
    cairo_translate(cr, -big.min.x, -big.min.y);
    cairo_set_source_rgba(cr, bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Only the operations that touch this rectangle.
    for (size_t k = 0; k < now.items.size(); ++k) draw[k] = !now.items[k].bounds.intersect(big).empty();
    // With nothing to draw the mask must still say so (an empty one means all).
    if (draw.empty()) draw.push_back(0);
    render(ops, cr, draw);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    for (int y = r.min.y; y < r.max.y; ++y)
      std::memcpy(px.row(y) + r.min.x, scratch.data() + size_t(y - big.min.y) * size_t(w) + kMargin,
                  size_t(r.width()) * 4);
  }
}

size_t DamageTracker::render(Pixels& px, bool fresh, const Ops& ops, Color background) {
  // A buffer the window holds besides this one and the one in flight.
  constexpr size_t kBuffers = 3;
  scratch_.summarize(ops, px.size(), background);
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.px == &px; });
  size_t drawn = 0;
  if (fresh || it == held_.end()) {
    renderInto(px, ops, background);
    drawn = size_t(px.width()) * size_t(px.height());
  } else {
    const auto damage = damageBetween(it->summary, scratch_);
    renderDamaged(px, ops, scratch_, damage);
    for (const Rect& r : damage) drawn += size_t(r.width()) * size_t(r.height());
  }
  if (it == held_.end()) {
    if (held_.size() >= kBuffers) held_.erase(held_.begin());
    held_.push_back({&px, {}});
    it = held_.end() - 1;
  }
  std::swap(it->summary, scratch_);
  return drawn;
}

}  // namespace gui
