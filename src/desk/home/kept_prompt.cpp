// The question the Home asks at its start when a setting's value, kept
// from the program's last end because the Host never took it, has been
// overtaken on the Host since (someone changed it while VYR was closed):
// send the value the user saved then, or keep what the Host holds now.
// Sending it unasked could undo a change made on purpose in between.
#include <string>
#include <vector>

#include "desk/home/home_parts.hpp"
#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

// What the question says, in English (table keys).
constexpr std::string_view kTitle = "Changed on the Host while VYR was closed";
constexpr std::string_view kLead = "You saved these before VYR closed, but the Host has changed since:";
constexpr std::string_view kQuestion = "Send what you saved, or keep what the Host has now?";
constexpr std::string_view kSend = "Send what I saved";
constexpr std::string_view kKeep = "Keep the Host's";

}  // namespace

void keptPrompt(vyrHome& h, gui::Context& ctx) {
  if (!h.state) return;
  // 1. The user's answer (one for all of them).
  bool answered = false;
  if (h.keptSendBtn.clicked(ctx)) {
    h.state->answerKept(true);
    answered = true;
  } else if (h.keptKeepBtn.clicked(ctx)) {
    h.state->answerKept(false);
    answered = true;
  }
  while (h.keptScrim.clicked(ctx)) {
  }
  if (answered || h.fs.keptAsks.empty()) return;
  // 2. The scrim over the Home, and the card.
  const auto& vp = theme::viewerPalette();
  std::vector<std::string> lines;
  for (const auto& a : h.fs.keptAsks)
    lines.push_back(std::string(uitext::T(a.what)) + " \u2014 " + std::string(uitext::T(a.now)));
  auto gap = [](float dp) { return [dp](gui::Context& g) { return gui::Spacer(g, 0, dp); }; };
  auto content = [&](gui::Context& c) {
    draw::seq col;
    col.add(vyrkit::vyrLabel(h.th, kTitle, vp.text, 650, 15));
    col.add(gap(10));
    col.add(vyrkit::vyrLabel(h.th, kLead, vp.text, gui::weight::Normal, 12));
    col.add(gap(6));
    for (const auto& l : lines) {
      col.add(vyrkit::vyrLabel(h.th, "\u2022 " + l, vp.warn, gui::weight::Medium, 12).verbatim());
      col.add(gap(4));
    }
    col.add(gap(6));
    col.add(vyrkit::vyrLabel(h.th, kQuestion, vp.text, gui::weight::Normal, 12));
    col.add(gap(14));
    col.add([&](gui::Context& r) {
      draw::seq row;
      row.flex(1, gap(0));
      row.add([&](gui::Context& b) {
        return vyrHomeButton(h.th, h.keptKeepBtn, kKeep, vp.muted, gui::Color::rgb(0xFFFFFF), b);
      });
      row.add([](gui::Context& g) { return gui::Spacer(g, 8, 0); });
      row.add([&](gui::Context& b) {
        return vyrHomeButton(h.th, h.keptSendBtn, kSend, vp.accent, gui::Color::rgb(0xFFFFFF), b);
      });
      gui::Context rc = r.with(r.constraints);
      rc.constraints.min.w = rc.constraints.max.w;
      return row.row(rc, 0);
    });
    gui::Context cc = c.with(c.constraints);
    cc.constraints.min.w = cc.constraints.max.w;
    return col.column(cc, 0);
  };
  vyrkit::modalOver(h.keptScrim, h.keptCardTag.get(), content, ctx);
}

}  // namespace viewerapp
