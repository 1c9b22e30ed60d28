// The Home's pages as far as this part of the Home draws them: each page
// puts its heading first; the Connect page carries the quick connect form,
// the Share page the status card with the ID and the sharing switch. The
// other cards of the pages plug in below their headings.
#include <algorithm>
#include <deque>

#include "base/strings.hpp"
#include "desk/home/home_parts.hpp"
#include "desk/home/home_text.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uikit/wrap.hpp"
#include "uitext/uitext.hpp"
#include "vyrkit/marks.hpp"
#include "viewerapp/session/portal.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

gui::Dimensions gapH(gui::Context& c, float dp) { return gui::Spacer(c, 0, dp); }
const gui::Color kWhite = gui::Color::rgb(0xFFFFFF);
// At most this many of the host component's warnings are listed.
constexpr std::size_t kShownWarnings = 6;

// The children are laid out within the call, so widgets made in the call's
// own expression live long enough.
gui::Dimensions column(gui::Context& ctx, std::span<const gui::FlexChild> kids) {
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(fc, kids);
}

}  // namespace

gui::Dimensions shareStatusCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  const bool off = fs.share.State == "off";
  auto centred = [](gui::Widget w) {
    return [w](gui::Context& c) { return gui::Centered(c, gui::Direction::Center, w); };
  };
  std::vector<std::function<gui::Dimensions(gui::Context&)>> store;
  std::vector<gui::FlexChild> kids;
  std::deque<vyrkit::LabelWidget> labels;  // stays put while widgets refer to it
  auto add = [&](gui::Widget w) {
    store.emplace_back(centred(w));
  };
  auto gap = [&](float dp) { store.emplace_back([dp](gui::Context& c) { return gapH(c, dp); }); };
  auto label = [&](vyrkit::LabelWidget l) -> gui::Widget {
    labels.push_back(std::move(l));
    return labels.back();
  };
  const std::string hintText = h.fs.online && ctx.now < h.copyUntil ? "Copied"
                                                                     : "Tell this number to your supporter · tap to copy";
  const std::string shownID = base::displaySafe(fs.host.ID);
  auto idBlock = [&](gui::Context& c) {
    return h.copyBtn.layout(c, [&](gui::Context& k) {
      auto id = vyrkit::vyrLabelOne(h.th, std::string_view(shownID), p.chromeText, gui::weight::Bold, 36).verbatim();
      auto hint = vyrkit::vyrLabel(h.th, std::string_view(hintText), p.chromeMuted, gui::weight::Medium, 10);
      gui::Flex col{gui::Axis::Vertical, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
      return col.layout(k, {gui::Rigid(id), gui::Rigid([](gui::Context& s) { return gapH(s, 3); }), gui::Rigid(hint)});
    });
  };
  auto buttons = [&](gui::Context& c) {
    auto panel = [&](gui::Context& s) { return vyrRailButton(h.th, h.panelBtn, "Web panel", s); };
    std::vector<gui::FlexChild> row{gui::Rigid(panel)};
    auto g9 = [](gui::Context& s) { return gui::Spacer(s, 9, 0); };
    auto sw = [&](gui::Context& s) {
      return vyrRailButton(h.th, h.shareSwitchBtn, fs.host.Sharing ? "Stop sharing" : "Start sharing", s);
    };
    auto rg = [&](gui::Context& s) { return vyrRailButton(h.th, h.regrantBtn, "Re-choose screens", s); };
    if (fs.host.ShareSwitch) {
      row.push_back(gui::Rigid(g9));
      row.push_back(gui::Rigid(sw));
    }
    if (fs.host.GrantSaved) {
      row.push_back(gui::Rigid(g9));
      row.push_back(gui::Rigid(rg));
    }
    gui::Flex f{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    return f.layout(c, row);
  };
  auto statusLine = [&](gui::Context& c) { return shareStatusLine(h, c); };
  auto start = [&](gui::Context& c) {
    return vyrHomeButton(h.th, h.startBtn, h.embedded ? "Starting…" : "Start sharing", p.homeAccentStrong, kWhite, c);
  };
  std::string title;
  std::vector<std::string> details;  // the widgets refer to these texts until the card is laid out
  if (fs.online) {
    add(label(vyrkit::vyrLabel(h.th, "YOUR VYR ID", p.chromeMuted, gui::weight::Bold, 9)));
    gap(5);
    add(idBlock);
    if (!fs.host.AccountLine.empty()) {
      gap(6);
      add(label(vyrkit::vyrLabel(h.th, base::displaySafe(fs.host.AccountLine), p.homeMuted, gui::weight::Medium, 11).verbatim()));
    }
    gap(12);
    add(statusLine);
    if (!fs.share.Reason.empty()) {
      gap(6);
      add(label(vyrkit::vyrLabel(h.th, base::displaySafe(fs.share.Reason), off ? vp.danger : p.chromeMuted,
                                 gui::weight::Medium, 10).verbatim()));
    }
    const std::size_t shownWarnings = std::min(fs.host.Warnings.size(), kShownWarnings);
    for (std::size_t i = 0; i < shownWarnings; ++i) {
      gap(6);
      add(label(vyrkit::vyrLabel(h.th, "! " + base::displaySafe(fs.host.Warnings[i]), p.chromeGold,
                                 gui::weight::Medium, 10).verbatim()));
    }
    if (fs.host.Warnings.size() > shownWarnings) {
      gap(6);
      add(label(vyrkit::vyrLabel(h.th,
                                 uitext::FillCounts(uitext::T("… and %d more warnings, not shown here."),
                                                    {std::int64_t(fs.host.Warnings.size() - shownWarnings)}),
                                 p.chromeGold, gui::weight::Medium, 10)
                    .verbatim()));
    }
    // What became of the share switch and the choice of screens, beside
    // them; and of the sessions ended, where their card was.
    for (const outcomeAt place : {outcomeAt::sharing, outcomeAt::other, outcomeAt::viewers}) {
      if (place == outcomeAt::viewers && fs.host.Viewers > 0) continue;  // the session card says it
      store.emplace_back([&h, place](gui::Context& c) {
        return gui::Centered(c, gui::Direction::Center, [&](gui::Context& k) { return actionLine(h, place, 6, k); });
      });
    }
    gap(13);
    add(buttons);
  } else {
    const int port = h.state->deps().api.port;
    const portHolder held = fs.portHeld;
    // What holds the port is said whatever a start did, and a start's
    // failure under it: neither hides the other.
    const std::string_view heldTitle = portHeldTitle(fs);
    title = off                 ? base::displaySafe(fs.share.Text)
            : !heldTitle.empty() ? std::string(heldTitle)
            : fs.starting        ? "Starting secure Host…"
                                 : "Host component is not running";
    switch (held) {
      case portHolder::anotherUser: details.push_back(uitext::FillCounts(uitext::T(kForeignHostLine), {port})); break;
      case portHolder::closesAtOnce: details.push_back(uitext::FillCounts(uitext::T(kClosingHostLine), {port})); break;
      case portHolder::silent: details.push_back(uitext::FillCounts(uitext::T(kSilentHostLine), {port})); break;
      case portHolder::unknown:
        details.push_back(uitext::FillTexts(uitext::T(kUncheckedHostLine),
                                            {std::to_string(port), checkFaultText(fs.portCheckErr)}));
        break;
      case portHolder::none:
      case portHolder::nothing: break;
    }
    if (!fs.hostErr.empty()) details.push_back(base::displaySafe(drawnText(fs.hostErr)));
    if (off && !fs.share.Reason.empty()) details = {base::displaySafe(fs.share.Reason)};
    add(label(vyrkit::vyrLabel(h.th, std::string_view(title), off ? vp.danger : p.chromeText, gui::weight::SemiBold, 16)));
    for (const auto& d : details) {
      gap(7);
      add(label(vyrkit::vyrLabel(h.th, std::string_view(d), off ? vp.danger : p.chromeGold, gui::weight::Medium, 10)
                    .verbatim()));
    }
    // What became of the share switch, the choice of screens and the
    // sessions ended while the Host went away.
    for (const outcomeAt place : {outcomeAt::sharing, outcomeAt::other, outcomeAt::viewers})
      store.emplace_back([&h, place](gui::Context& c) {
        return gui::Centered(c, gui::Direction::Center, [&](gui::Context& k) { return actionLine(h, place, 6, k); });
      });
    gap(15);
    // No start while a program holds the Host's port: a Host could not
    // listen there, and where the owner cannot be told no read would show
    // it come up.
    if (!off && !heldByAProgram(held)) add(start);
  }
  for (auto& s : store) kids.push_back(gui::Rigid(s));
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  uikit::Card card;
  card.Fill = p.chromeBg;
  card.Radius = 14;
  card.Padding = 18;
  card.Elevation = 3;
  card.FullWidth = true;
  return card.Layout(fc, [&](gui::Context& in) { return column(in, kids); });
}

gui::Dimensions actionLine(const vyrHome& h, outcomeAt place, float gapAboveDp, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const writeOutcome& o = h.fs.outcome(place);
  // While the outcome of a write is not known, that is what the line says.
  const bool wait = !o.wait.empty();
  const bool err = !wait && !o.err.empty();
  if (!wait && !err && o.note.empty()) return {};
  // A refusal may carry the host component's own words.
  const std::string text = base::displaySafe(drawnText(wait ? o.wait : err ? o.err : o.note), 1024);
  const gui::Color ink = wait ? vp.warn : err ? vp.danger : vp.ok;
  return gui::Inset{gapAboveDp, 0, 0, 0}.layout(
      ctx, vyrkit::vyrLabel(h.th, std::string_view(text), ink, gui::weight::SemiBold, 10).verbatim());
}

}  // namespace viewerapp
