// Taking a session from "not connected" to a set-up session: the choice and
// dial of a path, the key exchange, the callbacks and tasks of the new
// connection and the announcement to the host; and every way a session ends:
// by the user, by a stop during the attempt, by the host's refusal, by a
// dropped connection, with the automatic reconnection after a drop.
//
// The model's lock is held only for short reads and writes: never while a
// dial, a key exchange, a send or a wait runs. A stop or a disconnect during
// a dial only marks the attempt; the attempt looks at the mark at each of its
// checks and closes whatever link it holds by then.
#include <chrono>
#include <stop_token>

#include "base/chan.hpp"
#include "base/scope.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "relay/id.hpp"
#include "selfupdate/version.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/session/addrbook.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/peer_text.hpp"
#include "viewerapp/links/refusal.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kQuickDirect = 1200ms;
constexpr base::Duration kQuickDirectKnown = 3s;  // the last good path was direct
constexpr base::Duration kStickyWait = 5s;
constexpr base::Duration kAddressDial = 12s;
// How long the end of a session waits for an input message still on its
// way before it sends the ups of what the host holds.
constexpr std::chrono::milliseconds kHeldUpsWait = 100ms;

std::string errorText(const std::optional<base::Error>& e) {
  return e && !e->message().empty() ? e->message() : std::string("disconnected");
}

// A write of the address book that failed: said in both logs, so that a
// target missing from the recent list next time has its reason.
void noteBookNotSaved(App& a, const base::Error& e) {
  a.logf("not saved: {}", e.message());
  dbg::Quiet("address book: write failed: {}", e.message());
}

}  // namespace

// ---- Connecting.

void App::connect() { connectAs(true); }

void App::connectAgain() { connectAs(false); }

