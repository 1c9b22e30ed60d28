// "Who is on this machine": the viewers attached to the host, another
// viewer's request for control with the three answers, the lines between
// viewers, the message field, and this viewer's own request. The clicks are
// handled by the frame's handover step; this draws from copies of the
// session's handover state.
#include <chrono>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uikit/rows.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "vyrkit/vyr_components.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

std::string joinedFor(std::int64_t since, std::int64_t now) {
  if (since <= 0) return {};
  const std::int64_t minutes = std::max<std::int64_t>(0, now - since) / 60;
  if (minutes == 0) return "0s";
  if (minutes < 60) return fmt::format("{}m0s", minutes);
  return fmt::format("{}h{}m0s", minutes / 60, minutes % 60);
}

namespace {

// The heights the two lists of the dialog take at most; a low tab gives
// them less, never the buttons.
constexpr float kViewersCapDp = 180, kLinesCapDp = 150;
// Another viewer's name and its longer texts (reason, message) are kept to
// these many characters when drawn.
constexpr std::size_t kDisplayNameChars = 64, kDisplayLineChars = 400;

}  // namespace

gui::Dimensions handoverModal(ui& u, App& app, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const auto ask = app.hand.Ask();
  const std::vector<wire::Viewer> viewers = app.hand.Viewers();
  const std::size_t more = app.hand.More();
  const std::vector<viewerLine> lines = app.hand.Lines();
  const bool pending = app.hand.Pending();
  // Whether this viewer holds control is the session's word (the host's
  // last "role"), as the header says it: a row of the list, marked by the
  // host, never says otherwise. Whenever it does not hold it, it may ask
  // (with no other viewer listed, the host itself answers).
  const bool haveControl = app.controlAllowed();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(app.clock().wallNow().time_since_epoch()).count();

  auto viewerRow = [&](gui::Context& r, int i) {
    const wire::Viewer& v = viewers[std::size_t(i)];
    // The viewer's name is the host's data; "(you)" follows from the flag.
    std::string who = base::displaySafe(v.Name, kDisplayNameChars);
    if (v.Self) who += uitext::T("  (you)");
    if (const std::string d = joinedFor(v.Since, now); !d.empty()) {
      who += "  ·  " + d;
      // The shown time moves on at the next whole minute of this viewer's,
      // with no input needed to draw it.
      const std::int64_t elapsed = std::max<std::int64_t>(0, now - v.Since);
      r.invalidateAt(r.now + std::chrono::seconds(60 - elapsed % 60));
    }
    // This viewer's own row says what the session says of it.
    const bool inControl = v.Self ? haveControl : v.Control;
    draw::seq row;
    row.flex(1, draw::dataLabel{&u.th, who, vp.text, 13});
    row.add(inControl ? draw::text(u, "has control", vp.ok, 12) : draw::text(u, "watching", vp.muted, 12));
    return gui::Inset{0, 0, 5, 0}.layout(r, [&](gui::Context& c) { return row.row(c, 8); });
  };
  auto lineRow = [&](gui::Context& r, int i) {
    const viewerLine& l = lines[std::size_t(i)];
    const std::string name = l.Self ? std::string(uitext::T("you")) : base::displaySafe(l.Name, kDisplayNameChars);
    return gui::Inset{0, 0, 3, 0}.layout(
        r, draw::dataLabel{&u.th, name + ": " + base::displaySafe(l.Text, kDisplayLineChars), vp.text, 12});
  };

  dlg::column col;
  col.add(dlg::hdr(u, "Who is on this machine")).gap(8);
  if (viewers.empty()) {
    col.add(draw::text(u, "Only you. The host has reported no other viewer.", vp.muted, 13));
  } else {
    const int n = static_cast<int>(viewers.size());
    col.scroll(
        kViewersCapDp, [&, n](gui::Context& c, int cap) { return dlg::listHeight(c, n, viewerRow, cap); },
        [&, n](gui::Context& c) { return vyrkit::vyrList(u.th, u.hoViewerList, n, viewerRow, c); });
    // A host may list more viewers than are kept: how many more it listed.
    if (more > 0)
      col.gap(4).add(draw::dataLabel{
          &u.th, uitext::FillGrouped(uitext::T("and %d more"), {static_cast<std::int64_t>(more)}), vp.muted, 12});
  }
  if (ask) {
    col.gap(14);
    col.add(draw::dataLabel{&u.th, base::displaySafe(ask->Name, kDisplayNameChars) +
                                       std::string(uitext::T(" is asking for control")),
                            vp.text, 15, 650});
    col.gap(4);
    if (ask->Why.empty())
      col.add(draw::text(u, "no reason given", vp.muted, 13));
    else
      col.add(draw::dataLabel{&u.th, base::displaySafe(ask->Why, kDisplayLineChars), vp.muted, 13});
    col.gap(10);
    col.buttons(u, {{&u.hoRefuseBtn, "Keep control"}},
                {{&u.hoWatchBtn, "Give up, keep watching", dlg::role::primary},
                 {&u.hoLeaveBtn, "Give up and leave", dlg::role::destructive}});
  }
  const bool linesChanged = lines.size() != u.hoLinesShown;
  if (!lines.empty()) {
    col.gap(14);
    col.add(vyrkit::vyrKicker(u.th, "BETWEEN VIEWERS")).gap(6);
    const int n = static_cast<int>(lines.size());
    // The newest line is in view when the dialog opens and when a line arrives.
    if (linesChanged) u.hoLineList.jumpToEnd();
    col.scroll(
        kLinesCapDp, [&, n](gui::Context& c, int cap) { return dlg::listHeight(c, n, lineRow, cap); },
        [&, n](gui::Context& c) { return vyrkit::vyrList(u.th, u.hoLineList, n, lineRow, c); });
  }
  col.gap(14);
  col.add([&](gui::Context& k) {
    auto field = [&](gui::Context& f) {
      return vyrkit::vyrEditor(u.th, u.hoMsgEd, "Say something, or give a reason…", f);
    };
    auto send = [&](gui::Context& b) { return vyrkit::vyrButton(u.th, u.hoSendBtn, "Send", vyrkit::ButtonPlain, b); };
    return uikit::Row(k, field, {gui::Widget(send)});
  });
  col.gap(10);
  std::vector<dlg::btn> left;
  dlg::column::item note;
  if (!haveControl) {
    if (pending)
      note = draw::text(u, "Asked — waiting for an answer…", vp.muted, 13);
    else
      left.push_back({&u.hoAskBtn, "Ask for control", dlg::role::primary});
  }
  col.buttons(u, std::move(left), {{&u.handoverCloseBtn, "Close"}}, std::move(note));
  u.hoLinesShown = lines.size();
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

}  // namespace viewerapp
