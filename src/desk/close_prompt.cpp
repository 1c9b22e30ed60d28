// The close of the primary window while changes of the Home are still on
// their way to the host component: a write the Host has not answered yet,
// or one that waits in its setting's lane for the one before. Closing would
// drop them without a word (the last PIN saved would never be sent), so the
// window asks first: it says what would not be saved, and the user chooses
// to wait, after which the window closes by itself once every change has
// its outcome, or to close anyway (the settings among them are kept for the
// next start, which sends them).
#include <algorithm>
#include <string>
#include <vector>

#include "desk/home/home_parts.hpp"
#include "desk/window.hpp"
#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

// What the prompt says, in English (table keys).
constexpr std::string_view kTitle = "Some changes have not reached the Host yet";
constexpr std::string_view kLead = "If you close now, these will not be saved:";
constexpr std::string_view kKeptNote = "VYR keeps the Host settings among them and sends them when it starts next.";
constexpr std::string_view kWaiting = "Waiting for the Host — the window closes once it has answered.";

// The changes still under way, one line each, in the language chosen.
std::vector<std::string> pendingLines(const vyrHomeState& st) {
  std::vector<std::string> out;
  for (const auto& c : st.pendingChanges())
    out.push_back(std::string(uitext::T(c.what)) + " \u2014 " + std::string(uitext::T(c.state)));
  return out;
}

}  // namespace

void deskWindow::requestClose() {
  const bool pending = home && home->state && !home->state->pendingChanges().empty();
  if (!pending) {
    w->perform(gui::Action::Close);
    return;
  }
  if (closePrompt.open) return;
  closePrompt.open = true;
  closePrompt.waiting = false;
  closePrompt.before = home->state->frame().outcomes;
  w->invalidate();
}

void deskWindow::closePromptLayer(gui::Context& ctx) {
  if (!closePrompt.open || !home || !home->state) return;
  closePromptState& cp = closePrompt;
  vyrHomeState& st = *home->state;
  // A field behind the prompt keeps no keyboard: typing while it is open
  // must not change a value the user is asked about (the scrim keeps the
  // mouse from it already).
  if (ctx.anyFocused()) ctx.clearFocus();
  // 1. The user's choice.
  if (cp.closeBtn.clicked(ctx)) {
    cp.open = false;
    closeAnyway = true;
    w->perform(gui::Action::Close);
    return;
  }
  if (cp.waitBtn.clicked(ctx)) cp.waiting = true;
  while (cp.scrim.clicked(ctx)) {
  }
  // 2. Done (waited for, or before the user chose): the window closes as
  // asked, unless a change ended otherwise than the user wanted (an error
  // the Home did not say when the prompt opened); then the Home shows
  // where it says so, and the window stays.
  const std::vector<std::string> lines = pendingLines(st);
  if (lines.empty()) {
    cp.open = false;
    const auto now = st.frame().outcomes;
    bool failed = false;
    for (std::size_t i = 0; i < now.size(); ++i) failed |= !now[i].err.empty() && now[i].err != cp.before[i].err;
    if (!failed) {
      w->perform(gui::Action::Close);
      return;
    }
    homeActive = true;
    w->invalidate();
    return;
  }
  // 3. The scrim over the whole window, and the card.
  const auto& vp = theme::viewerPalette();
  const gui::Theme& th = dwTheme();
  auto gap = [](float dp) { return [dp](gui::Context& g) { return gui::Spacer(g, 0, dp); }; };
  auto content = [&](gui::Context& c) {
    draw::seq col;
    col.add(vyrkit::vyrLabel(th, kTitle, vp.text, 650, 15));
    col.add(gap(10));
    col.add(vyrkit::vyrLabel(th, kLead, vp.text, gui::weight::Normal, 12));
    col.add(gap(6));
    for (const auto& l : lines) {
      col.add(vyrkit::vyrLabel(th, "\u2022 " + l, vp.warn, gui::weight::Medium, 12).verbatim());
      col.add(gap(4));
    }
    col.add(gap(4));
    col.add(vyrkit::vyrLabel(th, kKeptNote, vp.muted, gui::weight::Normal, 11));
    if (cp.waiting) {
      col.add(gap(6));
      col.add(vyrkit::vyrLabel(th, kWaiting, vp.muted, gui::weight::Medium, 11));
    }
    col.add(gap(14));
    col.add([&](gui::Context& r) {
      // The choices at the right; "Wait" only until it was chosen.
      draw::seq row;
      row.flex(1, gap(0));
      if (!cp.waiting) {
        row.add([&](gui::Context& b) {
          return vyrHomeButton(th, cp.waitBtn, "Wait", vp.accent, gui::Color::rgb(0xFFFFFF), b);
        });
        row.add([](gui::Context& g) { return gui::Spacer(g, 8, 0); });
      }
      row.add([&](gui::Context& b) {
        return vyrHomeButton(th, cp.closeBtn, "Close anyway", vp.danger, gui::Color::rgb(0xFFFFFF), b);
      });
      gui::Context rc = r.with(r.constraints);
      rc.constraints.min.w = rc.constraints.max.w;
      return row.row(rc, 0);
    });
    gui::Context cc = c.with(c.constraints);
    cc.constraints.min.w = cc.constraints.max.w;
    return col.column(cc, 0);
  };
  vyrkit::modalOver(cp.scrim, cp.cardTag.get(), content, ctx);
}

}  // namespace viewerapp
