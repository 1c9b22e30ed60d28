#pragma once
// Small drawing functions that the session, file, transfer and Home views
// and the window shell share: fixed gaps, solid rectangles, a translated
// label, a bordered card and the glyph of a file row. They keep no state and
// may be called from any view during a frame.
#include <string>
#include <string_view>

#include "gui/clickable.hpp"
#include "gui/context.hpp"
#include "gui/metric.hpp"
#include "gui/theme.hpp"
#include "vyrkit/label.hpp"

namespace vyrkit {

// An empty box of a fixed size in dp, drawing nothing.
struct SpaceWidget {
  float wDp = 0, hDp = 0;
  gui::Dimensions operator()(gui::Context& ctx) const;
};
// A gap of that height and no width.
inline SpaceWidget spacer(float heightDp) { return {0, heightDp}; }
// A gap of that width and no height.
inline SpaceWidget spacerW(float widthDp) { return {widthDp, 0}; }

// A solid rectangle of w x h px from the current origin.
void paintRect(int w, int h, gui::Color c, gui::Context& ctx);
// A solid rectangle between two corners, in px.
void fillRect(int left, int top, int right, int bottom, gui::Color c, gui::Context& ctx);

// The toolkit's standard label in the theme's face, showing the text in the
// current language, in the colour and size; no line limit.
inline LabelWidget lbl(const gui::Theme& th, std::string_view text, gui::Color c, float sizeSp) {
  return LabelWidget(th, text, c, gui::weight::Normal, sizeSp);
}
inline LabelWidget lbl(const gui::Theme& th, std::string&& text, gui::Color c, float sizeSp) {
  return LabelWidget(th, std::move(text), c, gui::weight::Normal, sizeSp);
}
inline LabelWidget lbl(const gui::Theme& th, const char* text, gui::Color c, float sizeSp) {
  return lbl(th, std::string_view(text), c, sizeSp);
}

// The frame of the session modals: the content at full width, inset 12 dp,
// over a surface fill with 14 dp corners, inside a 1 dp line border with
// 8 dp corners (viewer palette). Returns the inset content's size.
gui::Dimensions panel(gui::Widget content, gui::Context& ctx);

// A modal's card width in px over an area W px wide: min(W − 32 dp,
// 460 dp), never below 0.
int modalCardWidth(int areaW, const gui::Metric& m);

// A modal over the whole area: a dimming scrim that takes every press
// outside the card (scrim, no button), and the content in a panel of
// modalCardWidth, centred and never taller than the area, whose presses
// stay on the card (cardTag); the content's own controls take theirs.
// Returns the area.
gui::Dimensions modalOver(gui::Clickable& scrim, const void* cardTag, gui::Widget content, gui::Context& ctx);

// The 18 x 16 dp glyph of a file row: an amber folder or a grey-blue page
// with a cut corner. Returns 18 x 16 dp.
gui::Dimensions entryIcon(bool folder, gui::Context& ctx);

}  // namespace vyrkit
