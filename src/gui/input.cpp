/*
 * Records input areas as operations and passes a Context's input calls on to the frame's router.
 * The area functions append nothing while the operation list is muted, which is how measure runs a
 * widget without registering anything. What they put into an Op's generic fields is read back by
 * the Collector in input_router.cpp, so the two must change together. The Context calls go through
 * input(), which may be null: readers then return an empty span and commands do nothing.
 */
#include "gui/input.hpp"

#include <algorithm>

#include "gui/input_router.hpp"

namespace gui {

void pointerArea(Ops& ops, RectF r, Tag tag, uint16_t kinds, bool passThrough) {
  pointerArea(ops, r, Radii{}, tag, kinds, passThrough);
}

void pointerArea(Ops& ops, RectF r, Radii radii, Tag tag, uint16_t kinds, bool passThrough) {
  if (ops.inputMuted()) return;
  Op& op = ops.append(OpKind::PointerArea);
  op.rect = r;
  op.radii = radii;
  op.tag = tag;
  op.i0 = kinds;
  op.u8a = passThrough;
}

void pointerArea(Ops& ops, RectF r, Tag tag, uint16_t kinds, bool passThrough, ScrollRange s) {
  if (ops.inputMuted()) return;
  // The four limits travel in an affine's slots. The Collector reads them back as xx, yx, xy and
  // yy in this same order, so reordering them here would swap the limits.
  uint32_t a = ops.appendAffine({s.minX, s.maxX, s.minY, s.maxY, 0, 0});
  Op& op = ops.append(OpKind::PointerArea);
  op.rect = r;
  op.tag = tag;
  op.i0 = kinds;
  op.u8a = passThrough;
  // Marks that i2 holds a range. The other overloads leave i1 alone, and the Collector looks at i2
  // only when i1 is nonzero.
  op.i1 = 1;
  op.i2 = a;
}

std::string_view cursorName(Cursor c) {
  switch (c) {
    case Cursor::None: return "none";
    case Cursor::Default: return "default";
    case Cursor::Hand: return "hand";
    case Cursor::Text: return "text";
    case Cursor::Grab: return "grab";
    case Cursor::Grabbing: return "grabbing";
    case Cursor::ColResize: return "col-resize";
    case Cursor::Move: return "move";
    case Cursor::NotAllowed: return "not-allowed";
    case Cursor::ResizeSE: return "se-resize";
  }
  // Reached only by a value outside the enumerators, which a cast from a raw byte can produce.
  return "default";
}

void cursorArea(Ops& ops, RectF r, Cursor c) {
  if (ops.inputMuted()) return;
  Op& op = ops.append(OpKind::CursorArea);
  op.rect = r;
  op.u8a = uint8_t(c);
}

void keyArea(Ops& ops, RectF r, Tag tag, bool textInput) {
  if (ops.inputMuted()) return;
  Op& op = ops.append(OpKind::KeyArea);
  op.rect = r;
  op.tag = tag;
  op.u8a = textInput;
}

void systemMoveArea(Ops& ops, RectF r) {
  if (ops.inputMuted()) return;
  ops.append(OpKind::SystemMoveArea).rect = r;
}

// The types are stored as one text with a newline between entries, for example
// "text/plain\nimage/png", which hasMime splits again. A type must therefore hold no newline, and
// an empty list makes a target that accepts nothing.
void dropTarget(Ops& ops, RectF r, Tag tag, std::span<const std::string_view> mimes) {
  if (ops.inputMuted()) return;
  std::string joined;
  for (auto m : mimes) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(m);
  }
  Op& op = ops.append(OpKind::DropTarget);
  op.rect = r;
  op.tag = tag;
  ops.appendGlyphs(op, {}, joined);
}

// The widget runs to its end before the mute goes out of scope, so every area call it makes is
// dropped.
Dimensions measure(Context& ctx, Widget w) {
  Macro m = Macro::record(ctx.ops);
  ScopedInputMute mute(ctx.ops);
  Context c = ctx.measuring();
  return w(c);
  // The macro is never stopped: the list skips what it recorded.
}

// --- Context's input calls

namespace {
// Gives the conditional expressions below a second operand of the right span type; a bare {} is
// not allowed there.
template <class E>
std::span<const E> none() {
  return {};
}
}  // namespace

