/*
 * Builds the labels, buttons, pills and item sequences of the session views on top of the gui and
 * vyrkit calls. A seq gathers items with a parallel list of weights; column and row pass both
 * through withGaps, which puts spacers between them and turns weights into flex children, while
 * wrap insets its items itself. Those children refer to widgets and do not own them, so each
 * layout method keeps the vector of widgets alive until its layout call returns.
 */
#include "viewerapp/views/common/draw.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "gui/input.hpp"
#include "gui/label.hpp"
#include "gui/layout.hpp"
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

// Draws s as it stands; cleaning and cutting were done when hostText built the label.
gui::Dimensions dataLabel::operator()(gui::Context& ctx) const {
  gui::LabelStyle st;
  st.font = th->font(weight);
  st.sizeSp = sp;
  st.color = c;
  st.maxLines = maxLines;
  return gui::Label(ctx, *th->shaper, st, s);
}

dataLabel hostText(const ui& u, std::string_view s, gui::Color c, float sp, int weight, int maxLines,
                   std::size_t maxChars) {
  // The label owns its cleaned string, so the caller's view may end, but it points at the theme
  // inside u and must not outlive it.
  return {&u.th, base::displaySafe(s, maxChars), c, sp, weight, maxLines};
}

namespace {

// Fills keep with items and spacers, and returns children that refer to its elements; the caller
// must neither change nor drop keep before the layout is done. Three items with a gap of 8 and
// flexIndex 1 give five entries weighted 0, 0, 1, 0, 0.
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
      // Every spacer needs its own zero, or the weights would no longer line up with keep.
      w.push_back(0);
    }
    keep.emplace_back(items[i]);
    // flexIndex counts the items, not the entries of keep. It raises a weight below 1 to 1 and
    // leaves a larger one alone; -1 matches no item.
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
  // Each item carries its gap as an inset, the last one too.
  for (const auto& it : items_)
    keep.emplace_back([&it, gapDp](gui::Context& c) { return gui::Inset{0, gapDp, 0, 0}.layout(c, it); });
  std::vector<gui::Widget> refs(keep.begin(), keep.end());
  return uikit::Wrap(ctx, ctx.dp(gapDp), refs);
}

gui::Dimensions card(gui::Context& ctx, float maxWidthDp, gui::Widget content) {
  return vyrkit::vyrCentered(
      [&](gui::Context& c) {
        // The zero minimum lets the panel shrink to its content.
        gui::Context cc = c.with({{0, 0}, {std::min(c.constraints.max.w, c.dp(maxWidthDp)), c.constraints.max.h}});
        return vyrkit::panel(content, cc);
      },
      ctx);
}

void roundedFill(int w, int h, gui::Color c, float radiusDp, gui::Context& ctx) {
  if (w <= 0 || h <= 0) return;
  const float r = ctx.metric.dpf(radiusDp);
  gui::fillRRect(ctx.ops, gui::RectF{{0, 0}, {float(w), float(h)}}, gui::Radii{r, r, r, r}, c);
}

gui::Dimensions tag(const ui& u, gui::Context& ctx, std::string_view text, gui::Color fg, gui::Color fill) {
  auto label = [&](gui::Context& c) {
    return gui::Inset{4, 9, 4, 9}.layout(c, [&](gui::Context& k) { return draw::text(u, std::string(text), fg, 12.5f)(k); });
  };
  gui::Context loose = ctx.with({{0, 0}, ctx.constraints.max});
  // The fill must lie under the text, yet its size is known only once the text is laid out. So the
  // label is recorded first, the fill painted, and the recording replayed on top.
  gui::Macro rec = gui::Macro::record(ctx.ops);
  const gui::Dimensions d = label(loose);
  const gui::CallOp call = rec.stop();
  roundedFill(d.size.w, d.size.h, fill, 8, ctx);
  call.add(ctx.ops);
  return d;
}

int widthOf(gui::Widget w, gui::Context& ctx) {
  // The wide bound keeps a label from wrapping at the frame's width, which would report too small
  // a width.
  gui::Context c = ctx.with({{0, 0}, {1 << 20, ctx.constraints.max.h}});
  return gui::measure(c, w).size.w;
}

}  // namespace viewerapp::draw