void App::connectAs(bool userStarted) {
  {
    std::lock_guard lk(mu);
    if (cli || dialing) return;
    // What the host granted an earlier connection is no longer its word:
    // this one asks afresh, and its input rights are what it asks for
    // until the host's "role" says otherwise.
    if (userStarted) {
      askControl = openedControl;
      relinkTries = 0;
    }
    control = askControl;
    dialing = true;
    dialCancel = false;
    manualDisconnect = false;
    p2pGaveUp = false;
    connPhase = 0;
    // In the same hold as the dialling mark, so a stop pressed at once is
    // not overwritten by "connecting…".
    setStateLocked(stConnecting, {});
  }
  invalidate();
  auto done = base::defer([this] {
    std::lock_guard lk(mu);
    dialing = false;
    dialClient_.reset();
  });

  std::string target, dev;
  int tport;
  bool ctl;
  dialSeams seams;
  {
    std::lock_guard lk(mu);
    target = host;
    tport = port;
    dev = device;
    ctl = askControl;
    seams = dial_;
  }

  clientPtr c;
  bool relayed = false;
  const bool isID = relay::IsID(target);
  rememberLastTarget(isID ? relay::NormalizeID(target) : target, tport);
  if (isID) {
    const std::string id = relay::NormalizeID(target);
    {
      std::lock_guard lk(mu);
      host = id;
    }
    target = id;
    const std::string recalled = recalledPath(id);
    auto quick = tryDirect(id, isDirectPathKind(recalled) ? kQuickDirectKnown : kQuickDirect);
    if (quick.c) {
      c = quick.c;
      {
        std::lock_guard lk(mu);
        viaRelay = false;
        p2p = true;
        p2pReverse = false;
        p2pKind = c->pathKind;
      }
      rememberPath(id, c->pathKind);
      dbg::Quiet("connect: direct path={}", c->pathKind);
    } else if (!quick.refusal.empty()) {
      setState(stError, quick.refusal);
      logf("connect refused: {}", quick.refusal);
      dbg::Quiet("connect: refused: {}", quick.refusal);
      return;
    } else {
      if (!recalled.empty()) {
        // The remembered punched path gets 5 s; a result that comes later is
        // closed by the task that waits for it.
        // Whoever comes second under the lock owns the result: the attempt
        // takes it while it still waits, the dialling task closes it after.
        struct stickyResult {
          std::mutex m;
          clientPtr c;
          bool delivered = false;
          bool late = false;
          base::Signal ready;
        };
        auto res = std::make_shared<stickyResult>();
        background([res, id, sticky = seams.sticky](App& a) {
          clientPtr got = sticky(a, id, [](std::string_view) {});
          bool drop;
          {
            std::lock_guard lk(res->m);
            drop = res->late;
            if (!drop) {
              res->c = got;
              res->delivered = true;
            }
          }
          res->ready.fire();
          if (drop && got) got->close();
        });
        (void)clock_->sleep(kStickyWait, &res->ready);
        {
          std::lock_guard lk(res->m);
          if (res->delivered)
            c = std::move(res->c);
          else
            res->late = true;
        }
        if (c) {
          {
            std::lock_guard lk(mu);
            viaRelay = false;
            p2p = true;
            p2pReverse = c->reverse;
            p2pKind = c->pathKind;
          }
          dbg::Quiet("connect: sticky path={} re-locked", c->pathKind);
        }
      }
      // A stop pressed during the quick or the sticky try ends the attempt
      // here rather than after a relay dial that nobody waits for.
      if (dialStopped(c)) return;
      if (!c) {
        {
          std::lock_guard lk(mu);
          viaRelay = true;
          p2p = p2pReverse = false;
          p2pKind.clear();
        }
        relayed = true;
        dbg::Quiet("connect: no quick direct path — relay");
        auto r = seams.relayed(id, dev, ctl);
        if (!r) {
          if (dialStopped(nullptr)) return;
          failDial(r.error(), true);
          return;
        }
        c = *r;
      }
    }
  } else {
    {
      std::lock_guard lk(mu);
      viaRelay = p2p = p2pReverse = false;
      p2pKind.clear();
    }
    dbg::Quiet("connect: lan dial");
    auto r = seams.address(target, tport, dev, ctl, kAddressDial);
    if (!r) {
      if (dialStopped(nullptr)) return;
      failDial(r.error(), false);
      return;
    }
    c = *r;
  }

  // The dial gave a link. From here a stop closes it, also in the middle of
  // the key exchange.
  {
    std::lock_guard lk(mu);
    dialClient_ = c;
  }
  if (dialStopped(c)) return;
  setConnPhase(1);
  if (auto st = c->handshakeE2E(e2eKeyForHost(target)); !st) {
    c->close();
    // A stop breaks the exchange on purpose: that is no failure to report.
    if (dialStopped(nullptr)) return;
    noteE2EFailure(st.error(), target);
    return;
  }
  if (dialStopped(c)) return;

  installCallbacks(c);
  {
    // A rebinding to another target forgets the old target's path flags;
    // the flags of the path just dialled belong to the new one and stay.
    bool relayedFlag, p2pFlag, reverseFlag;
    std::string kind;
    {
      std::lock_guard lk(mu);
      relayedFlag = viaRelay;
      p2pFlag = p2p;
      reverseFlag = p2pReverse;
      kind = p2pKind;
    }
    rebindSessionState();
    std::lock_guard lk(mu);
    viaRelay = relayedFlag;
    p2p = p2pFlag;
    p2pReverse = reverseFlag;
    p2pKind = std::move(kind);
  }
  setConnPhase(2);
  forgetScreen();
  forgetScreenWait();
  {
    // The stop mark and the new client are looked at and set in one hold of
    // the lock: after a stop no live client can appear under "stopped".
    std::lock_guard lk(mu);
    if (dialCancel) {
      dialClient_.reset();
    } else {
      cli = c;
      // A new session of the host's: nothing is held down there for it yet.
      heldAtHost = {};
      ++linksMade;
      dialClient_.reset();
      files.dlDone = std::make_shared<base::Chan<base::Error>>(1);
      files.renewLinkLocked();
    }
  }
  if (dialStopped(c)) return;
  (void)hand.endLink();

  std::string lostLink;
  background([c](App&) { c->run(); });
  background([c](App& a) { a.transferWorker(c); });
  background([c](App& a) { a.moveFlusher(c); });
  (void)c->sendCtrl(viewerInfo());
  {
    // Waiting for the host's answer makes sense only while this link is
    // still the session's: a link that dropped since it was installed ends
    // the attempt here, or the session would wait on a link that is gone.
    std::lock_guard lk(mu);
    if (state == stConnecting) {
      if (cli == c) {
        setStateLocked(stWaiting, {});
      } else if (!dialCancel) {
        const std::string why = lostBeforeLive_.empty() ? std::string("disconnected") : lostBeforeLive_;
        setStateLocked(stError, why);
        lostBeforeLive_.clear();
        lostLink = why;
      }
    }
  }
  invalidate();
  if (!lostLink.empty()) {
    logf("connect failed: {}", lostLink);
    dbg::Quiet("connect: failed: {}", lostLink);
    return;
  }
  dbg::Quiet("connect: session up relay={} path={}", relayed, c->pathKind);
  if (relayed) {
    bool current;
    {
      std::lock_guard lk(mu);
      current = cli == c;
    }
    if (current) {
      auto up = seams.upgrade;
      background([up, id = target, c](App& a) { up(a.shared_from_this(), id, c); });
    }
  }
}

