// The click dispatch of a tab: each click on the session's controls, cards,
// sections and dialogs turned into a change of the view state or an
// operation of the session model, in the frame's fixed order (the file and
// transfer controls' clicks are files/file_clicks.cpp).
// Work that may block runs as a background task; single sends go through
// the session's ordered lane, so the window never waits on the host.
#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/input.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/target.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/common/nick.hpp"
#include "viewerapp/views/common/placement.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/double_click.hpp"

namespace viewerapp {

namespace {

void startConnect(ui& u, App& app) {
  const std::string hostText = u.hostEd.text();
  const std::string keyText = u.e2eKeyEd.text();
  // (1) The key typed for the target, stored in the frame (a prefs write
  // under its lock, never a network wait); a failed save is logged.
  app.rememberConnectKey(hostText, keyText);
  // (2) The target into the model and its preferences copy.
  const vyrTarget t = splitVYRTarget(hostText);
  std::string host;
  int port = 0;
  {
    std::lock_guard lk(app.mu);
    app.host = t.host;
    if (t.port > 0 && t.port <= 65535) app.port = static_cast<int>(t.port);
    app.prefs.Host = app.host;
    app.prefs.Port = app.port;
    host = app.host;
    port = app.port;
  }
  // (3) Saved off the window's thread.
  app.sendOrdered("prefs", [](App& a) { a.savePrefs(); });
  // (4) A tab of this window already on the target comes forward instead.
  if (u.vyrFocusExisting && u.vyrFocusExisting(host, port)) return;
  app.background([](App& a) { a.connect(); });
}

void endSession(ui& u, App& app) {
  if (u.vyrCloseSession) {
    u.vyrCloseSession();
    return;
  }
  app.background([](App& a) { a.disconnect(); });
}

void keySave(ui& u, App& app, const frameSnap& f) {
  const std::string hostText = u.hostEd.text();
  const std::string keyText = u.e2eKeyEd.text();
  savedE2EKeys saved = saveE2EKeyForHost(hostText, keyText);
  {
    std::lock_guard lk(app.mu);
    app.prefs.E2EKeys = saved.keys;
    app.prefs.E2EPin = saved.pin;
  }
  const bool noHost = base::trimSpace(hostText).empty();
  if (noHost)
    app.logf("default encryption key updated — applies to hosts without their own key");
  else if (!keyText.empty())
    app.logf("encryption key for {} saved", hostText);
  else
    app.logf("encryption key for {} cleared — now uses the default", hostText);
  if (!saved.written) app.logf("the key could not be written to the settings: {}", saved.written.error().message());
  std::string current;
  {
    std::lock_guard lk(app.mu);
    current = app.host;
  }
  if (keySaveReconnects(f.connected, hostText, current, e2eHostHasOwnKey(current))) {
    app.logf("reconnecting to apply the new key…");
    app.background([](App& a) {
      a.disconnect();
      a.connectAgain();
    });
  }
}

}  // namespace

namespace steps {

void connection(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  // Enter in the host field starts nothing.
  (void)submitted(u.hostEd, ctx);
  for (int n = clicksOf(u.connectBtn, ctx); n > 0; --n) {
    if (f.connected) continue;
    if (app.connectingNow())
      app.background([](App& a) { a.stopConnecting(); });
    else
      startConnect(u, app);
  }
  for (int n = clicksOf(u.disconnectBtn, ctx); n > 0; --n) {
    if (f.connected)
      u.pendDisconnect = true;
    else
      app.background([](App& a) { a.disconnect(); });
  }
  if (clicksOf(u.discCancelBtn, ctx) > 0) u.pendDisconnect = false;
  for (int n = clicksOf(u.discOkBtn, ctx); n > 0; --n) {
    u.pendDisconnect = false;
    endSession(u, app);
  }
  for (int n = clicksOf(u.vyrDockBtn, ctx); n > 0; --n) {
    const int sec = sectionIdx(u.tab);
    const int mode = nextDock(u.menuDocks[static_cast<std::size_t>(sec)]);
    u.menuDocks[static_cast<std::size_t>(sec)] = mode;
    app.sendOrdered(fmt::format("menuDock:{}", sec), [sec, mode](App&) { (void)setMenuDock(sec, mode); });
  }
  if (clicksOf(u.keyBtn, ctx) > 0) u.pendKey = true;
  if (clicksOf(u.nickBtn, ctx) > 0) {
    u.nickEd.setText(nickOf(app));
    u.pendNick = true;
    u.nickEd.focus(ctx);
  }
  const bool nickSave = clicksOf(u.nickSaveBtn, ctx) > 0;
  const bool nickEnter = submitted(u.nickEd, ctx);
  if ((nickSave || nickEnter) && u.pendNick) {
    setNick(u.nickEd.text(), nickTargets(app));
    u.pendNick = false;
  }
  if (clicksOf(u.nickRemoveBtn, ctx) > 0 && u.pendNick) {
    setNick("", nickTargets(app));
    u.pendNick = false;
  }
  if (clicksOf(u.nickCloseBtn, ctx) > 0 && u.pendNick) u.pendNick = false;
  if (clicksOf(u.keyCloseBtn, ctx) > 0) u.pendKey = false;
}

void details(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  for (int n = clicksOf(u.e2eKeySaveBtn, ctx); n > 0; --n) keySave(u, app, f);
  for (int n = clicksOf(u.testBtn, ctx); n > 0; --n) {
    const vyrTarget t = splitVYRTarget(u.hostEd.text());
    {
      std::lock_guard lk(app.mu);
      app.host = t.host;
      if (t.port > 0 && t.port <= 65535) app.port = static_cast<int>(t.port);
    }
    u.showDiag = true;
    app.background([](App& a) { a.runConnectivityTest(); });
  }
  for (int n = clicksOf(u.diagRerunBtn, ctx); n > 0; --n)
    app.background([](App& a) { a.runConnectivityTest(); });
  if (clicksOf(u.diagCloseBtn, ctx) > 0) u.showDiag = false;
  if (clicksOf(u.logBtn, ctx) + clicksOf(u.logBtn2, ctx) > 0) {
    u.showLog = true;
    u.logJumpToEnd = true;
  }
  if (clicksOf(u.logCloseBtn, ctx) > 0) u.showLog = false;
  hiddenToggles(u, app, ctx);
  // The information dialog: Close, and "Update the host now".
  if (clicksOf(u.infoClose, ctx) > 0) u.pendInfo.reset();
  if (clicksOf(u.infoAction, ctx) > 0 && u.pendInfo) {
    u.pendInfo.reset();
    wire::Msg m;
    m.Kind = "update-now";
    app.sendOrdered("update-now", [m](App& a) {
      {
        std::lock_guard lk(a.mu);
        a.hostUpdateStatus.clear();
      }
      if (!a.sendCtrlOK(m)) {
        {
          std::lock_guard lk(a.mu);
          a.hostUpdateStatus = "could not ask the host — the session is not live";
        }
        a.logf("could not ask the host to update — the session is not live");
      }
    });
  }
  if (clicksOf(u.logCopyBtn, ctx) > 0) {
    std::string all;
    for (const auto& line : app.logSnapshot()) {
      if (!all.empty()) all += '\n';
      all += line;
    }
    ctx.clipboardWrite(std::move(all), "application/text");
  }
}

void handover(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const std::optional<controlAsk> waiting = app.hand.Ask();
  const bool live = f.connected && f.state == stConnected && !u.pinPending;
  // Closing the dialog (pill, Close, scrim) answers nothing: a waiting
  // request stays unanswered at the host, which decides what becomes of
  // it, and the pill (in gold while it waits) opens the dialog again to
  // answer it.
  auto closeDialog = [&] {
    u.pendHandover = false;
    if (waiting && live) u.hoClosedOverAsk = true;
  };
  // The pill toggles the dialog, but not over the PIN card: a session still
  // locked behind its PIN shows no handover dialog.
  for (int n = clicksOf(u.controlPillBtn, ctx); n > 0; --n)
    if (!u.pinPending) {
      if (u.pendHandover)
        closeDialog();
      else
        u.pendHandover = true;
      u.hoByItself = false;
    }
  // A waiting request opens the dialog by itself, once the session is
  // unlocked; without a link there is nothing to show or answer. Once the
  // user closed it over a waiting request, the requests that keep waiting
  // do not cover the tab again: only one that comes after none waited.
  if (!waiting || !live) u.hoClosedOverAsk = false;
  if (waiting && live && !u.pendHandover && !u.hoClosedOverAsk) {
    u.pendHandover = true;
    u.hoByItself = true;
  }
  if (!f.connected) u.pendHandover = false;
  if (clicksOf(u.handoverCloseBtn, ctx) > 0) closeDialog();
  if (!u.pendHandover) u.hoByItself = false;
  if (clicksOf(u.hoAskBtn, ctx) > 0) {
    std::string why = u.hoMsgEd.text();
    u.hoMsgEd.setText("");
    app.sendOrdered("", [why](App& a) { a.RequestControl(why); });
  }
  // An answer is for the request the dialog showed when the press on it
  // began, and still showed when the press ended, once that request had
  // been in view for a moment; a press that came sooner, or during which
  // another request took its place, answers nothing. The session sends the
  // answer only while that same request waits. The field's text goes along
  // as the reason.
  const char* answered = nullptr;
  bool pressed = false;
  for (auto [btn, answer] : {std::pair{&u.hoWatchBtn, "watch"}, {&u.hoLeaveBtn, "leave"}, {&u.hoRefuseBtn, "refuse"}}) {
    if (clicksOf(*btn, ctx) > 0 && !answered) answered = answer;
    pressed = pressed || btn->pressed();
  }
  if (pressed && !u.hoAnswerPress) u.hoAnswerPress = answerPress{u.dialogShownAsk, ctx.now};
  if (answered) {
    const answerPress p = u.hoAnswerPress.value_or(answerPress{u.dialogShownAsk, ctx.now});
    if (p.ask && p.ask == u.dialogShownAsk && p.at >= u.hoAskShownSince + kSelfOpenGuard) {
      std::string why = u.hoMsgEd.text();
      u.hoMsgEd.setText("");
      app.sendOrdered("", [a = std::string(answered), why, seen = p.ask](App& m) {
        m.AnswerControlRequest(a, why, seen);
      });
    }
  }
  if (!pressed || !u.dialogShownAsk) u.hoAnswerPress.reset();
  const bool send = clicksOf(u.hoSendBtn, ctx) > 0;
  if (submitted(u.hoMsgEd, ctx) || send) {
    std::string text = u.hoMsgEd.text();
    if (!text.empty()) {
      u.hoMsgEd.setText("");
      app.sendOrdered("", [text](App& a) { a.SendViewerMessage(text); });
    }
  }
}

void chat(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  if (clicksOf(u.chatTabBtn, ctx) > 0) u.tab = secChat;
  for (int n = clicksOf(u.fsChatBtn, ctx); n > 0; --n) u.fsChatOpen = !u.fsChatOpen;
  if (clicksOf(u.fsChatCloseBtn, ctx) > 0) u.fsChatOpen = false;
  if (!u.isFullscreen) u.fsChatOpen = false;
  if (f.connected && u.fsChatOpen) {
    std::lock_guard lk(app.mu);
    app.chatUnread = 0;
  }
  const bool send = clicksOf(u.chatSendBtn, ctx) > 0;
  if (submitted(u.chatEd, ctx) || send) {
    std::string text(base::trimSpace(u.chatEd.text()));
    // Without a client the text stays in the field for when the session is
    // back: the composer shows again only then, with it.
    if (!text.empty() && f.connected) {
      u.chatEd.setText("");
      app.sendOrdered("", [text](App& a) { a.sendChat(text); });
    }
  }

  if (f.connected && u.tab == secChat) {
    std::lock_guard lk(app.mu);
    app.chatUnread = 0;
  }
}

void fullscreen(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  // Ctrl+Alt+F switches full screen wherever the keyboard focus is: the
  // picture handles it itself when it has the focus; otherwise (no focus,
  // or a field that takes no such key) it lands here, never at the host.
  for (const auto& k : ctx.keyEvents(
           gui::KeyFilter{nullptr, gui::Key::F, gui::ModCtrl | gui::ModAlt, gui::ModShift | gui::ModSuper})) {
    if (!k.press || k.repeat) continue;
    u.wantFullscreen = !u.isFullscreen;
    u.spanAll = false;
    ctx.invalidate();
  }
  if (clicksOf(u.fsDiscBtn, ctx) > 0) u.pendDisconnect = true;
  if (!f.connected) u.wantFullscreen = false;
  // Full screen is the remote picture with its toolbar, whatever section
  // was shown: going there shows the Screen section, and another section
  // chosen there (the transfers' pill opens Files) brings the window back.
  if (u.wantFullscreen && !u.isFullscreen) u.tab = secScreen;
  else if (u.wantFullscreen && u.isFullscreen && u.tab != secScreen) u.wantFullscreen = false;
  vyrkit::doubleClick(u.fsMarkBtn, u.fsMarkLast, [&] { spanNow(u); }, ctx);
  if (clicksOf(u.fsExitBtn, ctx) > 0) {
    u.wantFullscreen = false;
    u.spanAll = false;
  }
  // The Windows key and Ctrl+Alt+Del are input: nothing in a session that
  // may only watch.
  if (clicksOf(u.fsWinBtn, ctx) > 0 && f.control) app.sendOrdered("", [](App& a) { a.sendWinKey(); });
  if (clicksOf(u.fsCadBtn, ctx) > 0 && f.control) app.sendOrdered("", [](App& a) { a.sendCAD(); });
  if (clicksOf(u.fsFoldBtn, ctx) > 0) u.fsFolded = true;
  if (clicksOf(u.fsCubeBtn, ctx) > 0) u.fsFolded = false;
  for (gui::Drag* d : {&u.fsBarDrag, &u.fsCubeDrag}) {
    // Only the last position of a frame moves the toolbar, so it never runs
    // ahead of the pointer.
    std::optional<gui::PointF> last;
    for (const auto& e : d->events(ctx)) {
      if (e.kind == gui::DragEvent::Start) u.fsDragStart = e.start;
      if (e.kind == gui::DragEvent::Move || e.kind == gui::DragEvent::Start) last = e.pos;
    }
    if (last) {
      u.fsBarPos.x += last->x - u.fsDragStart.x;
      u.fsBarPos.y += last->y - u.fsDragStart.y;
    }
  }
}

void sections(ui& u, App& app, gui::Context& ctx) {
  for (int n = clicksOf(u.railFoldBtn, ctx); n > 0; --n) {
    u.railFolded = !u.railFolded;
    app.sendOrdered("railFolded", [folded = u.railFolded](App&) { (void)setRailFolded(folded); });
  }
  if (clicksOf(u.screenTabBtn, ctx) > 0) u.tab = secScreen;
  if (clicksOf(u.fileTabBtn, ctx) > 0) u.tab = secFiles;
  if (clicksOf(u.tunnelTabBtn, ctx) > 0) u.tab = secTunnel;
  if (clicksOf(u.driveTabBtn, ctx) > 0) {
    u.tab = secDrive;
    probeDrive(u, app);
  }
  for (int n = clicksOf(u.tunAddBtn, ctx); n > 0; --n) addTunnelFromInputs(u, app);
  for (auto& [port, btn] : u.tunCloseBtns) {
    if (clicksOf(btn, ctx) == 0) continue;
    // The route the button was drawn for, if it is still open: a second
    // click of a double click finds it gone and closes nothing else.
    const auto routes = app.tunnelSnapshot();
    if (std::none_of(routes.begin(), routes.end(), [p = port](const tunnelInfo& r) { return r.localPort == p; }))
      continue;
    app.background([p = port](App& a) { a.removeTunnel(p); }, "close route");
  }
}

void zoom(ui& u, gui::Context& ctx) {
  if (clicksOf(u.fitBtn, ctx) > 0) {
    u.zoomFit = true;
    u.panX = u.panY = 0;
  }
  if (clicksOf(u.oneBtn, ctx) > 0) {
    u.zoomFit = false;
    u.zoomScale = 1;
    u.panX = u.panY = 0;
  }
  for (int n = clicksOf(u.zoomInBtn, ctx); n > 0; --n) {
    u.zoomScale = zoomStep(u.zoomFit, u.lastFitScale, u.zoomScale, 1.25);
    u.zoomFit = false;
  }
  for (int n = clicksOf(u.zoomOutBtn, ctx); n > 0; --n) {
    u.zoomScale = zoomStep(u.zoomFit, u.lastFitScale, u.zoomScale, 0.8);
    u.zoomFit = false;
  }
  for (int n = clicksOf(u.statsBtn, ctx); n > 0; --n) u.statsOpen = !u.statsOpen;
  for (int n = clicksOf(u.fsBtn, ctx); n > 0; --n) {
    u.spanAll = false;
    u.wantFullscreen = !u.isFullscreen;
  }
}

void monitors(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  if (static_cast<int>(u.monBtns.size()) != f.monitorCount) u.monBtns.resize(static_cast<std::size_t>(f.monitorCount));
  for (std::size_t i = 0; i < u.monBtns.size(); ++i)
    if (clicksOf(u.monBtns[i], ctx) > 0)
      app.sendOrdered("monitor", [i = static_cast<int>(i)](App& a) { a.switchMonitor(i); });
  if (clicksOf(u.monAllBtn, ctx) > 0) app.sendOrdered("monitor", [](App& a) { a.switchMonitor(-1); });
  if (clicksOf(u.winKeyBtn, ctx) > 0 && f.control) app.sendOrdered("", [](App& a) { a.sendWinKey(); });
  if (clicksOf(u.cadBtn, ctx) > 0 && f.control) app.sendOrdered("", [](App& a) { a.sendCAD(); });
  if (clicksOf(u.audioBtn, ctx) + clicksOf(u.fsAudioBtn, ctx) > 0)
    app.sendOrdered("", [](App& a) { a.toggleAudio(); });
  // Restarting the machine needs control, like the keys: a viewer that only
  // watches gets no confirmation, and one that lost control while it was
  // open sends nothing.
  if (clicksOf(u.restartBtn, ctx) > 0 && f.control) u.pendRestart = true;
  if (clicksOf(u.restartCancelBtn, ctx) > 0) u.pendRestart = false;
  if (clicksOf(u.restartOkBtn, ctx) > 0 && u.pendRestart) {
    u.pendRestart = false;
    wire::Msg m;
    m.Kind = "restart";
    // Logged once the send has returned, with what became of it.
    app.sendOrdered("", [m](App& a) {
      if (!a.controlAllowed())
        a.logf("restart not sent — this viewer only watches the remote machine");
      else if (a.sendCtrlOK(m))
        a.logf("restart requested — will auto-reconnect when the machine is back");
      else
        a.logf("restart could not be sent — the session is not live");
    });
  }
}

void picture(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  (void)f;
  // 1. The host's automatic choice, checked before it steers anything.
  int autoQ = -1, autoC = -1;
  {
    std::lock_guard lk(app.mu);
    autoQ = hostQuality(app.autoQual);
    autoC = hostColours(app.autoCols);
  }
  if (!u.qualitySlider.dragging()) {
    if (u.qualityAuto && autoQ >= 0) {
      u.qualityVal = autoQ;
      u.qualitySlider.value = sliderOf(autoQ);
    }
    if (u.colorsAuto && autoC >= 0) u.colorsVal = autoC;
  }
  // 2-3. The slider, moved by the pointer or by a key.
  gui::FloatSlider* keyed = std::exchange(u.sliderKeyed, nullptr);
  if (u.qualitySlider.changed() || keyed == &u.qualitySlider) {
    const int q = qualityOf(u.qualitySlider.value);
    if (q != u.qualityVal || u.qualityAuto) {
      u.qualityVal = q;
      u.qualityAuto = false;
      app.sendOrdered("quality", [q](App& a) { (void)a.sendQuality(q); });
    }
  }
  // 4-5. The Auto chips.
  if (clicksOf(u.qualityKnob, ctx) > 0 && !u.qualityAuto) {
    u.qualityAuto = true;
    app.sendOrdered("quality", [](App& a) { (void)a.sendQuality(-1); });
  }
  if (clicksOf(u.colorsKnob, ctx) > 0 && !u.colorsAuto) {
    u.colorsAuto = true;
    app.sendOrdered("colors", [](App& a) { (void)a.sendColors(-1); });
  }
  // 6. The colour tiles.
  for (std::size_t i = 0; i < u.colorTileBtns.size(); ++i) {
    if (clicksOf(u.colorTileBtns[i], ctx) == 0) continue;
    const int v = kColourTiles[i];
    if (v != u.colorsVal || u.colorsAuto) {
      u.colorsVal = v;
      u.colorsAuto = false;
      app.sendOrdered("colors", [v](App& a) { (void)a.sendColors(v); });
    }
  }
  // 7. The panel.
  for (int n = clicksOf(u.pictureBtn, ctx); n > 0; --n) u.pictureOpen = !u.pictureOpen;
}

void drive(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  fileOps& ops = fileOpsOf(u, app);
  if (clicksOf(u.mountBtn, ctx) > 0) ops.mount(f.remotePath);
  if (clicksOf(u.unmountBtn, ctx) > 0) ops.unmount();
  if (clicksOf(u.driveOpenBtn, ctx) + clicksOf(u.drivePathBtn, ctx) > 0) ops.openDrive();
}

void pin(ui& u, App& app, gui::Context& ctx) {
  auto submit = [&] {
    // As typed: a PIN may hold spaces on purpose.
    std::string pin = u.pinEd.text();
    u.pinEd.setText("");
    // On the session's lane, so tries reach the host in the order made.
    app.sendOrdered("", [pin](App& a) { a.submitPin(pin); });
  };
  if (submitted(u.pinEd, ctx)) submit();
  for (int n = clicksOf(u.pinBtn, ctx); n > 0; --n) submit();
}

void scrim(ui& u, App& app, gui::Context& ctx) {
  for (int n = clicksOf(u.modalScrim, ctx); n > 0; --n) scrimClick(u, app.hand.Ask().has_value());
}

}  // namespace steps

}  // namespace viewerapp
