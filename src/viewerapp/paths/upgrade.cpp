#include "viewerapp/paths/upgrade.hpp"

#include <optional>

#include "base/scope.hpp"
#include "dbg/quiet.hpp"
#include "punch/nat.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/paths/linkwatch.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

using namespace std::chrono_literals;

bool transferBusyLocked(const App& a) {
  if (a.files.active || a.files.dlFile) return true;
  for (const auto& r : a.files.xfers)
    if (r && !r->finished()) return true;
  return false;
}

namespace {

// What a round finds the session in.
struct sessionTest {
  bool gone = false;
  bool busy = false;
  bool connected = false;
};

sessionTest testSession(App& a, std::string_view id, const clientPtr& relayed) {
  std::lock_guard lk(a.mu);
  sessionTest t;
  t.gone = a.cli != relayed || a.manualDisconnect || a.host != id;
  t.busy = transferBusyLocked(a);
  t.connected = a.state == stConnected;
  if (!t.gone && t.connected && !t.busy) a.upgrading = true;
  return t;
}

void setStatus(App& a, std::string_view s) {
  std::lock_guard lk(a.mu);
  a.upgradeStatus = std::string(s);
}

// Run on every way out of the task: while the relayed client is still the
// session's, the search is over and, on the relay, it gave up.
void cleanUp(App& a, const clientPtr& relayed) {
  std::lock_guard lk(a.mu);
  if (a.cli != relayed) return;
  a.upgrading = false;
  a.upgradeStatus.clear();
  if (a.viaRelay) a.p2pGaveUp = true;
}

bool punchable(const std::string& kind) { return kind != "symmetric" && kind != "blocked"; }

// One handshake on a link that opened, logged when it fails; the link is
// closed then. True when the session may move onto it.
bool keyed(App& a, const clientPtr& c, const clientPtr& relayed, bool reprobe) {
  auto st = upgradeHandshake(a, c, relayed);
  if (st) return true;
  c->close();
  if (reprobe)
    dbg::Quiet("upgrade: re-probe {} opened but e2e failed: {}", c->pathKind, st.error().message());
  else
    dbg::Quiet("upgrade: {} opened but e2e failed: {}", c->pathKind, st.error().message());
  return false;
}

}  // namespace

base::Status upgradeHandshake(App& a, const clientPtr& fresh, const clientPtr& relayed) {
  const base::Bytes secret = relayed ? relayed->upgradeSecret() : base::Bytes{};
  if (!secret.empty()) return fresh->handshakeUpgrade(secret, relayed->e2eFingerprint());
  std::string h;
  {
    std::lock_guard lk(a.mu);
    h = a.host;
  }
  return fresh->handshakeE2E(e2eKeyForHost(h));
}

bool handoffTo(App& a, const clientPtr& fresh, const clientPtr& relayed, std::string_view id) {
  a.installCallbacks(fresh);
  a.resetLinkMeters();
  {
    std::unique_lock lk(a.mu);
    if (a.cli != relayed || a.manualDisconnect || a.state != stConnected || a.host != id) {
      lk.unlock();
      fresh->close();
      return false;
    }
    a.cli = fresh;
    a.movedFrom = relayed;  // what the relay still brings before it goes quiet counts
    a.files.renewLinkLocked();
    a.viaRelay = false;
    a.p2p = true;
    a.p2pReverse = fresh->reverse;
    a.p2pKind = fresh->pathKind;
    a.upgradeStatus.clear();
  }
  // A download running on the relay ends as interrupted and resumes on the
  // new link.
  a.signalDL(base::Error("connection dropped"));
  a.scr.reset();
  a.screenWaitAt.store(0);
  a.screenWaitSaid.store(false);

  // Writers move at once: from here every sender takes the new client.
  a.background([fresh](App& s) { s.transferWorker(fresh); });
  a.background([fresh](App& s) { s.moveFlusher(fresh); });
  (void)fresh->sendCtrl(a.viewerInfo());

  // The host's messages that were on the relay before the move are handed
  // on before anything from the new link: the relay is read until it goes
  // quiet, then closed, and only after its reader has finished does the new
  // link's reader start. Until then the new link holds what arrives.
  auto watched = std::dynamic_pointer_cast<watchedLink>(relayed->transport());
  if (watched) (void)watched->awaitQuiet(kRelayDrainQuiet, kRelayDrainLimit);
  relayed->close();
  if (watched) (void)watched->awaitEnded(kRelayEndLimit);
  a.background([fresh](App&) { fresh->run(); });

  a.rememberPath(id, fresh->pathKind);
  dbg::Quiet("upgrade: migrated to {} — relay dropped", fresh->pathKind);
  a.invalidate();
  return true;
}

