/*
 * Small drawing helpers for the views: labels, a button, a centred card, and a sequence that lays
 * out its items as a column, a row or wrapped lines. Columns and rows share one path: withGaps
 * turns the items and their weights into flex children with spacers between them, and gui::Flex
 * places them. Wrapped lines go through uikit::Wrap instead and use no weights. Text from the host
 * goes through hostText, which makes it display-safe before it becomes a dataLabel.
 */
#include "viewerapp/views/draw.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "gui/label.hpp"
#include "uikit/wrap.hpp"
#include "vyrkit/shared_draw.hpp"

namespace viewerapp::draw {

gui::Dimensions button(const ui& u, gui::Clickable& c, std::string_view label, gui::Context& ctx,
                       vyrkit::vyrButtonStyle style) {
  return vyrkit::vyrButton(u.th, c, label, style, ctx);
}

vyrkit::LabelWidget text(const ui& u, std::string s, gui::Color c, float sp, int weight) {
  return vyrkit::vyrLabel(u.th, std::move(s), c, weight, sp);
}

// th must be set and must outlive the label, since the font and the shaper are fetched through it
// at layout time.
gui::Dimensions dataLabel::operator()(gui::Context& ctx) const {
  gui::LabelStyle st;
  st.font = th->font(weight);
  st.sizeSp = sp;
  st.color = c;
  st.maxLines = maxLines;
  return gui::Label(ctx, *th->shaper, st, s);
}

dataLabel hostText(const ui& u, std::string_view s, gui::Color c, float sp, int weight, int maxLines) {
  return {&u.th, base::displaySafe(s), c, sp, weight, maxLines};
}

namespace {

// The caller owns keep and holds it until the layout is done, as the children are built from its
// entries. Spacers stand only between items: three items with a gap give five children, within the
// 2 * size reserved.
std::vector<gui::FlexChild> withGaps(const std::vector<seq::item>& items, const std::vector<float>& weights, float gapDp,
                                     gui::Axis axis, int flexIndex, std::vector<seq::item>& keep) {
  keep.clear();
  keep.reserve(items.size() * 2);
  std::vector<float> w;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && gapDp > 0) {
      keep.emplace_back([gapDp, axis](gui::Context& c) {
        return axis == gui::Axis::Vertical ? gui::Spacer(c, 0, gapDp) : gui::Spacer(c, gapDp, 0);
      });
      w.push_back(0);
    }
    keep.emplace_back(items[i]);
    // The item at flexIndex gets a weight of at least 1, so a rigid item (0) becomes flexible
    // while a weight of 3 stays 3. An index of -1 matches no item.
    w.push_back(static_cast<int>(i) == flexIndex ? std::max(1.0f, weights[i]) : weights[i]);
  }
  std::vector<gui::FlexChild> out;
  for (std::size_t k = 0; k < keep.size(); ++k)
    out.push_back(w[k] > 0 ? gui::Flexed(w[k], keep[k]) : gui::Rigid(keep[k]));
  return out;
}

}  // namespace

gui::Dimensions seq::column(gui::Context& ctx, float gapDp) const {
  std::vector<item> keep;
  auto children = withGaps(items_, weights_, gapDp, gui::Axis::Vertical, -1, keep);
  return gui::Flex{gui::Axis::Vertical}.layout(ctx, children);
}

gui::Dimensions seq::row(gui::Context& ctx, float gapDp, int flexIndex) const {
  std::vector<item> keep;
  auto children = withGaps(items_, weights_, gapDp, gui::Axis::Horizontal, flexIndex, keep);
  return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(ctx, children);
}

gui::Dimensions seq::wrap(gui::Context& ctx, float gapDp) const {
  std::vector<item> keep;
  keep.reserve(items_.size());
  // The reference into items_ stays valid because wrapping finishes before this call returns.
  for (const auto& it : items_)
    keep.emplace_back([&it, gapDp](gui::Context& c) { return gui::Inset{0, gapDp, 0, 0}.layout(c, it); });
  std::vector<gui::Widget> refs(keep.begin(), keep.end());
  return uikit::Wrap(ctx, ctx.dp(gapDp), refs);
}

gui::Dimensions card(gui::Context& ctx, float maxWidthDp, gui::Widget content) {
  return vyrkit::vyrCentered(
      [&](gui::Context& c) {
        // The minimum drops to zero so the content may be smaller than the window, and the width
        // is the lesser of the cap and the space: a 600 px cap gives 600 in 1000 px, but 400 in
        // 400 px.
        gui::Context cc = c.with({{0, 0}, {std::min(c.constraints.max.w, c.dp(maxWidthDp)), c.constraints.max.h}});
        return vyrkit::panel(content, cc);
      },
      ctx);
}

}  // namespace viewerapp::draw
