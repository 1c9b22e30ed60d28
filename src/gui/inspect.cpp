/*
 * Replays an operation list and writes a record for each draw() call the walker makes. Pushes and
 * pops keep a running clip and opacity, and draw() copies that state into the record beside the
 * operation's transformed box. The visitor fills the caller's list by reference, so the list must
 * outlive it.
 */
#include "gui/inspect.hpp"

#include "gui/image.hpp"
#include "gui/walk.hpp"

namespace gui {

namespace {

class Inspector final : public OpVisitor {
 public:
  explicit Inspector(std::vector<DrawRecord>& out) : out_(out) {}

  void push(const Ops&, const Op& op, const Affine& ctm) override {
    // Each push saves the state, even a kind that changes nothing here, because pop() restores one
    // entry whatever the operation was.
    states_.push_back(state_);
    switch (op.kind) {
      case OpKind::PushClipRect:
      case OpKind::PushClipRRect:
      case OpKind::PushClipPath: {
        RectF box = ctm.apply(op.rect);
        state_.clip = state_.clipped ? state_.clip.intersect(box) : box;
        state_.clipped = true;
        // The clip is kept as a box, so this marks that the real clip may be smaller. A plain
        // rectangle sets it too unless the transform is a pure translation.
        if (op.kind != OpKind::PushClipRect || !ctm.isTranslation()) state_.rounded = true;
        break;
      }
      case OpKind::PushOpacity: state_.opacity *= op.f; break;
      default: break;
    }
  }

  void pop(const Ops&, const Op&) override {
    state_ = states_.back();
    states_.pop_back();
  }

  void draw(const Ops& ops, const Op& op, const Affine& ctm) override {
    DrawRecord r;
    r.op = op.kind;
    r.local = op.rect;
    r.transform = ctm;
    r.color = op.color;
    switch (op.kind) {
      case OpKind::Paint: r.kind = DrawKind::Paint; break;
      case OpKind::FillRect: r.kind = DrawKind::Rect; break;
      case OpKind::FillRRect:
        r.kind = DrawKind::RRect;
        r.radii = op.radii;
        break;
      case OpKind::FillPath: r.kind = DrawKind::Fill; break;
      case OpKind::StrokePath:
        r.kind = DrawKind::Stroke;
        r.strokeWidth = op.f;
        break;
      case OpKind::Image:
        r.kind = DrawKind::Image;
        r.imageSize = static_cast<const Pixels*>(ops.ref(op.i3))->size();
        break;
      case OpKind::Picture: {
        r.kind = DrawKind::Picture;
        r.imageSize = static_cast<const Pixels*>(ops.ref(op.i3))->size();
        // Placed at the device pixel under its origin, never scaled.
        PointF o = ctm.apply(op.rect.min);
        // An origin at (10.4, 20.6) snaps to (10, 21), so a 100 by 50 picture ends at (110, 71).
        o = {std::round(o.x), std::round(o.y)};
        r.bounds = {o, {o.x + float(r.imageSize.w), o.y + float(r.imageSize.h)}};
        break;
      }
      case OpKind::Glyphs:
        r.kind = DrawKind::Text;
        r.text = std::string(ops.text(op));
        break;
      default:
        r.kind = DrawKind::Area;
        r.tag = op.tag;
        break;
    }
    // Paint has no shape, so it covers the clip, or a huge box without one. Other bounds are not
    // cut by the clip.
    if (r.kind == DrawKind::Paint)
      r.bounds = state_.clipped ? state_.clip : RectF{{-1e9f, -1e9f}, {1e9f, 1e9f}};
    else if (r.kind != DrawKind::Picture)
      r.bounds = ctm.apply(op.rect);
    r.clipped = state_.clipped;
    r.roundedClip = state_.rounded;
    r.clip = state_.clip;
    r.opacity = state_.opacity;
    r.deferred = deferred_;
    out_.push_back(std::move(r));
  }

  // Deferred content starts unclipped and at full opacity. One slot holds the outer state, so
  // sections must not nest.
  void beginDeferred(const Affine&) override {
    saved_ = state_;
    state_ = {};
    deferred_ = true;
  }
  void endDeferred() override {
    state_ = saved_;
    deferred_ = false;
  }

 private:
  struct State {
    bool clipped = false, rounded = false;
    RectF clip;
    float opacity = 1;
  };
  std::vector<DrawRecord>& out_;
  std::vector<State> states_;
  State state_, saved_;
  bool deferred_ = false;
};

}  // namespace

std::vector<DrawRecord> inspect(const Ops& ops) {
  std::vector<DrawRecord> out;
  Inspector v(out);
  walk(ops, v);
  return out;
}

}  // namespace gui