void App::forgetScreen() {
  // A picture can be large: its memory goes back to the system once the
  // session is over, not whenever the allocator happens to shrink.
  if (scr.reset()) handBackFreedMemory();
}

void App::rememberLastTarget(const std::string& target, int targetPort) {
  bool changed;
  {
    std::lock_guard lk(mu);
    changed = prefs.Host != target || prefs.Port != targetPort;
    prefs.Host = target;
    prefs.Port = targetPort;
  }
  // The reconnect loop dials the same target again: nothing to write then.
  if (changed) background([](App& a) { a.savePrefs(); });
}

App::directTry App::tryDirect(std::string_view id, base::Duration limit) {
  auto ans = askRelayFor(id);
  if (!ans.cands) return {nullptr, std::move(ans.refusal)};
  noteSamePublic(id, ans.cands->SamePublic);
  std::string dev;
  bool ctl;
  dialSeams seams;
  {
    std::lock_guard lk(mu);
    dev = device;
    ctl = askControl;
    seams = dial_;
  }
  // Another machine at one of the host's addresses is passed over; the
  // session log says so, since the session then takes a slower road.
  std::weak_ptr<App> weak = weak_from_this();
  auto wrongHost = [weak, id = std::string(id)](const ep& e, std::string_view reported) {
    if (auto a = weak.lock())
      a->logf("another machine ({}) answered at a {} address of {} — not used",
              reported.empty() ? std::string("no ID") : "ID " + peerName(reported), e.kind, id);
  };
  return {seams.direct(*ans.cands, id, dev, ctl, limit, wrongHost), {}};
}

App::relayAnswer App::askRelayFor(std::string_view id) {
  std::function<base::Result<relay::Candidates>(std::string_view)> lookup;
  {
    std::lock_guard lk(mu);
    lookup = dial_.lookup;
  }
  auto r = lookup(id);
  if (r && r->Online) return {std::move(*r), {}};
  if (r) return {std::nullopt, relayRefusalText(id, &*r, nullptr)};
  return {std::nullopt, relayRefusalText(id, nullptr, &r.error())};
}

bool App::dialStopped(const clientPtr& c) {
  bool cancel;
  {
    std::lock_guard lk(mu);
    cancel = dialCancel;
  }
  if (cancel && c) c->close();
  return cancel;
}

void App::failDial(const base::Error& e, bool isID) {
  std::string h;
  int p;
  {
    std::lock_guard lk(mu);
    h = host;
    p = port;
  }
  setState(stError, dialFailureText(h, p, isID, e));
  logf("connect failed: {}", e.message());
  dbg::Quiet("connect: failed: {}", e.message());
}

void App::noteE2EFailure(const base::Error& e, std::string_view target) {
  setState(stError, "The encrypted session could not be set up — open Details for the reason.");
  // A saved key that cannot be read gives way to the default or built-in
  // key: that, not a mistyped key, is then the likely reason, and only the
  // user can mend it by entering the key again.
  if (e2eKeyUnreadable(target))
    logf("the key saved for this machine could not be read on this computer — enter it again (key chip or connect "
         "form) and save it");
  logf("the encrypted session could not be set up — check the key, or try again in a moment");
  dbg::Quiet("connect: e2e handshake failed: {}", e.message());
}

