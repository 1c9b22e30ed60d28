#pragma once
// A small kit of stateless widgets from which the Keys page builds its
// editors of a grant (what a key opens and for how long), and from which
// several Home rows take their chips and small buttons. The caller owns
// every clickable, reads their clicks in its own event pass and passes the
// selection and values in again on every frame; the kit keeps nothing,
// starts nothing and takes no lock. Every text passes the translation
// lookup when drawn, except the lifespan option names.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/clickable.hpp"
#include "gui/color.hpp"
#include "gui/context.hpp"
#include "gui/theme.hpp"
#include "uikit/date_picker.hpp"
#include "vyrkit/label.hpp"

namespace grantui {

using gui::Color;

// One permission level, worded by the host component.
struct Level {
  std::string Name, Detail;
};

// One capability switch.
struct Cap {
  std::string Key;    // "files", "screen", ...
  std::string Label;  // shown
  bool On = false;
  bool Heavy = false;  // drawn with a warning dot
};

// The folder restriction offered with the files capability.
struct Folder {
  bool Pick = false;
  std::string Path;   // empty: everywhere
  std::string Label;  // how the chosen folder is named
  bool Busy = false;  // a choice of folder is under way
  gui::Clickable* AllBtn = nullptr;
  gui::Clickable* PickBtn = nullptr;
};

// One lifespan option.
struct Life {
  std::string Name;
  int Days = 0;      // 0: the option does not count days
  bool Date = false;  // the option ends at a chosen date and time
};

using ActionKind = int;
inline constexpr ActionKind ActionPlain = 0, ActionDanger = 1, ActionPrimary = 2;

// One button; nothing is drawn without a clickable.
struct Action {
  std::string Text;
  ActionKind Kind = ActionPlain;
  gui::Clickable* Btn = nullptr;
  bool Dim = false;
};

// a mixed at the fraction t over b: b + (a - b) t per channel in single
// precision, truncated toward zero; alpha always 255.
Color blend(Color a, Color b, float t);

// A filled circle of the diameter at the origin; its size is size x size.
gui::Dimensions dot(gui::Context& ctx, Color c, float sizeDp);
// A 1 dp line across the available width.
gui::Dimensions rule(gui::Context& ctx, Color c);

// The count of the day stepper: "1 day", "0 days", "-3 days" (the word
// translated).
std::string daysText(int days);

// The nine colours every widget of the kit draws with.
struct Style {
  Color Ink, Muted, Line, Panel, Soft, Accent, OnAccent, Warn, Err;

  // T(text) in the colour, weight and size, with no line limit.
  vyrkit::LabelWidget label(const gui::Theme& th, std::string_view text, Color c, int weight, float sizeSp) const;

  // One card per level sharing the width; selected outside the list: none.
  gui::Dimensions Levels(gui::Context& ctx, const gui::Theme& th, const std::vector<Level>& levels, int selected,
                         const std::vector<gui::Clickable*>& buttons) const;
  // The capability section: rule, header, switches, note.
  gui::Dimensions FineTune(gui::Context& ctx, const gui::Theme& th, const std::vector<Cap>& caps,
                           const std::vector<gui::Clickable*>& buttons, const Folder& folder, std::string_view note,
                           std::string_view summary) const;
  // The grid of switches and the folder row.
  gui::Dimensions switches(gui::Context& ctx, const gui::Theme& th, const std::vector<Cap>& caps,
                           const std::vector<gui::Clickable*>& buttons, const Folder& folder) const;
  // The segmented lifespan chooser and, for the chosen option, the date
  // picker or the day stepper. buttons: one per option, then minus, plus.
  gui::Dimensions Lifespan(gui::Context& ctx, const gui::Theme& th, const std::vector<Life>& lives, int selected,
                           const std::vector<gui::Clickable*>& buttons, int days, uikit::DatePicker* picker,
                           std::string_view note) const;
  gui::Dimensions stepper(gui::Context& ctx, const gui::Theme& th, gui::Clickable* minus, gui::Clickable* plus,
                          int days) const;
  gui::Dimensions Actions(gui::Context& ctx, const gui::Theme& th, const Action& left, const Action& right) const;
  gui::Dimensions action(gui::Context& ctx, const gui::Theme& th, const Action& act) const;
  gui::Dimensions Chip(gui::Context& ctx, const gui::Theme& th, std::string_view text, bool selected,
                       gui::Clickable* button) const;
  gui::Dimensions Small(gui::Context& ctx, const gui::Theme& th, const Action& act) const;
  // The switch drawing, 26 x 15 dp.
  gui::Dimensions toggle(gui::Context& ctx, bool on) const;

  // Fill, border and text of a button of the kind, dimmed or not.
  struct Inks {
    Color fill, border, text;
  };
  Inks actionInks(ActionKind k, bool dim) const;
};

// The style every Home caller builds as it draws, from the Home palette of
// the calling window and the viewer palette's danger colour.
Style homeGrantStyle();

}  // namespace grantui
