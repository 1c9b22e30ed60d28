#pragma once
// The design-system components: rounded panels, labels that translate
// themselves, pill buttons in five styles, square text and icon buttons, a
// band, a divider, a centring wrapper, an indeterminate progress bar and an
// empty-state column. Each is a plain function of the frame's context,
// rebuilt every frame from values; colours are read from the calling
// window's palettes at the moment they draw, so a change of appearance mode
// shows in the next frame.
#include <cstdint>
#include <string>
#include <string_view>

#include "gui/clickable.hpp"
#include "gui/context.hpp"
#include "gui/theme.hpp"
#include "uiicon/uiicon.hpp"
#include "vyrkit/label.hpp"

namespace vyrkit {

// Style of vyrButton.
using vyrButtonStyle = uint8_t;
inline constexpr vyrButtonStyle ButtonPlain = 0, ButtonPrimary = 1, ButtonBrand = 2, ButtonSoftDanger = 3,
                                ButtonDanger = 4;

// Fill, border and label colour of a button or square.
struct ButtonInks {
  gui::Color fill, border, ink;
  friend bool operator==(const ButtonInks&, const ButtonInks&) = default;
};
// The colours of vyrButton for a style; only the plain style changes while
// hovered. An unknown style draws as plain.
ButtonInks buttonInks(vyrButtonStyle style, bool hovered);
// The colours of vyrSquareButtonSized and vyrSquareIcon.
ButtonInks squareInks(bool active, bool hovered);

// The content inside a uikit Card with that fill, border (alpha 0: none),
// radius and padding on all sides, with a 3 dp shadow when the radius is at
// least 14 dp and the fill is opaque.
gui::Dimensions vyrHomePanel(gui::Color fill, gui::Color border, int radiusDp, float paddingDp, gui::Context& ctx,
                             gui::Widget content);

// A panel in homeSurface with a homeLine border and 14 dp corners (so with
// its shadow), padded by the caller's padding.
gui::Dimensions vyrCard(gui::Widget content, float paddingDp, gui::Context& ctx);

// A label of the text in the current language, wrapping over as many lines
// as it needs, start-aligned.
inline LabelWidget vyrLabel(const gui::Theme& th, std::string_view text, gui::Color c, int weight, float sizeSp) {
  return LabelWidget(th, text, c, weight, sizeSp);
}
inline LabelWidget vyrLabel(const gui::Theme& th, std::string&& text, gui::Color c, int weight, float sizeSp) {
  return LabelWidget(th, std::move(text), c, weight, sizeSp);
}
inline LabelWidget vyrLabel(const gui::Theme& th, const char* text, gui::Color c, int weight, float sizeSp) {
  return vyrLabel(th, std::string_view(text), c, weight, sizeSp);
}
// The same on one line, cut off with the truncation mark.
inline LabelWidget vyrLabelOne(const gui::Theme& th, std::string_view text, gui::Color c, int weight, float sizeSp) {
  return LabelWidget(th, text, c, weight, sizeSp, 1);
}
inline LabelWidget vyrLabelOne(const gui::Theme& th, std::string&& text, gui::Color c, int weight, float sizeSp) {
  return LabelWidget(th, std::move(text), c, weight, sizeSp, 1);
}
inline LabelWidget vyrLabelOne(const gui::Theme& th, const char* text, gui::Color c, int weight, float sizeSp) {
  return vyrLabelOne(th, std::string_view(text), c, weight, sizeSp);
}
// The small heading over a group: homeAccent, bold, 9 sp (callers pass
// capitals).
LabelWidget vyrKicker(const gui::Theme& th, std::string_view text);

// The Home pill button: the clickable around a panel (radius 9, padding 9)
// holding the label at 10 sp bold, coloured by style.
gui::Dimensions vyrButton(const gui::Theme& th, gui::Clickable& click, std::string_view label,
                          vyrButtonStyle style, gui::Context& ctx);

// A clickable square of at least 34 x 34 dp (it grows with a long text):
// a panel (radius 8, padding 7) with the label centred, bold, at the size.
gui::Dimensions vyrSquareButtonSized(const gui::Theme& th, gui::Clickable& click, std::string_view text,
                                     bool active, float textSizeSp, gui::Context& ctx);

// A clickable square of side min(S, maximum width, maximum height), S =
// 28 dp for the pencil and 34 dp for every other icon; the icon at 16 dp,
// centred.
gui::Dimensions vyrSquareIcon(gui::Clickable& click, uiicon::Kind icon, bool active, gui::Context& ctx);

// The content filling the whole area over the fill, whose two bottom
// corners are rounded by the radius and whose top corners are square.
gui::Dimensions vyrHomeBand(gui::Color fill, int radiusDp, gui::Widget content, gui::Context& ctx);

// A 1 dp line in homeLine across the maximum width.
gui::Dimensions vyrDivider(gui::Context& ctx);

// Fills each bounded axis (maximum below 1,000,000 px) and centres the
// content in it; an unbounded axis keeps the caller's minimum.
gui::Dimensions vyrCentered(gui::Widget content, gui::Context& ctx);

// An indeterminate progress bar 3 dp high across the maximum width: a track
// in the colour at alpha 28 and a segment that crosses it every 1.4 s in
// step with the wall clock. Asks for the next frame while drawn; nothing at
// a maximum width of 0 or less.
gui::Dimensions vyrWorking(gui::Color c, gui::Context& ctx);

// Where vyrWorking's segment lies at a frame time: [start, end) in px.
struct WorkingSegment {
  int start = 0, end = 0;
};
WorkingSegment workingSegment(int widthPx, int minLenPx, gui::Time now);

// The empty state of a section: an icon badge, the title and the note in a
// column centred across.
struct EmptyStateWidget {
  const gui::Theme* th;
  int section;
  std::string title, note;  // English; looked up when drawn
  gui::Dimensions operator()(gui::Context& ctx) const;
};
inline EmptyStateWidget vyrEmptyState(const gui::Theme& th, int section, std::string title, std::string note) {
  return {&th, section, std::move(title), std::move(note)};
}

// The show/hide toggle of a secret field: its icon and its colour.
uiicon::Kind eyeKind(bool shown);
gui::Color eyeInk(bool shown);
// The save icon of an editable row: ok when there is something to save.
gui::Color saveInk(bool ready);

}  // namespace vyrkit
