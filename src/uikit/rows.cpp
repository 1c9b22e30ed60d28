/*
 * Arranges a lead widget and its items in one line or, below 480 dp, in two. Row picks the form
 * from the maximum width alone and hands the placing to flex layouts, with gapW and gapH as the
 * spacers between children.
 */
#include "uikit/rows.hpp"

#include <boost/container/small_vector.hpp>

#include "gui/layout.hpp"

namespace uikit {

gui::Dimensions gapW(gui::Context& ctx) { return gui::Spacer(ctx, 8, 0); }
gui::Dimensions gapH(gui::Context& ctx) { return gui::Spacer(ctx, 0, 8); }

// At 1 px per dp, 488 px gives exactly 240 and passes; 487 gives 239 after integer division and
// fails.
bool Pair(const gui::Context& ctx) { return (ctx.constraints.max.w - ctx.dp(8)) / 2 >= ctx.dp(240); }

gui::Dimensions Row(gui::Context& ctx, gui::Widget lead, std::span<const gui::Widget> items) {
  if (items.empty()) return lead(ctx);
  const int W = ctx.constraints.max.w;
  // Seven items, with their gaps and the lead, make 15 children and fit inline; more spill to the
  // heap.
  boost::container::small_vector<gui::FlexChild, 16> kids;
  auto gw = [](gui::Context& c) { return gapW(c); };
  if (W >= ctx.dp(480)) {
    kids.push_back(gui::Flexed(1, lead));
    for (const gui::Widget& it : items) {
      kids.push_back(gui::Rigid(gw));
      kids.push_back(gui::Rigid(it));
    }
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(ctx, std::span<const gui::FlexChild>(kids.data(), kids.size()));
  }
  auto fullLead = [&](gui::Context& c) {
    gui::Context lc = c.with(c.constraints);
    lc.constraints.min.w = W;
    return lead(lc);
  };
  auto gh = [](gui::Context& c) { return gapH(c); };
  auto itemRow = [&](gui::Context& c) {
    if (items.size() == 1) {
      gui::Context ic = c.with(c.constraints);
      ic.constraints.min.w = ic.constraints.max.w;
      return items[0](ic);
    }
    boost::container::small_vector<gui::FlexChild, 16> row;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) row.push_back(gui::Rigid(gw));
      row.push_back(gui::Rigid(items[i]));
    }
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(c, std::span<const gui::FlexChild>(row.data(), row.size()));
  };
  gui::Context vc = ctx.with(ctx.constraints);
  // The column itself has no minimum width; fullLead and a lone item set their own.
  vc.constraints.min.w = 0;
  return gui::Flex{gui::Axis::Vertical}.layout(vc, {gui::Rigid(fullLead), gui::Rigid(gh), gui::Rigid(itemRow)});
}

}  // namespace uikit
