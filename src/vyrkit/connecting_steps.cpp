/*
 * Turns a copied snapshot of a connecting session into three labelled steps with done flags and a
 * status line, then draws the steps as a row of marks and labels. connectingStepsFor derives the
 * path word from the host text and the two path flags and hands it to connectingSteps; the row
 * widget reads the resulting steps through a pointer, so they must outlive its layout. The text
 * functions keep no state of their own.
 */
#include "vyrkit/connecting_steps.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "gui/label.hpp"
#include "gui/layout.hpp"
#include "net/addr.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uitext/uitext.hpp"
#include "vyrkit/fill.hpp"
#include "vyrkit/shared_draw.hpp"

namespace vyrkit {

using uitext::T;

bool isRemoteIDText(std::string_view s) {
  s = base::trimSpace(s);
  int digits = 0;
  for (char c : s) {
    // Inside the text only the space character is skipped: "123 456 7890" passes, while a tab
    // between digits fails the next test.
    if (c == ' ') continue;
    if (c < '0' || c > '9') return false;
    ++digits;
  }
  return digits == 10;
}

connectingStepsResult connectingSteps(int phase, int state, std::string_view pathWord) {
  connectingStepsResult r;
  std::string first(T("Path found"));
  // The path word is left out in phase 0, even when the caller passes one, because the first step
  // is not done yet.
  if (phase > 0 && !pathWord.empty()) {
    first += " \u00b7 ";
    first += pathWord;
  }
  r.steps[0] = {std::move(first), phase > 0};
  r.steps[1] = {std::string(T("Key exchange")), phase > 1};
  // The last step stays undone in every phase.
  r.steps[2] = {std::string(T("Receiving screen")), false};
  if (phase <= 0)
    r.status = T("Looking for a path\u2026");
  else if (phase == 1)
    r.status = T("Exchanging keys\u2026");
  else if (state == kStateWaitingAccept)
    r.status = T("waiting for the user to accept\u2026");
  else
    r.status = T("Receiving the screen\u2026");
  return r;
}

bool isLocalNetworkHost(std::string_view host) {
  std::string_view h = base::trimSpace(host);
  // A port after the address is no part of it: "[v6]:port", "v4:port".
  if (!h.empty() && h.front() == '[') {
    const auto end = h.find(']');
    if (end == std::string_view::npos) return false;
    // For "[fe80::1]:22" the bracket closes at index 8, so 7 characters from index 1 give
    // "fe80::1".
    h = h.substr(1, end - 1);
  } else if (std::count(h.begin(), h.end(), ':') == 1) {
    // Exactly one colon means a port follows; a bare IPv6 address has at least two and stays
    // whole.
    h = h.substr(0, h.find(':'));
  }
  if (auto zone = h.find('%'); zone != std::string_view::npos) h = h.substr(0, zone);
  auto ip = net::IP::parse(h);
  return ip && (ip->isPrivate() || ip->isLinkLocalUnicast() || ip->isLoopback());
}

std::string connectingPathWord(std::string_view host, bool relayed, bool direct) {
  if (isLocalNetworkHost(host)) return std::string(T("local network"));
  if (direct) return std::string(T("direct"));
  if (relayed) return std::string(T("relay"));
  return {};
}

connectingStepsResult connectingStepsFor(const connectingInfo& info) {
  return connectingSteps(info.connPhase, info.state, connectingPathWord(info.host, info.viaRelay, info.p2p));
}

gui::Dimensions StepMarkWidget::operator()(gui::Context& ctx) const {
  const int s = ctx.dp(13);
  if (done) {
    roundedFill(s, s, theme::viewerPalette().ok, 6.5f, ctx);
    const int is = ctx.dp(8);
    // At one pixel per dp the check starts (13 - 8) / 2 = 2 px in from the left and top.
    gui::ScopedOffset off(ctx.ops, {(s - is) / 2, (s - is) / 2});
    uiicon::Draw(ctx, uiicon::iconCheck, gui::Color::rgb(0xffffff), 8);
  } else {
    roundedFill(s, s, theme::homePalette().homeMuted.withAlpha(64), 6.5f, ctx);
  }
  return {{s, s}};
}

gui::Dimensions ConnectingStepsWidget::operator()(gui::Context& ctx) const {
  const theme::HomePalette& h = theme::homePalette();
  const gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
  auto step = [&](int i) {
    return [this, i, &h, &row](gui::Context& c) {
      const connStep& s = (*steps)[size_t(i)];
      StepMarkWidget mark{s.Done};
      auto gap = spacerW(6);
      auto label = [&](gui::Context& l) {
        gui::LabelStyle st;
        st.font = th->font();
        st.sizeSp = 10;
        st.color = s.Done ? h.homeText : h.homeMuted;
        return gui::Label(l, *th->shaper, st, s.Label);
      };
      return row.layout(c, {gui::Rigid(mark), gui::Rigid(gap), gui::Rigid(label)});
    };
  };
  // These closures refer to row and to locals of this call, so they must not be kept after it
  // returns.
  auto s0 = step(0), s1 = step(1), s2 = step(2);
  auto gap = spacerW(16);
  return row.layout(ctx, {gui::Rigid(s0), gui::Rigid(gap), gui::Rigid(s1), gui::Rigid(gap), gui::Rigid(s2)});
}

}  // namespace vyrkit
