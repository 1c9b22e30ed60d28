/*
 * Wraps the toolkit's editor in a card and adds behaviour that depends on the field's kind. Each
 * layout call first handles the kind's keys, then draws the card, and inside it the editor between
 * its optional neighbours. The two free functions run the same path with the Home colours filled
 * in.
 */
#include "vyrkit/vyr_input.hpp"

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uikit/card.hpp"
#include "uitext/uitext.hpp"

namespace vyrkit {

// Kinds without a case, the filter field among them, get neither mask nor character filter; the
// filter field's special behaviour lies in answerRules.
vyrInput::vyrInput(inputKind k, bool submitOnEnter) : kind(k) {
  singleLine = true;
  submit = submitOnEnter;
  switch (k) {
    case InputSecret: mask = kSecretMask; break;
    case InputHostAddress: filter = U"0123456789.: "; break;
    case InputDigits: filter = U"0123456789"; break;
    default: break;
  }
}

void vyrInput::answerRules(gui::Context& ctx) {
  if (kind != InputFilter) return;
  // The cast yields the same editor pointer that focus() passes, so the key filter and the focus
  // request name the same target.
  const gui::KeyFilter esc{static_cast<gui::Editor*>(this), gui::Key::Escape, gui::ModNone, gui::ModAll};
  for (const gui::KeyEvent& e : ctx.keyEvents(esc))
    if (e.press) setText("");
}

// Only the mask changes; the text is untouched. revealed() reads the same mask, so no separate
// flag can get out of step.
void vyrInput::reveal(bool shown) {
  if (kind != InputSecret) return;
  mask = shown ? 0 : kSecretMask;
}

gui::Dimensions vyrInput::layout(const gui::Theme& th, std::string_view hint, std::optional<gui::Widget> leading,
                                 std::optional<gui::Widget> trailing, gui::Context& ctx, gui::Color text,
                                 gui::Color hintColor, gui::Color fill, gui::Color border, gui::Color selection) {
  // Runs before the editor is laid out, so a field emptied by Escape is drawn empty in this same
  // frame.
  answerRules(ctx);
  uikit::Card card;
  card.Fill = fill;
  card.Border = border;
  card.Radius = 14;
  card.Padding = 10;
  return card.Layout(ctx, [&](gui::Context& c) {
    gui::Context row = c.with(c.constraints);
    row.constraints.min.w = row.constraints.max.w;
    auto editor = [&](gui::Context& e) {
      gui::EditorStyle st;
      st.font = th.font();
      st.sizeSp = 12;
      st.text = text;
      st.caret = text;
      st.hint = hintColor;
      st.selection = selection.withAlpha(64);
      return gui::Editor::layout(e, *th.shaper, st, uitext::T(hint));
    };
    if (!leading && !trailing) return editor(row);
    const gui::Flex flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    // The neighbours keep their own width and the editor takes the rest: in a row of 300 px, a 20
    // px trailing widget leaves it 280.
    if (leading && trailing)
      return flex.layout(row, {gui::Rigid(*leading), gui::Flexed(1, editor), gui::Rigid(*trailing)});
    if (leading) return flex.layout(row, {gui::Rigid(*leading), gui::Flexed(1, editor)});
    return flex.layout(row, {gui::Flexed(1, editor), gui::Rigid(*trailing)});
  });
}

namespace {
gui::Dimensions homeField(const gui::Theme& th, vyrInput& in, std::string_view hint,
                          std::optional<gui::Widget> trailing, gui::Context& ctx) {
  // Palettes are read on each call rather than stored in the field, so a changed appearance shows
  // at the next layout.
  const theme::HomePalette& h = theme::homePalette();
  return in.layout(th, hint, std::nullopt, trailing, ctx, h.homeText, h.homeMuted, h.homeField, h.homeFieldLine,
                   theme::viewerPalette().accent);
}
}  // namespace

gui::Dimensions vyrEditor(const gui::Theme& th, vyrInput& in, std::string_view hint, gui::Context& ctx) {
  return homeField(th, in, hint, std::nullopt, ctx);
}

gui::Dimensions vyrEditorWith(const gui::Theme& th, vyrInput& in, std::string_view hint, gui::Widget trailing,
                              gui::Context& ctx) {
  return homeField(th, in, hint, trailing, ctx);
}

}  // namespace vyrkit
