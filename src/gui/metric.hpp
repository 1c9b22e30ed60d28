#pragma once
// Conversion of device-independent sizes to pixels for one frame: dp for
// lengths, sp for text. Both already include the window's UI scale.
#include <cmath>

namespace gui {

struct Metric {
  float pxPerDp = 1, pxPerSp = 1;

  // A metric for a display density and a per-window UI scale.
  static Metric scaled(float pxPerDp, float pxPerSp, float uiScale) {
    return {pxPerDp * uiScale, pxPerSp * uiScale};
  }
  int dp(float v) const { return int(std::lround(v * pxPerDp)); }
  int sp(float v) const { return int(std::lround(v * pxPerSp)); }
  float dpf(float v) const { return v * pxPerDp; }
  float spf(float v) const { return v * pxPerSp; }
  // Pixels back to dp, for sizes reported to the user or stored.
  float pxToDp(int px) const { return pxPerDp > 0 ? float(px) / pxPerDp : 0; }
};

}  // namespace gui
