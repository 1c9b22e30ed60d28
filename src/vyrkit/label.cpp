/*
 * Lays out the label in the theme's face, looking its text up again at each layout unless it is
 * verbatim.
 */
#include "vyrkit/label.hpp"

#include "uitext/uitext.hpp"

namespace vyrkit {

gui::Dimensions LabelWidget::operator()(gui::Context& ctx) const {
  gui::LabelStyle st;
  st.font = th_->font(weight_);
  st.sizeSp = sizeSp_;
  st.color = color_;
  st.maxLines = maxLines_;
  return gui::Label(ctx, *th_->shaper, st, translate_ ? uitext::T(text()) : text());
}

}  // namespace vyrkit
