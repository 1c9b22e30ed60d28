#pragma once
// The arithmetic of the remote picture, apart from any drawing so that it
// can be checked by itself: how the picture fits the view and where it lies
// at a zoom and pan, the glide at the edges of a full-screen view, the
// zoom shown as a percentage, a pointer position as picture coordinates,
// the host's cursor names as drawn shapes, and the thumb of a scrollbar.
// All lengths are device pixels.
#include <optional>
#include <string_view>

namespace viewerapp {

// Where the picture lies in the view for one frame.
struct screenGeom {
  double fit = 1;    // the factor that fits the picture into the view (1 when that is 0 or not finite)
  double scale = 1;  // fit while fitted, else the tab's zoom factor
  int m = 0, t = 0;  // the picture's scaled width and height, whole pixels
  double ox = 0, oy = 0;  // what sticks out of the view on each side, per axis (0 when nothing does)
};

// The geometry of a w × h picture in a W × H view. The scaled sides are
// truncated toward zero after a nudge of a millionth of a pixel, so that
// the floating error of a fit factor never loses the last pixel of a side
// that exactly fits (1366 into 719 is 719, not 718); the pointer mapping
// uses the same whole sizes.
screenGeom geomOf(int W, int H, int w, int h, bool zoomFit, double zoomScale);

// The left (or top) edge of the drawn picture: the centred position in
// integer division, plus the pan truncated toward zero.
int originOf(int viewLen, int scaledLen, double pan);

// The pan speed at the edge of a full-screen view for a pointer at p on an
// axis of length extent: up to 20 px per frame inside a 48 px band,
// positive (the picture moves right or down) near the start, negative near
// the end, 0 elsewhere.
double edgePanSpeed(double p, double extent);
inline constexpr double kEdgeBand = 48;
inline constexpr double kEdgeMaxStep = 20;

// The zoom as the toolbar and the session controls show it: the integer
// part of s × 100 + 0.5, s the last fit factor while fitted (1 when it is
// not above 0), else the zoom factor.
int zoomPercent(bool zoomFit, double lastFitScale, double zoomScale);

// A pointer coordinate as a picture coordinate from 0 to 1; nothing when
// the picture's side has no length (a zero-size side sends nothing, never
// a NaN or an infinity).
std::optional<double> normOf(double p, int origin, int scaledLen);

// The nine drawn pointer shapes.
enum cursorShapeKind : int {
  shapeArrow = 0,
  shapeIBeam = 1,
  shapeHand = 2,
  shapeCross = 3,
  shapeMove = 4,
  shapeResizeEW = 5,
  shapeResizeNS = 6,
  shapeResizeNESW = 7,
  shapeResizeNWSE = 8,
};
// The shape of a CSS cursor name the host reports (exact, case-sensitive;
// anything unknown is the arrow).
int cursorShape(std::string_view name);

// A scrollbar over track length a, for a view of length b showing content
// of length c, with a minimum thumb of d and the pan p (+half: the content's
// start in view, −half: its end).
struct thumbPlace {
  int length = 0, position = 0;
};
thumbPlace scrollbarThumb(int a, int b, int c, int d, double p);
// The pan that puts the thumb's start at the position.
double scrollbarPan(int a, int b, int c, int d, double start);
// The pan after dragging the thumb by delta from where it was at startPan.
double scrollbarDrag(int a, int b, int c, int d, double startPan, double delta);

}  // namespace viewerapp
