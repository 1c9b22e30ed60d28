#pragma once
// The session controls panel and what it holds: the compact slider with its
// "A" badge and the "Auto" chip (auto_slider.cpp), the picture panel with
// its quality slider, colour tiles and preview strips (picture_panel.cpp),
// and the controls themselves in their dock and bar forms with the zoom
// readout and the statistics (session_controls_view.cpp). They draw from
// the tab's view state and leave every click to the frame's handlers
// (page/clicks.cpp).
#include <string>
#include <vector>

#include "gui/clickable.hpp"
#include "gui/color.hpp"
#include "gui/context.hpp"
#include "gui/gesture.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/ui.hpp"

namespace viewerapp {

// ---- Auto slider and chip.

// How far the 22 dp badge reaches past the slider's 6 dp thumb radius on
// each side: (Dp(22) - 2 Dp(6)) / 2 px, truncated.
int sliderBadgeOverhang(const gui::Context& ctx);
// The compact slider: min(180 dp, max(available, 70 dp)) wide inside a 5 dp
// dark panel. While the slider holds the keyboard focus (dragging gives it),
// left and right arrows step by 1/steps, Home and End go to 0 and 1, each
// press marks the slider in sliderKeyed and asks for the next frame. While
// the value is automatic an "A" badge rides on the thumb.
gui::Dimensions autoSlider(ui& u, gui::Context& ctx, gui::FloatSlider& s, const void* focusTag, bool isAuto,
                           int steps);
// The "Auto" pill: lit and inert while automatic, a dim button otherwise.
gui::Dimensions autoChip(ui& u, gui::Context& ctx, gui::Clickable& c, bool isAuto);

// ---- Picture panel.

// "Auto" or the quality and "%", " · ", and the colour step's name.
std::string pictureLabel(const ui& u);
// 0 "Full colour", 1 "Grey", any other value n " colours" (the tile's word).
std::string colorStepName(int v);
// 0 "Full", 1 "Grey", any other value n " colours".
std::string colorTileName(int v);
// Full saturation hue (0..1) and value (0..1) to an opaque colour, in
// single precision, each channel truncated.
gui::Color hueColor(float h, float v);
// One filled cell of a preview strip, in whole pixels.
struct stripCell {
  gui::Rect r;
  gui::Color c;
  friend bool operator==(const stripCell&, const stripCell&) = default;
};
// The cells of the preview strip of a colour value, widthPx by heightPx
// with gapPx between cells: 8, 16 or 32 colours draw 1, 2 or 4 rows of
// eight hues (any other value above 1: one row); 0 a rainbow and 1 a grey
// ramp of 32 stripes. Nothing below 1 px of width.
std::vector<stripCell> colorStripCells(int v, int widthPx, int heightPx, int gapPx);
// The strip at 12 dp high over the full width given.
gui::Dimensions colorStrip(int v, gui::Context& ctx);
// The tile of colour step index 0..4 (values 1, 8, 16, 32, 0).
gui::Dimensions colorTile(ui& u, int index, bool dock, gui::Context& ctx);
// The quality block, the colours heading with its chip, the four tiles
// (Full, Grey, 16, 8 colours) and the note; the slider and the chips are
// built by the caller. The bar form is at most 380 dp wide.
gui::Dimensions picturePanel(ui& u, gui::Widget slider, gui::Widget qualityChip, gui::Widget colorsChip, bool dock,
                             gui::Context& ctx);
// The same with the quality slider and both chips of the tab.
gui::Dimensions picturePanel(ui& u, bool dock, gui::Context& ctx);

// ---- Session controls.

// The zoom in percent: the scale, or while fitted the last fit factor (1
// when not above 0), times 100, rounded half up.
std::string zoomReadout(bool fit, double scale, double lastFit);
// The statistics of the session's picture: empty before the first picture,
// the size, or with the statistics open the full statistics line.
std::string statsText(const ui& u, App& app);
// The controls of a live session: the dock form (the section icon row and
// hint line, then on the Screen section the headed groups, scrolling in the
// column) or the bar form (a row of titled groups over the picture).
gui::Dimensions vyrSessionControls(ui& u, App& app, const frameSnap& f, bool dock, gui::Context& ctx);

}  // namespace viewerapp