void App::installCallbacks(const clientPtr& c) {
  std::weak_ptr<App> weak = weak_from_this();
  std::weak_ptr<client> wc = c;
  c->onCtrl = [weak, wc](wire::MsgText& json) {
    if (auto a = weak.lock()) a->onCtrlText(wc.lock(), json);
  };
  c->onFile = [weak](bool meta, base::ByteView d) {
    if (auto a = weak.lock()) a->onFile(meta, d);
  };
  c->onFrame = [weak](base::ByteView d) {
    if (auto a = weak.lock()) a->onFrame(d);
  };
  c->onAudio = [weak](base::ByteView d) {
    if (auto a = weak.lock()) a->onAudio(d);
  };
  c->onTunnel = [weak](base::ByteView d) {
    if (auto a = weak.lock()) a->onTunnel(d);
  };
  c->onClose = [weak, wc](const base::Error& e) {
    auto a = weak.lock();
    auto self = wc.lock();
    if (a && self) a->onClose(self, e);
  };
}

wire::Msg App::viewerInfo() {
  wire::Msg m;
  m.Kind = "viewerinfo";
  m.Version = std::string(selfupdate::kCurrentVersion);
  m.Platform = std::string(viewerPlatform());
  m.Name = viewerDisplayName();
  m.Codecs = {"h264", "jpeg"};
  m.Token = grantToken();
  m.Resume = resumeToken();
  return m;
}

// ---- Ending.

void App::stopConnecting() {
  clientPtr live, dialed;
  {
    std::lock_guard lk(mu);
    // An attempt runs while dialling and until the host has let the session
    // in: a stop while the host still asks its user ends the attempt too.
    const bool attempt = dialing || (cli && (state == stConnecting || state == stWaiting));
    if (!attempt) return;
    ++linkEnds;
    if (dialing) dialCancel = true;
    manualDisconnect = true;
    relink = {};
    live = std::exchange(cli, nullptr);
    heldAtHost = {};
    if (live) files.linkGone.fire();
    dialed = dialClient_;
    needPin = false;
    pinErr.clear();
    wakeReconnectLocked();
  }
  if (live) live->close();
  if (dialed && dialed != live) dialed->close();
  if (live) forgetScreen();
  setState(stNotConnected, "stopped");
  logf("connection attempt stopped");
}

void App::disconnect() {
  // Before the slower steps of the end: what is being read of the link's
  // big messages gives up now.
  ++linkEnds;
  std::lock_guard one(disconnectMu);
  stopClipboard();
  stopAudioPlayback();
  stopDrive();
  closeTunnelStreams();
  clientPtr c, dialed;
  {
    std::lock_guard lk(mu);
    c = std::exchange(cli, nullptr);
    files.linkGone.fire();
    needPin = false;
    pinErr.clear();
    manualDisconnect = true;
    relink = {};
    relinkTries = 0;
    if (dialing) dialCancel = true;
    dialed = dialClient_;
    wakeReconnectLocked();
  }
  // Keys and buttons the host holds down for this viewer come up first.
  std::vector<wire::Msg> ups = takeHeldUps(kHeldUpsWait);
  if (c) c->farewell("the operator disconnected", std::move(ups));
  if (dialed && dialed != c) dialed->close();
  (void)hand.endLink();
  forgetScreen();
  setState(stNotConnected, {});
  // The queue as it stands goes into the transfers file now, not a moment
  // later: the program may be about to end.
  persistXfersNow();
}

void App::endRefused(connState s, std::string text) {
  ++linkEnds;
  stopClipboard();
  stopAudioPlayback();
  stopDrive();
  closeTunnelStreams();
  clientPtr c;
  {
    std::lock_guard lk(mu);
    c = std::exchange(cli, nullptr);
    heldAtHost = {};  // the host ended the session: nothing is held for it
    files.linkGone.fire();
    needPin = false;
    pinErr.clear();
    manualDisconnect = true;
    relink = {};
    wakeReconnectLocked();
  }
  if (c) c->close();
  (void)hand.endLink();
  forgetScreen();
  setState(s, std::move(text));
}

