#pragma once
// Small marks and panels of the session views that the title bar, the
// transfer shelf, the Home and the empty-state component reuse: the rounded
// panel behind chips and docks, the line icons of the five workspace
// sections, the round status dot, the product mark in the viewer's colours
// (plain and ringed) and a label factory. Each draws at the current origin
// and returns the size it occupies.
#include <string>
#include <string_view>

#include "gui/context.hpp"
#include "gui/theme.hpp"
#include "vyrkit/label.hpp"

namespace vyrkit {

// The workspace sections, as vyrWorkspaceIcon and vyrEmptyState take them.
enum Section : int { SectionScreen = 0, SectionFiles = 1, SectionTunnel = 2, SectionChat = 3, SectionDrive = 4 };

// The content inside a uniform inset; with a visible fill, a rounded
// rectangle of the resulting size is painted behind it and the content is
// clipped to it. A transparent fill leaves the content unclipped.
gui::Dimensions vyrViewerPanel(gui::Context& ctx, gui::Color fill, int radiusDp, float insetDp, gui::Widget content);

// The section's line icon stroked into a square of sizeDp (stroke width the
// larger of 1 dp and 1 px); tunnel and drive add a filled dot on whole
// pixels. Any other kind draws nothing and still takes the square.
gui::Dimensions vyrWorkspaceIcon(gui::Context& ctx, int kind, gui::Color c, int sizeDp);

// A filled circle of the diameter; 0 draws and takes nothing.
gui::Dimensions statusDotViewer(gui::Context& ctx, gui::Color c, int diameterDp);

// The product mark on the viewer accent with signal-yellow strokes.
gui::Dimensions vyrViewerMark(gui::Context& ctx, int sizeDp);

// The mark with a 2 dp ring lying 2 dp outside it; returns the mark's size
// only (the ring reaches up to 3 dp beyond it).
gui::Dimensions vyrViewerMarkRinged(gui::Context& ctx, int sizeDp, gui::Color ring);

// The same label as vyrLabel.
inline LabelWidget vyrViewerLabel(const gui::Theme& th, std::string_view text, float sizeSp, gui::Color c,
                                  int weight) {
  return LabelWidget(th, text, c, weight, sizeSp);
}
inline LabelWidget vyrViewerLabel(const gui::Theme& th, std::string&& text, float sizeSp, gui::Color c, int weight) {
  return LabelWidget(th, std::move(text), c, weight, sizeSp);
}
inline LabelWidget vyrViewerLabel(const gui::Theme& th, const char* text, float sizeSp, gui::Color c, int weight) {
  return vyrViewerLabel(th, std::string_view(text), sizeSp, c, weight);
}

// The line icons of the Home navigation in a square of sizeDp: 0 right
// arrow, 1 monitor, 2 three sliders, any other kind a house. Strokes 1 dp
// wide, at least 1 px.
gui::Dimensions vyrNavIcon(int kind, gui::Color c, float sizeDp, gui::Context& ctx);

}  // namespace vyrkit
