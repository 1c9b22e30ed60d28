// The portal account row under the Connect page's heading: the account's
// state with its Sign in / Sign out chip and, while open, the sign-in form.
// It only draws from the frame's copy; its clicks are handleAccount's.
#include <deque>

#include "base/strings.hpp"
#include "desk/home/home_parts.hpp"
#include "grantui/grantui.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "viewerapp/home/vyr_account.hpp"
#include "viewerapp/session/portal.hpp"
#include "vyrkit/vyr_components.hpp"
#include "vyrkit/vyr_input.hpp"

namespace viewerapp {

namespace {

gui::Dimensions vgap(gui::Context& c, float dp) { return gui::Spacer(c, 0, dp); }
gui::Dimensions hgap(gui::Context& c, float dp) { return gui::Spacer(c, dp, 0); }

// Gaps kept in lists of children live as long as the program: a child holds
// only a reference to what it draws with.
auto gap3 = [](gui::Context& s) { return vgap(s, 3); };
auto gap5 = [](gui::Context& s) { return vgap(s, 5); };
auto gap10 = [](gui::Context& s) { return vgap(s, 10); };
auto gap12 = [](gui::Context& s) { return vgap(s, 12); };

gui::Dimensions fullWidthColumn(gui::Context& ctx, std::span<const gui::FlexChild> kids) {
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(fc, kids);
}

gui::Dimensions accountForm(vyrHome& h, bool busy, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const grantui::Style gs = grantui::homeGrantStyle();
  auto field = [&](std::string_view caption, gui::Widget input) {
    return [&h, &p, caption, input](gui::Context& c) {
      auto cap = vyrkit::vyrLabel(h.th, caption, p.homeMuted, gui::weight::Bold, 9);
      gui::FlexChild kids[] = {gui::Rigid(cap), gui::Rigid(gap5),
                               gui::Rigid(input)};
      return fullWidthColumn(c, kids);
    };
  };
  auto email = [&](gui::Context& c) { return vyrkit::vyrHomeEditor(h.th, h.acctEmailEd, "name@example.com", c); };
  auto eye = [&](gui::Context& c) {
    return h.acctEyeBtn.layout(c, [&](gui::Context& k) {
      return gui::Inset::uniform(4).layout(k, [&](gui::Context& i) {
        return uiicon::Draw(i, h.acctReveal ? uiicon::iconEye : uiicon::iconEyeOff, p.homeMuted, 16);
      });
    });
  };
  auto pass = [&](gui::Context& c) {
    return vyrkit::vyrEditorWith(h.th, h.acctPassEd, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", eye, c);
  };
  auto fields = [&](gui::Context& c) {
    gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::End};
    return row.layout(c, {gui::Flexed(1, field("E-MAIL", email)), gui::Rigid([](gui::Context& s) { return hgap(s, 12); }),
                          gui::Flexed(1, field("PASSWORD", pass))});
  };
  auto buttons = [&](gui::Context& c) {
    auto signIn = [&](gui::Context& s) {
      return gs.Small(s, h.th, grantui::Action{"Sign in", grantui::ActionPrimary, &h.acctSignInBtn, busy});
    };
    auto cancel = [&](gui::Context& s) {
      return gs.Small(s, h.th, grantui::Action{"Cancel", grantui::ActionPlain, &h.acctCancelBtn, false});
    };
    auto note = vyrkit::vyrLabel(h.th,
                                 "The key stays on this computer; sign this viewer out from the portal's Account page at "
                                 "any time.",
                                 p.homeMuted, gui::weight::Normal, 9);
    gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    return row.layout(c, {gui::Rigid(signIn), gui::Rigid([](gui::Context& s) { return hgap(s, 6); }), gui::Rigid(cancel),
                          gui::Rigid([](gui::Context& s) { return hgap(s, 12); }), gui::Flexed(1, note)});
  };
  gui::FlexChild kids[] = {gui::Rigid(fields), gui::Rigid(gap10),
                           gui::Rigid(buttons)};
  return fullWidthColumn(ctx, kids);
}

}  // namespace

gui::Dimensions accountRow(vyrHome& h, gui::Context& ctx) {
  if (currentPortal().host.empty()) return {};
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  const bool signedIn = !fs.prefs.Account.Key.empty();
  const bool formShown = h.acctOpen && !signedIn;
  const grantui::Style gs = grantui::homeGrantStyle();
  std::string status;
  gui::Color statusInk = p.homeMuted;
  bool portalWords = false;  // the portal's company name: data, never looked up
  if (fs.acctBusy) {
    status = "Signing in…";
  } else if (signedIn) {
    status = base::displaySafe(accountLine(fs.prefs.Account));
    statusInk = p.homeText;
    portalWords = true;
  } else {
    status = "Not signed in — sign in so the machines you ask for land in your portal list";
  }
  auto summaryText = [&](gui::Context& c) {
    auto kicker = vyrkit::vyrLabel(h.th, "ACCOUNT", p.homeAccent, gui::weight::Bold, 9);
    auto line = vyrkit::vyrLabel(h.th, std::string_view(status), statusInk, gui::weight::Medium, 11);
    if (portalWords) line = line.verbatim();
    auto err = vyrkit::vyrLabel(h.th, std::string_view(fs.acctErr), vp.danger, gui::weight::Medium, 10);
    std::vector<gui::FlexChild> kids{gui::Rigid(kicker), gui::Rigid(gap3)};
    kids.push_back(gui::Rigid(line));
    if (!fs.acctErr.empty()) {
      kids.push_back(gui::Rigid(gap3));
      kids.push_back(gui::Rigid(err));
    }
    return fullWidthColumn(c, kids);
  };
  auto chip = [&](gui::Context& c) {
    return gs.Chip(c, h.th, signedIn ? "Sign out" : "Sign in", !signedIn && h.acctOpen, &h.acctBtn);
  };
  auto summary = [&](gui::Context& c) {
    gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    return row.layout(c, {gui::Flexed(1, summaryText), gui::Rigid([](gui::Context& s) { return hgap(s, 12); }),
                          gui::Rigid(chip)});
  };
  auto form = [&](gui::Context& s) { return accountForm(h, fs.acctBusy, s); };
  auto body = [&](gui::Context& c) {
    std::vector<gui::FlexChild> kids{gui::Rigid(summary)};
    if (formShown) {
      kids.push_back(gui::Rigid(gap12));
      kids.push_back(gui::Rigid(form));
    }
    return fullWidthColumn(c, kids);
  };
  gui::Context cc = ctx.with(ctx.constraints);
  cc.constraints.min.w = cc.constraints.max.w;
  return vyrkit::vyrHomePanel(p.homeSurface, p.homeLine, 14, 14, cc, body);
}

}  // namespace viewerapp