void App::onClose(const clientPtr& c, const base::Error& e) {
  const std::string endText = errorText(e);
  {
    std::lock_guard lk(mu);
    if (!c || c != cli) return;  // a replaced or abandoned connection
    ++linkEnds;
    cli.reset();
    // What the host held went with the link: a link made next starts with
    // nothing held, and the ups of the keys let go meanwhile go nowhere.
    heldAtHost = {};
    files.linkGone.fire();
    if (state != stWaiting && state != stConnected) lostBeforeLive_ = endText;
  }
  c->close();
  // Whatever waited for an answer over this link waits no more; a viewer
  // that answered "leave" on it has left.
  const bool left = hand.endLink();
  stopClipboard();
  stopAudioPlayback();
  closeTunnelStreams();
  connState was;
  bool manual;
  {
    std::lock_guard lk(mu);
    needPin = false;
    files.remotePending = false;
    hostUpdateStatus.clear();
    was = state;
    manual = manualDisconnect;
  }
  closeDownloadFile();  // closed, not deleted: the download resumes from all of it later
  signalDL(base::Error("connection dropped"));

  if (was != stWaiting && was != stConnected) {
    dbg::Quiet("session closed before live: {}", endText);
    return;
  }
  if (left) {
    // The host closed the link without a word after this viewer handed
    // control over and asked to leave: the session is over, not lost
    // (unless a new connection is live already, as below).
    bool replaced;
    {
      std::lock_guard lk(mu);
      replaced = cli != nullptr;
    }
    if (!replaced) {
      endRefused(stEnded, std::string(kLeftSessionText));
      logf("you left this session — not reconnecting");
      return;
    }
  }
  {
    std::lock_guard lk(mu);
    if (cli) {
      dbg::Quiet("session end: a new connection was already live — not announcing the old one's drop");
      return;
    }
  }
  // A link that ended on a record that did not open says so plainly; the
  // details stay in the log. After a few such ends in a row the host is
  // not dialled again, since each new link ends the same way.
  int fails = 0;
  {
    std::lock_guard lk(mu);
    integrityFails = c->recordRefused() ? integrityFails + 1 : 0;
    fails = integrityFails;
  }
  const bool giveUp = fails >= kIntegrityFailuresBeforeGivingUp;
  // A link broken by the program's end (its read task asked to stop) is
  // not dialled again.
  const bool programEnds = base::taskStopToken().stop_requested();
  const bool redial = !giveUp && !manual && !programEnds;
  // The tab says what happened in its own words; the link's go to the log.
  std::string said(giveUp ? kIntegrityGaveUp
                   : fails > 0 ? kIntegrityReconnecting
                   : redial    ? kLinkDroppedReconnecting
                               : kLinkDropped);
  {
    std::lock_guard lk(mu);
    // A session that was live keeps its workspace while it is brought back.
    if (redial && was == stConnected) {
      relink = {};
      relink.active = true;
      relink.why = said;
    }
    setStateLocked(giveUp ? stError : stNotConnected, std::move(said));
  }
  invalidate();
  logf("session ended: {}", endText);
  dbg::Quiet("session end: {} manual={}", endText, manual);
  if (giveUp) {
    logf("the host's messages failed their integrity check {} times in a row — not reconnecting", fails);
    dbg::Quiet("session end: integrity failures {} — no reconnect", fails);
    return;
  }
  if (programEnds) {
    dbg::Quiet("session end: the program ends — no reconnect");
    return;
  }
  if (!manual) background([](App& a) { a.reconnectLoop(); });
}

void App::wakeReconnectLocked() {
  if (reconnectWake_) reconnectWake_->fire();
}