std::span<const PointerEvent> Context::pointerEvents(const void* tag, uint16_t kinds) {
  auto* in = input();
  return in ? in->pointerEvents(tag, kinds) : none<PointerEvent>();
}
void Context::grab(const void* tag) {
  if (auto* in = input()) in->grab(tag);
}
std::span<const KeyEvent> Context::keyEvents(const KeyFilter& f) {
  auto* in = input();
  return in ? in->keyEvents(f) : none<KeyEvent>();
}
std::span<const KeyEvent> Context::unhandledKeys() {
  auto* in = input();
  return in ? in->unhandledKeys() : none<KeyEvent>();
}
std::span<const TextEvent> Context::textEvents(const void* tag) {
  auto* in = input();
  return in ? in->textEvents(tag) : none<TextEvent>();
}
std::span<const FocusEvent> Context::focusEvents(const void* tag) {
  auto* in = input();
  return in ? in->focusEvents(tag) : none<FocusEvent>();
}
void Context::requestFocus(const void* tag) {
  if (auto* in = input()) in->requestFocus(tag);
}
void Context::clearFocus() {
  if (auto* in = input()) in->clearFocus();
}
// Reads the frame's router directly instead of through input(), and is false when there is no
// frame or no router.
bool Context::focused(const void* tag) const {
  // Focus shows even where input is off (a disabled context still draws it).
  return frame_ && frame_->input && frame_->input->focused(tag);
}
bool Context::anyFocused() const { return frame_ && frame_->input && frame_->input->anyFocused(); }
void Context::clipboardWrite(std::string text, std::string mime) {
  if (auto* in = input()) in->clipboardWrite(std::move(text), std::move(mime));
}
void Context::clipboardRead(const void* tag) {
  if (auto* in = input()) in->clipboardRead(tag);
}
std::span<const std::string> Context::clipboardEvents(const void* tag) {
  auto* in = input();
  return in ? in->clipboardEvents(tag) : none<std::string>();
}
std::span<const TransferEvent> Context::transferEvents(const void* tag) {
  auto* in = input();
  return in ? in->transferEvents(tag) : none<TransferEvent>();
}
void Context::dropAt(const void* source, std::string_view mime) {
  if (auto* in = input()) in->dropAt(source, mime);
}
void Context::dragStarted(const void* source, std::string_view mime) {
  if (auto* in = input()) in->dragStarted(source, mime);
}
void Context::dragEnded(const void* source) {
  if (auto* in = input()) in->dragEnded(source);
}
void Context::offer(const void* source, std::string_view mime, std::string data) {
  if (auto* in = input()) in->offer(source, mime, std::move(data));
}
void Context::offerStream(const void* source, std::string_view mime, std::shared_ptr<ReadStream> stream) {
  if (auto* in = input()) in->offerStream(source, mime, std::move(stream));
}

namespace {
class memStream final : public ReadStream {
 public:
  explicit memStream(std::string b) : b_(std::move(b)) {}
  std::size_t read(std::span<char> into) override {
    // at_ never passes b_.size(), so the subtraction cannot wrap. With 10 bytes held and 8 read, a
    // 16-byte buffer gets 2, and every later read returns 0.
    const std::size_t n = std::min(into.size(), b_.size() - at_);
    std::copy_n(b_.data() + at_, n, into.data());
    at_ += n;
    return n;
  }

 private:
  std::string b_;
  std::size_t at_ = 0;
};
}  // namespace

std::shared_ptr<ReadStream> bytesStream(std::string bytes) { return std::make_shared<memStream>(std::move(bytes)); }

std::optional<std::string> readAll(ReadStream& s, std::size_t limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    const std::size_t n = s.read(buf);
    if (n == 0) return out;
    // Tested before appending, so out never grows past the limit. With a limit of 20000, reads of
    // 16384 and 3616 bytes are accepted, while 16384 and 3617 give none. The bytes already read
    // are gone from the stream either way.
    if (out.size() + n > limit) return std::nullopt;
    out.append(buf, n);
  }
}
void Context::windowAction(Action a) {
  if (auto* in = input()) in->windowAction(a);
}

}  // namespace gui
