#pragma once
// Small drawing pieces the session views of this folder share: a button in
// the design system's style, a label, and sequences of widgets laid out as
// a column, a row or a wrapping row with fixed gaps. They keep no state.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.hpp"
#include "gui/context.hpp"
#include "gui/layout.hpp"
#include "viewerapp/views/ui.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp::draw {

// A pill button of the session views (label looked up in the current language).
gui::Dimensions button(const ui& u, gui::Clickable& c, std::string_view label, gui::Context& ctx,
                       vyrkit::vyrButtonStyle style = vyrkit::ButtonPlain);
// A wrapping label in the theme's face (looked up in the current language).
vyrkit::LabelWidget text(const ui& u, std::string s, gui::Color c, float sp, int weight = 0);
// Text that another party chose (names, messages, host texts, file
// names): drawn as data, never looked up in the language table, without
// control or direction-override characters and of bounded length.
struct dataLabel {
  const gui::Theme* th;
  std::string s;
  gui::Color c;
  float sp;
  int weight = 0;
  int maxLines = 0;
  gui::Dimensions operator()(gui::Context& ctx) const;
};
// Cut at maxChars characters; a text made of bounded parts (the lines a
// prompt builds of names it already bounded) may pass a larger bound.
dataLabel hostText(const ui& u, std::string_view s, gui::Color c, float sp, int weight = 0, int maxLines = 0,
                   std::size_t maxChars = base::kDisplayMaxChars);

// Widgets laid out one after the other with a gap in dp between them.
class seq {
 public:
  using item = std::function<gui::Dimensions(gui::Context&)>;
  seq& add(item w) {
    items_.push_back(std::move(w));
    weights_.push_back(0);
    return *this;
  }
  template <class W>
  seq& add(W w) {
    items_.emplace_back(std::move(w));
    weights_.push_back(0);
    return *this;
  }
  // An item that takes a share of the free length by its weight (in a row
  // or a column).
  template <class W>
  seq& flex(float weight, W w) {
    items_.emplace_back(std::move(w));
    weights_.push_back(weight);
    return *this;
  }
  bool empty() const { return items_.empty(); }
  gui::Dimensions column(gui::Context& ctx, float gapDp) const;
  // A row, its items centred across; the item at flexIndex (if any) takes
  // the free width besides the items added with flex.
  gui::Dimensions row(gui::Context& ctx, float gapDp, int flexIndex = -1) const;
  gui::Dimensions wrap(gui::Context& ctx, float gapDp) const;

 private:
  std::vector<item> items_;
  std::vector<float> weights_;
};

// A centred card (the viewer panel) of at most maxWidthDp around content.
gui::Dimensions card(gui::Context& ctx, float maxWidthDp, gui::Widget content);

// The colour with its alpha replaced; red, green and blue unchanged.
constexpr gui::Color tint(gui::Color c, std::uint8_t alpha) { return {c.r, c.g, c.b, alpha}; }
// Fills (0, 0)-(w, h) px of the current transform in c, every corner
// rounded by radiusDp; an empty size paints nothing.
void roundedFill(int w, int h, gui::Color c, float radiusDp, gui::Context& ctx);
// A pill label: the text (looked up in the current language) at 12.5 sp in
// the theme's face, inset 4 dp above and below and 9 dp at the sides, over a
// rounded fill (8 dp) of exactly the label's size. Returns that size.
gui::Dimensions tag(const ui& u, gui::Context& ctx, std::string_view text, gui::Color fg, gui::Color fill);
// The width the widget takes when laid out with no minimum, up to
// 1,048,576 px wide and the frame's height: measured only, so nothing is
// drawn, no input area is registered and no click is consumed.
int widthOf(gui::Widget w, gui::Context& ctx);

}  // namespace viewerapp::draw
