/*
 * Gives the scale a frame is drawn with, the stored one or one picked from the frame's longer
 * side.
 */
#include "viewerapp/session/uiscale.hpp"

#include <algorithm>

#include "viewerapp/session/prefs.hpp"

namespace viewerapp {

double autoUIScale(double pxPerDp, double maxWidthPx, double maxHeightPx) {
  // Written as a negation so that NaN ends here too.
  if (!(pxPerDp > 0)) return 1;
  // 3840 px at 2 px per dp is 1920 dp, which picks preset 1.
  const double longer = std::max(maxWidthPx, maxHeightPx) / pxPerDp;
  if (longer >= 3000) return uiScalePresets[3];
  if (longer >= 2300) return uiScalePresets[2];
  if (longer >= 1800) return uiScalePresets[1];
  return uiScalePresets[0];
}

double effectiveUIScale(double pxPerDp, double maxWidthPx, double maxHeightPx) {
  if (!uiScaleAuto()) return currentUIScale();
  return autoUIScale(pxPerDp, maxWidthPx, maxHeightPx);
}

}  // namespace viewerapp
