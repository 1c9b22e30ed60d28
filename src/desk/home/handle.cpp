// The one dispatch of the Home's clicks: run once per frame after the
// snapshot is taken and before anything is drawn, reading the clickables
// and fields of the Home in a fixed order. It never waits for the network:
// writes, starts, scans, tests and update checks run on tasks of their own.
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>

#include "base/strings.hpp"
#include "brand/brand.hpp"
#include "dbg/quiet.hpp"
#include "desk/home/home_parts.hpp"
#include "desk/vyr_home.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/localhost.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/senses/clipsync.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/portal.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/target.hpp"
#include "viewerapp/views/common/nick.hpp"
#include "vyrkit/double_click.hpp"

namespace viewerapp {

namespace {

constexpr double kScales[] = {1.0, 1.15, 1.3, 1.45, 1.6};
// The LAN card looks again this long after its last scan ended.
constexpr auto kLANRescan = std::chrono::seconds(30);
constexpr int kThemeOptions[] = {0, 1, 2, 3};

std::string trimmed(const vyrkit::vyrInput& f) { return std::string(base::trimSpace(f.text())); }

// Whether an Enter was pressed in the field; every pending event is read.
bool submitted(vyrkit::vyrInput& f, gui::Context& ctx) {
  bool any = false;
  for (const auto& e : f.events(ctx))
    if (e.kind == gui::EditorEvent::Submit) any = true;
  return any;
}

// Takes every pending click; true when there was one.
bool clickedAny(gui::Clickable& c, gui::Context& ctx) { return !c.clicks(ctx).empty(); }

void connectTo(vyrHome& h, const std::string& target, const std::string& key) {
  h.connectErr.clear();
  h.state->remember(target, key);
  h.state->beginConnect(target, key);
}

// Hands a file or an address to the desktop; when there is no program to
// take it, or the one that took it gives up, the Home's toast says why.
void openOrSay(vyrHome& h, const vyrHome::desktopOpen& open, const std::string& target, std::string_view why) {
  // Said once, whether nothing could be started or what was started gave up.
  auto said = std::make_shared<std::atomic<bool>>(false);
  auto once = [say = h.noticeReporter(), why, said](const std::string&) {
    if (!said->exchange(true)) say(why);
  };
  if (!open || !open(target, once)) once({});
}

void startScan(vyrHome& h) { h.state->beginScanLAN(); }

// The settings the Home changes take effect at once; their files are
// written by the Home's saver, never on the window's thread.
void chooseQuietLog(vyrHomeState& st, bool on) {
  dbg::SetQuiet(on);
  st.saveSetting("quietLog", [on] { (void)savePrefsField([on](prefs& p) { p.QuietLog = on; }); });
}

void chooseScale(vyrHomeState& st, double scale) {
  useUIScale(scale);
  st.saveSetting("uiScale", [scale] { (void)savePrefsField([scale](prefs& p) { p.UIScale = scale; }); });
}

void chooseLang(vyrHomeState& st, std::string_view code) {
  const std::string chosen = useLang(code);
  st.saveSetting("lang", [chosen] { (void)savePrefsField([&](prefs& p) { p.Lang = chosen; }); });
}

// The writes of one setting of the Host go out in a lane of their own, one
// after the other in the order the user made them: two quick saves of the
// PIN must not reach a slow Host the other way round, where the older one
// would win while the Home says the newer one was taken.
void postSetting(vyrHomeState& st, const std::string& path, base::OrderedJson body, const std::string& note,
                 vyrHomeState::writeDone done = {}) {
  st.post(path, std::move(body), note, "setting " + path, std::move(done));
}

// Posts a field's text; the field learns on a later frame whether the Host
// took it (takeSent).
void postField(vyrHome& h, vyrHome::sentField f, const std::string& path, base::OrderedJson body,
               const std::string& note, std::string text) {
  postSetting(*h.state, path, std::move(body), note, [box = h.sent, f, text = std::move(text)](bool took) {
    std::lock_guard lk(box->mu);
    box->ends.push_back({f, text, took});
  });
}

// The fields whose text the Host took are emptied, if they still hold it
// (the user may have typed on meanwhile); a chat message that ended either
// way may be sent again.
void takeSent(vyrHome& h) {
  std::vector<vyrHome::sentBox::end> ends;
  {
    std::lock_guard lk(h.sent->mu);
    ends.swap(h.sent->ends);
  }
  for (const auto& e : ends) {
    vyrkit::vyrInput& field = e.field == vyrHome::sentField::pin       ? h.pinEd
                              : e.field == vyrHome::sentField::hostKey ? h.hostKeyEd
                                                                       : h.hostChatEd;
    if (e.field == vyrHome::sentField::hostChat && h.chatSending == e.text) h.chatSending.clear();
    if (!e.took || trimmed(field) != e.text) continue;
    field.setText("");
    if (e.field == vyrHome::sentField::hostKey) h.genKey.clear();
  }
}

void saveNick(const std::shared_ptr<vyrHomeState>& st, std::string text, std::string target) {
  st->saveSetting("", [st, text = std::move(text), target = std::move(target)] {
    setNick(text, {target});
    st->invalidate();  // the rows show the new name
  });
}

}  // namespace

void handleAccount(vyrHome& h, gui::Context& ctx) {
  if (currentPortal().host.empty()) return;  // no portal: no row, no calls
  const bool signedIn = !h.fs.prefs.Account.Key.empty();
  auto st = h.state;
  if (clickedAny(h.acctBtn, ctx)) {
    if (signedIn) {
      st->go([st] { st->accountSignOut(); });
    } else {
      h.acctOpen = !h.acctOpen;
      if (h.acctOpen) h.acctEmailEd.focus(ctx);
    }
  }
  if (clickedAny(h.acctCancelBtn, ctx)) {
    h.acctOpen = false;
    h.acctPassEd.setText("");
  }
  if (clickedAny(h.acctEyeBtn, ctx)) {
    h.acctReveal = !h.acctReveal;
    h.acctPassEd.mask = h.acctReveal ? 0 : vyrkit::kSecretMask;
  }
  if (clickedAny(h.acctSignInBtn, ctx) && !h.fs.acctBusy) {
    const std::string email = trimmed(h.acctEmailEd);
    const std::string password = h.acctPassEd.text();
    if (!email.empty() && !password.empty()) st->go([st, email, password] { st->accountSignIn(email, password); });
  }
  // Enter in the form starts nothing: its events are taken and dropped.
  (void)submitted(h.acctEmailEd, ctx);
  (void)submitted(h.acctPassEd, ctx);
  if (h.acctOpen && signedIn) {
    h.acctOpen = false;
    h.acctPassEd.setText("");
  }
}

void handle(vyrHome& h, gui::Context& ctx) {
  vyrHomeState& st = *h.state;
  const vyrFrameSnap& fs = h.fs;

  // 1. Page guard: without the host component only the Connect page exists.
  if (!h.embedded && !(h.hostPresent && h.hostPresent())) h.section = pageConnect;

  // 2. The fields filled from the preferences once.
  if (!h.initialized) {
    h.targetEd.setText(fs.prefs.LastTarget);
    h.keyEd.setText(fs.prefs.E2EKey);
    h.initialized = true;
  }

  // What the Host took of the fields sent earlier.
  takeSent(h);

  // 3. A double click on the mark switches the quiet log.
  vyrkit::doubleClick(h.markBtn, h.markLast, [&st] { chooseQuietLog(st, !dbg::quietLog().enabled()); }, ctx);

  // 4, 5. Connect and Share entries.
  if (clickedAny(h.connectNav, ctx)) h.section = pageConnect;
  if (clickedAny(h.shareNav, ctx)) h.section = pageShare;

  // 6. Scale chips.
  for (std::size_t i = 0; i < h.scaleBtns.size(); ++i)
    if (clickedAny(h.scaleBtns[i], ctx)) chooseScale(st, kScales[i]);
  if (clickedAny(h.scaleAutoBtn, ctx)) chooseScale(st, 0);

  // 7. The eye of the key field.
  if (clickedAny(h.keyEyeBtn, ctx)) {
    h.keyReveal = !h.keyReveal;
    if (h.keyEd.kind == vyrkit::InputSecret) h.keyEd.mask = h.keyReveal ? 0 : vyrkit::kSecretMask;
  }

  // 8. Connectivity test against the typed target.
  if (clickedAny(h.diagBtn, ctx)) {
    const std::string t = trimmed(h.targetEd);
    if (!t.empty()) {
      const diagEndpoint e = diagTarget(t);
      h.diagApp = newApp(e.host, e.port, "", false);
      // The test runs on a task of its own: each step it takes redraws the
      // Home, the first included, so the card shows up without waiting for
      // the pointer to move.
      h.diagApp->setInvalidate([home = std::weak_ptr<vyrHomeState>(h.state)] {
        if (auto s = home.lock(); s && s->invalidate) s->invalidate();
      });
      st.go([app = h.diagApp] { app->runConnectivityTest(); });
    }
  }

  // 9. Popover anchors open their popover at once.
  if (clickedAny(h.scaleOpenBtn, ctx)) uikit::RevealOpen(h.scaleReveal, ctx);
  if (clickedAny(h.themeBtn, ctx)) uikit::RevealOpen(h.themeReveal, ctx);
  if (clickedAny(h.langOpenBtn, ctx)) uikit::RevealOpen(h.langReveal, ctx);

  // 10. Appearance chips.
  for (std::size_t i = 0; i < h.themeOptBtns.size() && i < std::size(kThemeOptions); ++i)
    if (clickedAny(h.themeOptBtns[i], ctx)) h.applyTheme(kThemeOptions[i]);

  // 11. Language chips, in the order of the languages.
  for (const auto& l : uitext::Langs())
    if (auto it = h.langBtns.find(l.Code); it != h.langBtns.end() && clickedAny(it->second, ctx))
      chooseLang(st, l.Code);

  // 12. The licences page; without a program to show it, the toast says so.
  if (clickedAny(h.licBtn, ctx))
    if (auto path = brand::WriteLicencesFile(); path)
      openOrSay(h, h.openFile, *path, "The licences page could not be opened — no browser or file opener was found.");

  // 13. Update check now.
  if (clickedAny(h.updateBtn, ctx)) {
    h.setUpdateNote("checking…");
    st.go([check = h.checkUpdate, report = h.noteReporter()] {
      if (check)
        check(report);
      else
        report("update check is not wired in this build");
    });
  }

  // 14. Settings and Keys entries.
  if (clickedAny(h.settingsNav, ctx)) h.section = pageSettings;
  if (clickedAny(h.keysNav, ctx)) h.section = pageKeys;

  // 15. Connect from the form.
  const bool enter = submitted(h.targetEd, ctx);
  if (clickedAny(h.connectBtn, ctx) || enter) {
    const std::string target = trimmed(h.targetEd), key = trimmed(h.keyEd);
    if (target.empty())
      h.connectErr = "Enter a remote ID or LAN address.";
    else
      connectTo(h, target, key);
  }

  // 16. A checked target opens (or focuses) its session tab.
  if (auto d = st.takeConnect(); d && h.connect) h.connect(d->target, d->key);

  // 17. LAN scan: on request; when the Connect page shows and none has
  // run yet (the page the Home opens on included); again after 30 s on it.
  const bool onConnect = h.section == pageConnect && !fs.lanScanning;
  const base::TimePoint rescanAt = fs.lanScannedAt + kLANRescan;
  const base::TimePoint clockNow = st.clock().now();
  if (clickedAny(h.scanLANBtn, ctx) || (onConnect && !fs.lanScanned) || (onConnect && clockNow > rescanAt)) {
    startScan(h);
  } else if (onConnect) {
    // Nothing else need draw a page nobody touches: the window is woken
    // just after the rescan falls due, so it starts on time.
    ctx.invalidateAt(ctx.now + std::chrono::ceil<gui::Time::duration>(rescanAt - clockNow) +
                     std::chrono::milliseconds(1));
  }

  // 18. The portal account's row and form.
  handleAccount(h, ctx);

  // 19. Presence of the recent IDs while the Connect page shows.
  if (h.section == pageConnect) {
    const auto ids = presenceIDs(fs.prefs.Recents);
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    if (joined != fs.watchKey) st.startWatch(ids);
  } else if (!fs.watchKey.empty()) {
    st.stopWatch();
  }

  // 20. A LAN peer.
  h.lanPeerBtns.frame(ctx);
  for (const auto& peer : fs.lanPeers)
    if (const std::string target = lanPeerAddress(peer); clickedAny(h.lanPeerBtns.of(target), ctx)) {
      h.targetEd.setText(target);
      connectTo(h, target, trimmed(h.keyEd));
    }

  // 21-26. The Share page.
  if (clickedAny(h.regrantBtn, ctx)) st.post("/api/grant", base::OrderedJson::object(), "The next session will ask which screens to share.");
  if (clickedAny(h.copyBtn, ctx) && fs.online && !fs.host.ID.empty()) {
    ctx.clipboardWrite(fs.host.ID, "application/text");
    h.copyUntil = ctx.now + std::chrono::seconds(2);
  }
  if (clickedAny(h.startBtn, ctx)) {
    auto s = h.state;
    s->go([s] { s->startHost(); });
  }
  if (clickedAny(h.endAllBtn, ctx)) {
    // One task ends them in turn and reads the lists once: a Host with
    // thousands of sessions must not get a thread, and a re-read, per kick.
    std::vector<base::OrderedJson> kicks;
    kicks.reserve(fs.sessions.size());
    for (const auto& s : fs.sessions) kicks.push_back({{"id", s.ID}, {"block", false}});
    st.postEach("/api/kick", std::move(kicks), "Session ended.", "sessions");
  }
  // The browser would show a program that is not this user's Host as the
  // Host's panel.
  if (clickedAny(h.panelBtn, ctx) && !heldByAProgram(fs.portHeld))
    openOrSay(h, h.openLink, localHostURL(st.deps().api.port, "/panel"),
              "The web panel could not be opened — no browser was found.");
  if (clickedAny(h.shareSwitchBtn, ctx)) {
    const bool on = fs.host.Sharing;
    postSetting(st, "/api/share", {{"on", !on}}, on ? "Sharing stopped. Nobody can reach this device." : "Sharing again.");
  }

  // 27-29. The Settings page's credentials.
  // The fields keep what was typed until the Host took it.
  if (clickedAny(h.savePINBtn, ctx)) {
    const std::string pin = trimmed(h.pinEd);
    postField(h, vyrHome::sentField::pin, "/api/pin", {{"pin", pin}}, "Unattended PIN updated.", pin);
  }
  if (clickedAny(h.saveKeyBtn, ctx)) {
    const std::string key = trimmed(h.hostKeyEd);
    postField(h, vyrHome::sentField::hostKey, "/api/e2e", {{"pin", key}}, "End-to-end key updated.", key);
  }
  if (clickedAny(h.genKeyBtn, ctx)) {
    h.genKey = randomE2EKey();
    // A key is a secret of this machine: the clipboard sync of a connected
    // session must not hand it to that session's host. The note claims the
    // copy only when the clipboard took the key.
    keepFromHosts(h.genKey);
    h.genKeyCopied = h.setClipboard && h.setClipboard(h.genKey);
    h.hostKeyEd.setText(h.genKey);
  }

  // 30. Connected viewers: disconnect or block, each the viewer whose row
  // the button was drawn on.
  h.viewerBtns.frame(ctx);
  for (const auto& s : fs.sessions) {
    viewerRowBtns& b = h.viewerBtns.of(s.ID);
    if (clickedAny(b.kick, ctx)) st.post("/api/kick", {{"id", s.ID}, {"block", false}}, "Session disconnected.");
    if (clickedAny(b.ban, ctx)) st.post("/api/kick", {{"id", s.ID}, {"block", true}}, "Viewer blocked.");
  }

  // 31. The host component's settings, each only while it applies.
  const auto& sv = fs.service;
  const auto& au = fs.autostart;
  if (clickedAny(h.installBtn, ctx) && sv.Supported && !sv.Installed)
    postSetting(st, "/api/service", {{"action", "install"}}, "Service install requested.");
  if (clickedAny(h.removeBtn, ctx) && sv.Supported && sv.Installed)
    postSetting(st, "/api/service", {{"action", "uninstall"}}, "Service removal requested.");
  if (clickedAny(h.installAutoBtn, ctx) && au.Supported && !au.Installed && !sv.Installed)
    postSetting(st, "/api/autostart", {{"action", "install"}}, "Auto-start requested.");
  if (clickedAny(h.addMenuBtn, ctx))
    postSetting(st, "/api/menuentry", {{"action", "install"}}, "Added to the application menu.");
  if (clickedAny(h.dropMenuBtn, ctx))
    postSetting(st, "/api/menuentry", {{"action", "remove"}}, "Removed from the application menu.");
  if (clickedAny(h.removeAutoBtn, ctx) && au.Supported && au.Installed)
    postSetting(st, "/api/autostart", {{"action", "uninstall"}}, "Auto-start removal requested.");

  // 32. Host chat.
  const bool chatEnter = submitted(h.hostChatEd, ctx);
  if (clickedAny(h.sendHostChatBtn, ctx) || chatEnter) {
    const std::string text = trimmed(h.hostChatEd);
    // The message stays in the field until the Host took it; a second Send
    // while it is on its way does not send it twice.
    if (!text.empty() && text != h.chatSending) {
      h.chatSending = text;
      postField(h, vyrHome::sentField::hostChat, "/api/chat", {{"text", text}}, "Message sent.", text);
    }
  }

  // 33. The nickname editor.
  const bool nickEnter = submitted(h.nickEd, ctx);
  if (!h.nickEditing.empty()) {
    if (clickedAny(h.nickSaveBtn, ctx) || nickEnter) {
      saveNick(h.state, h.nickEd.text(), h.nickEditing);
      h.nickEditing.clear();
    } else if (clickedAny(h.nickCancelBtn, ctx)) {
      h.nickEditing.clear();
    }
  }

  // 34. The recent targets' rows.
  h.recentBtns.frame(ctx);
  for (const vyrRecent& r : fs.prefs.Recents) {
    recentRowBtns& b = h.recentBtns.of(r.Target);
    if (clickedAny(b.nick, ctx)) {
      h.nickEditing = r.Target;
      h.nickEd.setText(nickFor(r.Target));
      h.nickEd.focus(ctx);
      continue;
    }
    // A double click on Remove arms the row and nothing more; a later click
    // of its own forgets it.
    bool armed = h.armedRecent == r.Target;
    gui::Time armedAt = armed ? h.armedRecentAt : gui::Time{};
    if (const confirmStep step = confirmClicks(b.forget, armed, armedAt, ctx); step != confirmStep::none) {
      if (step == confirmStep::confirm) {
        h.armedRecent.clear();
        h.armedRecentAt = {};
        st.forgetRecent(r.Target);
      } else {
        h.armedRecent = r.Target;
        h.armedRecentAt = armedAt;
      }
      continue;
    }
    const bool row = clickedAny(b.row, ctx);
    const bool go = clickedAny(b.go, ctx);
    if (row || go) {
      // A key that can no longer be opened counts as none.
      const std::string key = stillSealed(r.Key) ? std::string() : std::string(base::trimSpace(r.Key));
      h.armedRecent.clear();
      h.targetEd.setText(r.Target);
      if (!key.empty()) h.keyEd.setText(r.Key);
      connectTo(h, std::string(base::trimSpace(r.Target)), key);
    }
  }

  // 35. The ID's "Copied" hint goes when its time is over.
  if (ctx.now < h.copyUntil) ctx.invalidateAt(h.copyUntil);
}

}  // namespace viewerapp
