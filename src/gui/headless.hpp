#pragma once
// The headless harness: lays out and draws frames off-screen, without a
// window, so that views can be tested by their pixels or draw records and
// shown to a person as PNG files.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "gui/context.hpp"
#include "gui/image.hpp"
#include "gui/input_router.hpp"
#include "gui/inspect.hpp"

namespace gui {

// Draws a list into new ARGB32 pixels over a background colour.
std::shared_ptr<Pixels> renderToPixels(const Ops& ops, Size size, Color background);
// Draws a list into existing ARGB32 pixels over a background colour.
void renderInto(Pixels& px, const Ops& ops, Color background);
// Writes pixels as a PNG file.
base::Status writePNG(const Pixels& px, const std::string& path);

namespace test {

// One window's worth of frames. The operation list is kept and reset per
// frame, as a window does.
class Frame {
 public:
  explicit Frame(Size px, Metric metric = {}, Time now = Time{});

  // Lays the widget out as a window would: the list is reset and the
  // constraints are exactly the frame's size (or the ones given).
  Dimensions layout(Widget w);
  Dimensions layout(Constraints c, Widget w);

  std::shared_ptr<Pixels> render(Color background = Color::rgb(0xffffff)) const;
  std::vector<DrawRecord> inspect() const { return gui::inspect(ops_); }
  // The texts of every text run of the frame, in drawing order.
  std::vector<std::string> texts() const;

  Ops& ops() { return ops_; }
  const Ops& ops() const { return ops_; }
  // Redraw requests of the last frame.
  const FrameState& state() const { return state_; }
  Size size() const { return size_; }

  // --- input, routed by the areas of the last frame; it reaches the
  // widgets in the next layout(). Positions in frame px.
  //
  // A click is what a mouse does: the pointer moves there and the button
  // goes down in one frame and comes up in a later one. click() queues the
  // move and the press for the next layout() and holds the release back
  // until that layout has run, so it arrives in the layout after it:
  //
  //   f.click(p);
  //   f.layout(view);   // the press (the widget is pressed, not clicked)
  //   f.layout(view);   // the release: the click is seen here
  //
  // clickNow() queues move, press and release for one frame (the way input
  // that piles up between two frames arrives). A click while the release
  // of an earlier one is still held queues that release first, so the
  // button never goes down twice without coming up.
  InputRouter& input() { return input_; }
  void press(PointF p, Buttons b = button::Primary, Mods m = ModNone);
  void release(PointF p, Buttons b = button::Primary, Mods m = ModNone);
  void move(PointF p, Mods m = ModNone);
  void click(PointF p, Buttons b = button::Primary, Mods m = ModNone);
  void clickNow(PointF p, Buttons b = button::Primary, Mods m = ModNone);
  // A release that click() still holds back.
  bool releaseHeld() const { return heldRelease_.has_value(); }
  void scroll(PointF p, PointF deltaPx, Mods m = ModNone);
  void leave();
  void key(Key k, Mods m = ModNone, char32_t ch = 0);  // press and release
  void type(std::string_view text);
  void compose(std::string_view text);
  // The window-px box of a tag's area in the last frame; its centre.
  std::optional<RectF> rectOf(const void* tag) const { return input_.areaOf(tag); }
  PointF centreOf(const void* tag) const;
  // The frame's own clipboard: writes land here, reads are answered from it.
  std::string clipboard;
  std::string clipboardMime;

  Metric metric;
  Time now;

 private:
  struct HeldRelease {
    PointF p;
    Buttons b;
    Mods m;
    bool armed = false;  // a layout has run since the press was queued
  };
  void queueHeldRelease();

  Size size_;
  Ops ops_;
  FrameState state_;
  InputRouter input_;
  std::optional<HeldRelease> heldRelease_;
};

// The folder where tests write PNGs for a person to look at: "gui-shots" in
// the build folder when known ($VYR_BUILD_DIR), else in the temporary folder.
std::string shotDir();

}  // namespace test
}  // namespace gui
