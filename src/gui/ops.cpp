/*
 * Builds a frame's flat operation list: drawing functions and scopes append entries, while paths,
 * glyphs and transforms go to side buffers that entries name by index. A macro is recorded in
 * place behind a marker, and its CallOp replays the body by index range without copying it. Scopes
 * append their push on construction and a Pop on destruction, so they must end in reverse order of
 * creation. All indices lose their meaning at reset().
 */
#include "gui/ops.hpp"

#include <stdexcept>

namespace gui {

namespace {
constexpr uint32_t kOpen = UINT32_MAX;  // a macro still recording
}

Ops::Ops() {
  ops_.reserve(256);
}

void Ops::reset() {
  ops_.clear();
  verbs_.clear();
  args_.clear();
  glyphs_.clear();
  text_.clear();
  affines_.clear();
  refs_.clear();
  depth_ = 0;
  inputMuted_ = 0;
}

// The returned reference holds only until the next append, which may move the vector's storage.
// Filling the side buffers does not disturb it.
Op& Ops::append(OpKind kind) {
  Op& op = ops_.emplace_back();
  op.kind = kind;
  return op;
}

// Stores start and count for each buffer: after a path of 5 verbs and 10 floats, the next one gets
// i0 = 5 and i2 = 10. The view must not point into these same buffers, as they may grow during the
// insert.
void Ops::appendPath(Op& op, PathView p) {
  op.i0 = uint32_t(verbs_.size());
  op.i1 = uint32_t(p.verbs.size());
  op.i2 = uint32_t(args_.size());
  op.i3 = uint32_t(p.args.size());
  verbs_.insert(verbs_.end(), p.verbs.begin(), p.verbs.end());
  args_.insert(args_.end(), p.args.begin(), p.args.end());
}

uint32_t Ops::appendAffine(const Affine& a) {
  affines_.push_back(a);
  return uint32_t(affines_.size() - 1);
}

uint32_t Ops::keep(std::shared_ptr<const void> obj) {
  refs_.push_back(std::move(obj));
  return uint32_t(refs_.size() - 1);
}

void Ops::appendGlyphs(Op& op, std::span<const GlyphPos> glyphs, std::string_view text) {
  op.i0 = uint32_t(glyphs_.size());
  op.i1 = uint32_t(glyphs.size());
  op.i2 = uint32_t(text_.size());
  op.i3 = uint32_t(text.size());
  glyphs_.insert(glyphs_.end(), glyphs.begin(), glyphs.end());
  text_.insert(text_.end(), text.begin(), text.end());
}

// --- macros

Macro Macro::record(Ops& ops) {
  uint32_t index = uint32_t(ops.size());
  ops.append(OpKind::MacroBegin).i0 = kOpen;
  return Macro(&ops, index);
}

CallOp Macro::stop() {
  // A second stop(), or one on a moved-from macro, gives an empty call that replays nothing.
  if (!ops_) return {};
  uint32_t end = uint32_t(ops_->size());
  // The end is exclusive and the marker is not part of the body: a marker at 5 followed by three
  // operations gives the range 6 to 9.
  ops_->at(index_).i0 = end;
  CallOp c(ops_, index_ + 1, end);
  ops_ = nullptr;
  return c;
}

// The index is checked against the size because the list may have been reset while the macro was
// alive.
Macro::~Macro() {
  // Closing the body keeps the list well formed; with no CallOp to replay
  // it, what was recorded is never drawn.
  if (ops_ && index_ < ops_->size() && ops_->at(index_).i0 == kOpen) ops_->at(index_).i0 = uint32_t(ops_->size());
}

void CallOp::add(Ops& ops) const {
  if (!ops_ || empty()) return;
  // The range consists of bare indices, which would name unrelated operations in another list.
  // Empty calls return before this check, so they may be added anywhere.
  if (ops_ != &ops) throw std::logic_error("gui: a recorded call replays only into its own operation list");
  Op& op = ops.append(OpKind::Call);
  op.i0 = begin_;
  op.i1 = end_;
}

void defer(Ops& ops, const CallOp& call) {
  if (call.empty()) return;
  Op& op = ops.append(OpKind::Defer);
  op.i0 = call.begin();
  op.i1 = call.end();
}

// --- scopes

Scope::~Scope() {
  // One kind of Pop ends every kind of push, so this base destructor needs no knowledge of the
  // derived scope.
  ops_.append(OpKind::Pop);
  ops_.closed();
}

ScopedOffset::ScopedOffset(Ops& ops, Point d) : Scope(ops) {
  uint32_t a = ops.appendAffine(Affine::offset(PointF(d)));
  ops.append(OpKind::PushTransform).i0 = a;
}

ScopedTransform::ScopedTransform(Ops& ops, const Affine& t) : Scope(ops) {
  uint32_t a = ops.appendAffine(t);
  ops.append(OpKind::PushTransform).i0 = a;
}

ScopedClip::ScopedClip(Ops& ops, RectF r) : Scope(ops) {
  ops.append(OpKind::PushClipRect).rect = r;
}

ScopedClip::ScopedClip(Ops& ops, RectF r, Radii radii) : Scope(ops) {
  // Without rounding, the plain rectangle clip is recorded instead.
  Op& op = ops.append(radii.zero() ? OpKind::PushClipRect : OpKind::PushClipRRect);
  op.rect = r;
  op.radii = radii;
}

ScopedClip::ScopedClip(Ops& ops, const Path& path) : Scope(ops) {
  Op& op = ops.append(OpKind::PushClipPath);
  op.rect = path.bounds();
  ops.appendPath(op, path.view());
}

ScopedOpacity::ScopedOpacity(Ops& ops, float alpha) : Scope(ops) {
  // Values outside 0 to 1 are clamped, so 1.5 is recorded as 1.
  ops.append(OpKind::PushOpacity).f = std::clamp(alpha, 0.f, 1.f);
}

// --- drawing

void paint(Ops& ops, Color c) {
  if (c.transparent()) return;
  ops.append(OpKind::Paint).color = c;
}

void fillRect(Ops& ops, RectF r, Color c) {
  if (c.transparent() || r.empty()) return;
  Op& op = ops.append(OpKind::FillRect);
  op.rect = r;
  op.color = c;
}

void fillRRect(Ops& ops, RectF r, Radii radii, Color c) {
  // Square corners are recorded as a plain rectangle, whose function makes the same checks for
  // invisible input.
  if (radii.zero()) return fillRect(ops, r, c);
  if (c.transparent() || r.empty()) return;
  Op& op = ops.append(OpKind::FillRRect);
  op.rect = r;
  op.radii = radii;
  op.color = c;
}

void fill(Ops& ops, const Path& path, Color c) {
  if (c.transparent() || path.empty()) return;
  Op& op = ops.append(OpKind::FillPath);
  op.color = c;
  op.rect = path.bounds();
  ops.appendPath(op, path.view());
}

void stroke(Ops& ops, const Path& path, const StrokeStyle& s, Color c) {
  // A stroke that would show nothing adds no entry, and a width of zero or less counts as nothing.
  if (c.transparent() || path.empty() || s.width <= 0) return;
  Op& op = ops.append(OpKind::StrokePath);
  op.color = c;
  op.f = s.width;
  op.g = s.miterLimit;
  op.u8a = uint8_t(s.cap);
  op.u8b = uint8_t(s.join);
  RectF b = path.bounds();
  float h = s.width / 2;
  op.rect = {{b.min.x - h, b.min.y - h}, {b.max.x + h, b.max.y + h}};
  ops.appendPath(op, path.view());
}

}  // namespace gui
