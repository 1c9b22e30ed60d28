/*
 * Flows children into lines in two passes: the first records each child and its size, the second
 * replays the recordings at their places.
 */
#include "uikit/wrap.hpp"

#include <boost/container/small_vector.hpp>

#include "gui/ops.hpp"

namespace uikit {

namespace {
// One laid-out child.
struct placed {
  gui::CallOp call;
  gui::Size size;
};
}  // namespace

gui::Dimensions Wrap(gui::Context& ctx, int lineGapPx, std::span<const gui::Widget> children) {
  const int maxW = ctx.constraints.max.w;
  boost::container::small_vector<placed, 16> kids;
  kids.reserve(children.size());
  gui::Context cc = ctx.with({{0, 0}, ctx.constraints.max});
  for (const gui::Widget& w : children) {
    gui::Macro m = gui::Macro::record(ctx.ops);
    gui::Size s = w(cc).size;
    kids.push_back({m.stop(), s});
  }
  int x = 0, y = 0, lineH = 0, widest = 0;
  for (const placed& p : kids) {
    if (p.size.w == 0 && p.size.h == 0) continue;
    // Testing x > 0 keeps an overwide first child from leaving an empty line above it. With maxW
    // 100, widths 60 and 50 make 110, so the second child breaks.
    if (x > 0 && x + p.size.w > maxW) {
      y += lineH + lineGapPx;
      x = 0;
      lineH = 0;
    }
    {
      gui::ScopedOffset off(ctx.ops, {x, y});
      p.call.add(ctx.ops);
    }
    x += p.size.w;
    widest = std::max(widest, x);
    lineH = std::max(lineH, p.size.h);
  }
  return {{widest, y + lineH}, 0};
}

}  // namespace uikit
