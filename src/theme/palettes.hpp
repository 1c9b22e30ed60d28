#pragma once
// The palettes a window draws with: the viewer palette and the Home
// palette, filled for the appearance mode by setViewerTheme and
// setVYRHomeTheme, and swapped for the dark chrome of Sunrise by chrome().
//
// Every window runs its loop on a thread of its own, so the palettes are
// held per thread: the functions here read and write the calling window's
// own copy. One window applying a mode, or swapping in its Sunrise chrome
// half-way through a frame, is never seen by another window drawing at the
// same moment, and no lock is needed. A thread that never set a mode reads
// the Nightshine colours.
#include "gui/context.hpp"
#include "gui/theme.hpp"
#include "theme/home_palette.hpp"
#include "theme/viewer_palette.hpp"

namespace theme {

// The calling window's palettes.
ViewerPalette& viewerPalette();
HomePalette& homePalette();

// Remembers the mode and loads all 18 viewer colours from the light table
// when the mode resolves to anything but Nightshine, else from the dark one.
void setViewerTheme(Mode m);

// Fills the Home palette for the mode (resolved once), then setViewerTheme.
void setVYRHomeTheme(Mode m);

// What a view's toolkit theme takes from the viewer palette: background
// `surface`, text `text`, contrast background `accentStrong`, white
// contrast text.
void applyViewerPalette(gui::Theme& th, const ViewerPalette& p);

// The viewer palette and a toolkit theme's colours, put back by restore().
struct snapshot {
  ViewerPalette viewer;
  gui::Palette colours;
  gui::Theme* th = nullptr;

  static snapshot take(gui::Theme& th);
  void restore() const;
};

// Draws a piece of a session view's chrome with the chrome colours: in
// Sunrise the viewer palette and the tab's theme are switched to the dark
// table while the content draws and restored afterwards, also when the
// content throws; in every other mode the content draws unchanged.
gui::Dimensions chrome(gui::Theme& tabTheme, gui::Context& ctx, gui::Widget content);

}  // namespace theme
