/*
 * Draws operation lists into memory through Cairo and runs a view frame by frame without a window.
 * Input calls put events in the router's queue, and Frame::layout() passes them to the frame
 * state, runs the widget and then hands the router the finished list, whose areas route the next
 * input. Rendering, text and area queries read what the last layout left behind, so they need a
 * layout first.
 */
#include "gui/headless.hpp"

#include <cairo.h>

#include <cstdlib>
#include <filesystem>

#include "gui/render.hpp"

namespace gui {

std::shared_ptr<Pixels> renderToPixels(const Ops& ops, Size size, Color bg) {
  auto px = Pixels::make(size, PixelFormat::ARGB32);
  renderInto(*px, ops, bg);
  return px;
}

void renderInto(Pixels& px, const Ops& ops, Color bg) {
  if (px.size().empty()) return;
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(px.data(), CAIRO_FORMAT_ARGB32, px.width(), px.height(), px.stride());
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0);
  // SOURCE replaces colour and alpha together, so a translucent background does not blend with
  // what px held before. OVER then lets the list's drawing blend onto it.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  render(ops, cr);
  cairo_destroy(cr);
  // The surface draws straight into px's own memory; the flush completes pending drawing before
  // the caller reads those bytes.
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
}

base::Status writePNG(const Pixels& px, const std::string& path) {
  cairo_format_t f = px.format() == PixelFormat::RGB24 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  // Cairo takes a mutable pointer, but writing the PNG only reads the pixels, so the const_cast
  // changes nothing in px.
  cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(px.data()), f, px.width(),
                                                           px.height(), px.stride());
  cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return base::fail("write png " + path + ": " + cairo_status_to_string(st));
  return {};
}

namespace test {

Frame::Frame(Size px, Metric m, Time t) : metric(m), now(t), size_(px) {}

Dimensions Frame::layout(Widget w) {
  return layout(Constraints::exact(size_), w);
}

Dimensions Frame::layout(Constraints c, Widget w) {
  // The release of a click comes a frame after its press.
  if (heldRelease_ && heldRelease_->armed) queueHeldRelease();
  // Arming comes after the check above: the first layout after click() delivers the press and only
  // arms the release, and the second queues it before beginFrame() and so delivers it.
  if (heldRelease_) heldRelease_->armed = true;
  ops_.reset();
  state_.clear();
  state_.input = &input_;
  // A new serial marks a new frame; Drag, for one, drops its stored events when it sees the number
  // change.
  ++state_.serial;
  input_.beginFrame(state_);
  Context ctx(ops_, c, metric, now, &state_);
  Dimensions d = w(ctx);
  input_.endFrame(ops_, state_);
  for (auto& wr : input_.takeClipboardWrites()) {
    clipboard = wr.text;
    clipboardMime = wr.mime;
  }
  // Writes are taken first, so a copy and a paste request in the same frame yield the new text.
  // The answer is queued after the widget ran and arrives in the next layout.
  if (input_.takeClipboardRead()) input_.queueClipboard(clipboard);
  return d;
}

namespace {
PointerEvent pe(PointerKind k, PointF p, Buttons b, Mods m, Time t) {
  PointerEvent e;
  e.kind = k;
  e.pos = p;
  e.button = b;
  e.mods = m;
  e.time = t;
  return e;
}
}  // namespace

void Frame::press(PointF p, Buttons b, Mods m) {
  input_.queuePointer(pe(PointerKind::Press, p, b, m, now));
}
void Frame::release(PointF p, Buttons b, Mods m) {
  input_.queuePointer(pe(PointerKind::Release, p, b, m, now));
}
void Frame::move(PointF p, Mods m) {
  input_.queuePointer(pe(PointerKind::Move, p, 0, m, now));
}
void Frame::queueHeldRelease() {
  HeldRelease r = *heldRelease_;
  heldRelease_.reset();
  release(r.p, r.b, r.m);
}
void Frame::click(PointF p, Buttons b, Mods m) {
  if (heldRelease_) queueHeldRelease();
  move(p, m);
  press(p, b, m);
  heldRelease_ = HeldRelease{p, b, m, false};
}
void Frame::clickNow(PointF p, Buttons b, Mods m) {
  if (heldRelease_) queueHeldRelease();
  move(p, m);
  press(p, b, m);
  release(p, b, m);
}

void Frame::scroll(PointF p, PointF d, Mods m) {
  PointerEvent e = pe(PointerKind::Scroll, p, 0, m, now);
  e.scroll = d;
  input_.queuePointer(e);
}
void Frame::leave() {
  input_.queuePointer(pe(PointerKind::Leave, {}, 0, ModNone, now));
}
void Frame::key(Key k, Mods m, char32_t ch) {
  KeyEvent e{k, m, true, false, ch, now};
  input_.queueKey(e);
  e.press = false;
  input_.queueKey(e);
}
void Frame::type(std::string_view text) {
  input_.queueText({std::string(text), false, 0});
}
void Frame::compose(std::string_view text) {
  input_.queueText({std::string(text), true, 0});
}
// A tag without an area gives (-1, -1), just outside the frame's top-left corner. An area from
// (10, 20) to (30, 60) gives (20, 40).
PointF Frame::centreOf(const void* tag) const {
  auto r = rectOf(tag);
  if (!r) return {-1, -1};
  return {(r->min.x + r->max.x) / 2, (r->min.y + r->max.y) / 2};
}

std::shared_ptr<Pixels> Frame::render(Color background) const {
  return renderToPixels(ops_, size_, background);
}

std::vector<std::string> Frame::texts() const {
  std::vector<std::string> out;
  for (auto& r : inspect())
    if (r.kind == DrawKind::Text) out.push_back(r.text);
  return out;
}

std::string shotDir() {
  namespace fs = std::filesystem;
  fs::path dir;
  // A variable that is set but empty counts as unset.
  if (const char* b = std::getenv("VYR_BUILD_DIR"); b && *b)
    dir = fs::path(b) / "gui-shots";
  else
    dir = fs::temp_directory_path() / "vyr-gui-shots";
  std::error_code ec;
  // The error code form does not throw on failure; the path is returned either way, and a later
  // writePNG() into it reports the problem.
  fs::create_directories(dir, ec);
  return dir.string();
}

}  // namespace test
}  // namespace gui
