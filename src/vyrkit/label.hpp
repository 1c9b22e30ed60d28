#pragma once
// The label widget behind vyrLabel, lbl and vyrViewerLabel: a text looked up
// in the current language when it is laid out, in the theme's face.
#include <string>
#include <string_view>

#include "gui/context.hpp"
#include "gui/label.hpp"
#include "gui/theme.hpp"

namespace vyrkit {

// A label that lays itself out later in the frame. It refers to its text
// unless it was given a temporary string, which it then keeps.
class LabelWidget {
 public:
  LabelWidget(const gui::Theme& th, std::string_view text, gui::Color color, int weight, float sizeSp,
              int maxLines = 0)
      : th_(&th), text_(text), color_(color), weight_(weight), sizeSp_(sizeSp), maxLines_(maxLines) {}
  LabelWidget(const gui::Theme& th, std::string&& text, gui::Color color, int weight, float sizeSp,
              int maxLines = 0)
      : th_(&th), owned_(std::move(text)), own_(true), color_(color), weight_(weight), sizeSp_(sizeSp),
        maxLines_(maxLines) {}

  gui::Dimensions operator()(gui::Context& ctx) const;

  // The same label drawn exactly as given, never looked up: names that
  // come from files or hosts (file, folder and crumb names, mount points,
  // a host's texts) are data, and a name that happens to equal an English
  // text of ours must not turn into its translation.
  LabelWidget verbatim() const {
    LabelWidget l(*this);
    l.translate_ = false;
    return l;
  }
  bool translated() const { return translate_; }

  // The English text, as given.
  std::string_view text() const { return own_ ? std::string_view(owned_) : text_; }
  gui::Color color() const { return color_; }
  int weight() const { return weight_; }
  float sizeSp() const { return sizeSp_; }
  int maxLines() const { return maxLines_; }

 private:
  const gui::Theme* th_;
  std::string_view text_;
  std::string owned_;
  bool own_ = false;
  gui::Color color_;
  int weight_;
  float sizeSp_;
  int maxLines_;
  bool translate_ = true;
};

}  // namespace vyrkit
