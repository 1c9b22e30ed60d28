#pragma once
// The UI scale a window draws a frame with: the scale the user chose, or,
// when the choice is automatic, one picked from the size of the window so
// that text stays readable on large, dense screens.
namespace viewerapp {

// The automatic scale of a frame from its pixels per dp and its largest
// size in pixels: by the longer side in dp, 1.45 from 3000, 1.3 from 2300,
// 1.15 from 1800, else 1. A pixels-per-dp of 0 or less gives 1.
double autoUIScale(double pxPerDp, double maxWidthPx, double maxHeightPx);

// currentUIScale() when the stored scale is not automatic, else
// autoUIScale of the frame.
double effectiveUIScale(double pxPerDp, double maxWidthPx, double maxHeightPx);

}  // namespace viewerapp
