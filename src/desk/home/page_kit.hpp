#pragma once
// Small pieces the Share, Settings and Keys pages build their columns
// from: a full-width column of a sequence, fixed gaps, and labels of texts
// that the host component composed (display-safe, never looked up).
#include <string_view>

#include "base/strings.hpp"
#include "gui/context.hpp"
#include "gui/layout.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp::homekit {

using seq = draw::seq;

// The sequence as a column across the whole available width.
inline gui::Dimensions fullColumn(const seq& s, gui::Context& ctx) {
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  return s.column(fc, 0);
}
// A gap of dp in height or width.
inline seq::item gapH(float dp) {
  return [dp](gui::Context& c) { return gui::Spacer(c, 0, dp); };
}
inline seq::item gapW(float dp) {
  return [dp](gui::Context& c) { return gui::Spacer(c, dp, 0); };
}
// A text the host component composed, as it came but display-safe.
inline vyrkit::LabelWidget hostLabel(const gui::Theme& th, std::string_view s, gui::Color c, int weight, float sp,
                                     int maxLines = 0) {
  return vyrkit::LabelWidget(th, base::displaySafe(s), c, weight, sp, maxLines).verbatim();
}

}  // namespace viewerapp::homekit
