// The two dialogs about the remote computer as this viewer knows it: the
// end-to-end key that protects sessions with it (saving reconnects the
// session, so the key takes effect at once), and the nickname only this
// viewer shows for it. Their buttons are read by the frame's steps.
#include <fmt/format.h>

#include "base/strings.hpp"
#include "relay/relay.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/target.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/common/nick.hpp"
#include "vyrkit/vyr_components.hpp"
#include "vyrkit/vyr_input.hpp"

namespace viewerapp {

keyOrigin keyOriginLine(std::string_view target) {
  if (!base::trimSpace(target).empty() && e2eHostHasOwnKey(target)) return {"Unique key saved for this host", false};
  if (e2eKeyForHost(target) == builtinE2EKey()) return {"Using the built-in default key", true};
  return {"Using your private default key", false};
}

bool keySaveReconnects(bool live, std::string_view target, std::string_view sessionHost, bool hostHasOwnKey) {
  if (!live) return false;
  if (base::trimSpace(target).empty()) return !hostHasOwnKey;
  return base::equalFold(e2eKeyName(targetHost(target)), e2eKeyName(targetHost(sessionHost)));
}

std::string nickAddress(std::string_view host, std::string_view remoteID) {
  std::string out(host);
  if (!remoteID.empty() && nickKey(remoteID) != nickKey(host)) out += " · " + std::string(remoteID);
  return out;
}

std::string nickPrivacyLine(bool accountKeepsIt) {
  return accountKeepsIt ? "Only you see it — it is kept in this viewer and with your VYR account, not on the machine."
                        : "Only you see it — it is kept in this viewer, not on the machine.";
}

gui::Dimensions keyModal(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const keyOrigin origin = keyOriginLine(u.hostEd.text());
  dlg::column col;
  col.add(dlg::hdr(u, "Encryption key")).gap(6);
  col.add(draw::text(u, "Saving reconnects this session at once, so the new key takes effect", vp.muted, 13));
  col.add(draw::text(u, "immediately. The remote machine must be given the same key.", vp.muted, 13)).gap(12);
  // The narrow form of the responsive row: the field across, then the eye
  // and Save from the left edge.
  col.add([&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.e2eKeyEd, "Private key", k); }).gap(8);
  col.add([&](gui::Context& k) {
    draw::seq row;
    row.add([&](gui::Context& x) { return vyrkit::vyrSquareIcon(u.eyeBtn, vyrkit::eyeKind(u.keyReveal), u.keyReveal, x); })
        .add([&](gui::Context& x) { return draw::button(u, u.e2eKeySaveBtn, "Save", x); });
    return row.row(k, 8);
  });
  col.gap(6);
  col.add(draw::text(u, origin.text, origin.builtin ? vp.danger : vp.ok, 12)).gap(14);
  col.buttons(u, {}, {{&u.keyCloseBtn, "Close"}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

gui::Dimensions nickModal(ui& u, App& app, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  std::string name, host, id;
  {
    std::lock_guard lk(app.mu);
    name = app.remoteName;
    host = app.host;
    id = app.remoteID;
  }
  const bool hasNick = !nickOf(app).empty();
  // The account keeps the nicknames of remote IDs, and only while signed in.
  const bool withAccount =
      !relay::Account().empty() && (isVYRID(host) || isVYRID(id));
  dlg::column col;
  col.add(dlg::hdr(u, "Nickname for this computer")).gap(6);
  col.add(draw::text(u, nickPrivacyLine(withAccount), vp.muted, 13)).gap(12);
  col.add([&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.nickEd, "Nickname", k); }).gap(8);
  col.add([&](gui::Context& k) {
    gui::Context full = k.with({{k.constraints.max.w, 0}, k.constraints.max});
    return draw::button(u, u.nickSaveBtn, "Save", full);
  });
  col.gap(10);
  col.add(draw::hostText(u, std::string(uitext::T("Host name: ")) + name, vp.text, 12));
  col.add(draw::hostText(u, std::string(uitext::T("Address: ")) + nickAddress(host, id), vp.muted, 12)).gap(14);
  std::vector<dlg::btn> left;
  if (hasNick) left.push_back({&u.nickRemoveBtn, "Remove nickname"});
  col.buttons(u, std::move(left), {{&u.nickCloseBtn, "Close"}});
  return dlg::modal(u, [&](gui::Context& c) { return col.layout(c); }, ctx);
}

}  // namespace viewerapp