void upgradeToDirect(const punchPaths& paths, const std::shared_ptr<App>& app, std::string id, clientPtr relayed) {
  if (!app || !relayed) return;
  std::weak_ptr<App> weak = app;
  base::Clock& clk = app->clock();
  // Fired when the relayed link ends or is replaced: every wait of the
  // search ends with it, so a disconnect never waits for the model's clock.
  base::Signal linkGone;
  {
    bool noDevice, current;
    {
      std::lock_guard lk(app->mu);
      noDevice = app->device.empty();
      current = app->cli == relayed;
      linkGone = app->files.linkGone;
    }
    if (noDevice || !current) {
      cleanUp(*app, relayed);
      return;
    }
  }
  pathStatusFunc status = [weak](std::string_view s) {
    if (auto a = weak.lock()) setStatus(*a, s);
  };
  // Returns true when the task is over (moved, or the handoff backed out).
  auto tryMove = [&](App& a, const clientPtr& c, bool reprobe) {
    if (!keyed(a, c, relayed, reprobe)) {
      // In the re-probe loop the status goes at once; in the window it
      // stays until the next round.
      if (reprobe) setStatus(a, "");
      return false;
    }
    if (handoffTo(a, c, relayed, id)) {
      cleanUp(a, relayed);
      return true;
    }
    // A handoff that backed out only because the session was not connected
    // at that moment leaves the search going; a session that is gone ends it.
    if (testSession(a, id, relayed).gone) {
      cleanUp(a, relayed);
      return true;
    }
    return false;
  };

  // The upgrade window.
  base::TimePoint windowEnd = clk.now() + kUpgradeWindow;
  base::Duration pause = kUpgradeFirstPause;
  bool started = false, stickyTried = false;
  std::optional<base::TimePoint> lastBirthday;
  while (clk.now() < windowEnd) {
    (void)clk.sleep(pause, &linkGone);
    pause = std::min<base::Duration>(pause + kUpgradePauseStep, kUpgradeMaxPause);
    auto a = weak.lock();
    if (!a) return;
    const sessionTest t = testSession(*a, id, relayed);
    if (t.gone) {
      cleanUp(*a, relayed);
      return;
    }
    if (!t.connected || t.busy) continue;
    if (!started) {
      started = true;
      windowEnd = clk.now() + kUpgradeAfterFirst;
    }

    status("looking for a direct path…");
    clientPtr c = a->tryDirect(id, kUpgradeDirectLimit).c;
    if (!c && !stickyTried) {
      stickyTried = true;
      c = paths.stickyDial(*a, id, status);
    }
    if (!c && paths.haveIPv6()) {
      status("IPv6 punching…");
      c = paths.tryPunchIPv6(*a, id);
    }
    if (!c && a->sharesPublicIP(id)) {
      status("same network, no direct path");
      continue;
    }
    if (!c) {
      const auto [hostKind, myKind] = paths.natTypes(*a, id);
      if (punchable(hostKind)) {
        status("hole-punching…");
        c = paths.tryPunch(*a, id);
      }
      if (!c && punchable(myKind)) {
        status("reverse-dialing…");
        c = paths.tryReverseDial(*a, id);
      }
      if (!c && (!lastBirthday || clk.now() - *lastBirthday >= kBirthdaySpacing)) {
        lastBirthday = clk.now();
        status("birthday-punching (symmetric NAT)…");
        c = paths.tryPunchBirthday(*a, id);
      }
    }
    if (c) {
      if (tryMove(*a, c, false)) return;
      continue;  // the round's status stays until the next round
    }
    status("");
  }

  {
    auto a = weak.lock();
    if (!a) return;
    bool gone;
    {
      std::lock_guard lk(a->mu);
      gone = a->cli != relayed || a->host != id;
    }
    if (gone) {
      cleanUp(*a, relayed);
      return;
    }
    dbg::Quiet("upgrade: no direct path within {} — staying on relay", "2m0s");
  }

  // Re-probes for the rest of the session.
  for (;;) {
    (void)clk.sleep(kReprobeEvery, &linkGone);
    auto a = weak.lock();
    if (!a) return;
    const sessionTest t = testSession(*a, id, relayed);
    if (t.gone) {
      cleanUp(*a, relayed);
      return;
    }
    if (!t.connected || t.busy) continue;
    status("re-probing for a direct path…");
    clientPtr c = a->tryDirect(id, kUpgradeDirectLimit).c;
    if (!c && paths.haveIPv6()) c = paths.tryPunchIPv6(*a, id);
    if (!c) {
      const auto [hostKind, myKind] = paths.natTypes(*a, id);
      if (punchable(hostKind)) c = paths.tryPunch(*a, id);
      if (!c && punchable(myKind)) c = paths.tryReverseDial(*a, id);
    }
    if (c) {
      if (tryMove(*a, c, true)) return;
      continue;
    }
    status("");
  }
}

void usePunchPaths(dialSeams& s, std::shared_ptr<const punchPaths> paths) {
  s.sticky = [paths](App& a, std::string_view id, const pathStatusFunc& status) {
    return paths->stickyDial(a, id, status);
  };
  s.upgrade = [paths](std::shared_ptr<App> a, std::string id, clientPtr relayed) {
    upgradeToDirect(*paths, a, std::move(id), std::move(relayed));
  };
  // A relayed link is watched, so a move can let it drain first.
  if (auto inner = s.relayed) {
    s.relayed = [inner](std::string_view id, std::string_view device, bool control) -> base::Result<clientPtr> {
      auto c = inner(id, device, control);
      if (!c || !*c || std::dynamic_pointer_cast<watchedLink>((*c)->transport())) return c;
      return client::make(watchLink((*c)->transport()), (*c)->pathKind, (*c)->reverse);
    };
  }
}

}  // namespace viewerapp