void App::reconnectLoop() {
  base::Signal wake;
  {
    std::lock_guard lk(mu);
    if (reconnecting) return;
    reconnecting = true;
    reconnectWake_ = wake;
  }
  bool released = false;  // set once a live link has ended this loop's run
  auto done = base::defer([this, &released] {
    std::lock_guard lk(mu);
    if (released) return;  // a later loop may be running by now
    reconnecting = false;
    reconnectWake_.reset();
  });
  // The end of the program ends the waits between attempts, and the loop.
  const std::stop_token end = base::taskStopToken();
  std::stop_callback onEnd(end, [wake] { wake.fire(); });
  for (;;) {
    // The attempts are counted on the model, not in this loop: a link
    // made and lost before the host let the session in ends its loop or
    // finds it still running, and either way the count goes on; only a
    // session let in again starts it over.
    std::size_t i;
    {
      std::lock_guard lk(mu);
      if (manualDisconnect || cli) return;
      if (relinkTries >= int(std::size(kReconnectWaits))) break;
      i = std::size_t(relinkTries);
      // Looked at before each wait as well as after it: a disconnect that
      // came before this loop began to wait finds no wait to end.
      relink.attempt = int(i) + 1;
      relink.nextTry = clock_->now() + std::chrono::seconds(kReconnectWaits[i]);
    }
    invalidate();
    (void)clock_->sleep(std::chrono::seconds(kReconnectWaits[i]), &wake);
    if (end.stop_requested()) return;
    {
      std::lock_guard lk(mu);
      if (manualDisconnect || cli) return;
      relink.nextTry.reset();
      ++relinkTries;
    }
    logf("auto-reconnecting…");
    dbg::Quiet("auto-reconnect: attempt");
    connectAgain();
    bool live;
    {
      // The loop stops counting as running in the same hold of the lock
      // that sees the new link: a link that drops right after would
      // otherwise find this loop still running, start none, and never be
      // dialled again.
      std::lock_guard lk(mu);
      live = cli != nullptr;
      if (live) {
        reconnecting = false;
        reconnectWake_.reset();
        released = true;
      }
    }
    if (live) {
      logf("reconnected");
      dbg::Quiet("auto-reconnect: reconnected");
      return;
    }
    // No link, or one already lost whose end found this loop still
    // running: the next attempt, unless the host let that one in before
    // it dropped (the count then starts over, as for a new loss).
  }
  {
    // The tab gives up the workspace it kept and says so in place of the
    // last attempt's failure (which the log holds).
    std::lock_guard lk(mu);
    relink = {};
    if (!manualDisconnect && !cli) setStateLocked(stError, std::string(kReconnectGaveUp));
  }
  invalidate();
  logf("auto-reconnect gave up — connect manually when the machine is back");
  dbg::Quiet("auto-reconnect: gave up");
}

// ---- Address book.

void App::rememberHost() {
  std::string h, name;
  {
    std::lock_guard lk(mu);
    h = host;
    name = remoteName;
  }
  if (h.empty()) return;
  const auto nowUnix = std::chrono::duration_cast<std::chrono::seconds>(clock_->wallNow().time_since_epoch()).count();
  auto book = rememberHostInBook(h, name, nowUnix);
  if (!book) {
    // The book on disk did not change: the copy stays as it was, and the
    // user learns why the target will be missing from the recent list.
    noteBookNotSaved(*this, book.error());
    return;
  }
  {
    std::lock_guard lk(mu);
    prefs.Book = std::move(*book);
  }
  invalidate();
}

void App::rememberPath(std::string_view id, std::string_view kind) {
  auto book = rememberPathInBook(id, kind);
  if (!book) {
    noteBookNotSaved(*this, book.error());
    return;
  }
  std::lock_guard lk(mu);
  prefs.Book = std::move(*book);
}

std::string App::recalledPath(std::string_view id) {
  std::lock_guard lk(mu);
  return recalledPathIn(prefs.Book, id);
}

void App::noteSamePublic(std::string_view id, bool same) {
  std::lock_guard lk(mu);
  samePublic = same;
  samePublicHost = std::string(id);
}

bool App::sharesPublicIP(std::string_view id) {
  std::lock_guard lk(mu);
  return samePublic && samePublicHost == id;
}

// ---- Small senders.

void App::switchMonitor(int index) {
  {
    std::lock_guard lk(mu);
    monitorIndex = index;
  }
  wire::Msg m;
  m.Kind = "monitor";
  m.Index = index;
  (void)sendCtrlOK(m);
}

void App::submitPin(std::string_view pin) {
  clientPtr c;
  {
    std::lock_guard lk(mu);
    c = cli;
    pinErr.clear();
  }
  if (!c || pin.empty()) return;
  wire::Msg m;
  m.Kind = "pin";
  m.Text = std::string(pin);
  (void)c->sendCtrl(m);
  logf("PIN sent…");
}

}  // namespace viewerapp
