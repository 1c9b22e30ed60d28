#pragma once
// The single-line text field of every view: the toolkit's editor, whose
// operations are the field's own, drawn inside a rounded card with optional
// widgets before and after it, plus the field's purpose (its kind). A filter
// field clears itself on Escape; a secret field can be revealed.
#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/context.hpp"
#include "gui/editor.hpp"
#include "gui/theme.hpp"

namespace vyrkit {

using inputKind = uint8_t;
inline constexpr inputKind InputPlain = 0,   // path and tunnel fields
    InputFreeText = 1,                        // nickname, PIN, messages, chat
    InputSecret = 2,                          // masked
    InputHostAddress = 3,                     // digits, ".", ":" and space
    InputDigits = 4,                          // digits only
    InputReserved5 = 5,                       // defined, given to no field
    InputFilter = 6;                          // Escape clears it

// The bullet that hides a secret's characters.
inline constexpr char32_t kSecretMask = U'\u2022';

class vyrInput : public gui::Editor {
 public:
  inputKind kind = InputPlain;

  // A single-line field of kind 0; the owner sets submit, mask and filter.
  vyrInput() { singleLine = true; }
  // A single-line field with the settings its kind usually has: a secret
  // masked with "•", a host address limited to "0123456789.: ", a digits
  // field to "0123456789". The owner may change them afterwards.
  explicit vyrInput(inputKind k, bool submitOnEnter = false);

  // Moves the keyboard focus to the field (nothing without input).
  void focus(gui::Context& ctx) { ctx.requestFocus(static_cast<gui::Editor*>(this)); }

  // A filter field takes every Escape that reaches it while focused, and
  // each press empties it; other kinds return at once.
  void answerRules(gui::Context& ctx);

  // answerRules, then the card (fill, border, radius 14, padding 10) at the
  // full available width around the leading widget, the editor (12 sp, the
  // hint in the current language) and the trailing widget, centred
  // vertically. The selection is drawn in its colour at alpha 64.
  gui::Dimensions layout(const gui::Theme& th, std::string_view hint, std::optional<gui::Widget> leading,
                         std::optional<gui::Widget> trailing, gui::Context& ctx, gui::Color text, gui::Color hintColor,
                         gui::Color fill, gui::Color border, gui::Color selection);

  // On a secret field: no mask while shown, the bullet while hidden. Other
  // kinds are left as they are.
  void reveal(bool shown);
  // Whether the text is shown unmasked.
  bool revealed() const { return mask == 0; }
};

// The field in the standard Home colours: homeText, hint homeMuted, fill
// homeField, border homeFieldLine, selection the viewer accent.
gui::Dimensions vyrEditor(const gui::Theme& th, vyrInput& in, std::string_view hint, gui::Context& ctx);
// The same operation under the name the Home pages use.
inline gui::Dimensions vyrHomeEditor(const gui::Theme& th, vyrInput& in, std::string_view hint, gui::Context& ctx) {
  return vyrEditor(th, in, hint, ctx);
}
// vyrEditor with a trailing widget (such as a secret's eye toggle).
gui::Dimensions vyrEditorWith(const gui::Theme& th, vyrInput& in, std::string_view hint, gui::Widget trailing,
                              gui::Context& ctx);

}  // namespace vyrkit
