// The recent targets and the Connect page's lookups: the check of a target
// before its session opens, the LAN scan and the presence watch of the
// recent IDs.
#include <mutex>

#include "base/signal.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace viewerapp {

void vyrHomeState::remember(const std::string& target, const std::string& key) {
  {
    std::unique_lock lk(mu);
    prefs.LastTarget = target;
    prefs.E2EKey = key;
    prefs.Recents = recentsAfterConnect(prefs.Recents, target, key, clock().wallNow());
  }
  savePrefs();
}

void vyrHomeState::forgetRecent(const std::string& target) {
  {
    std::unique_lock lk(mu);
    prefs.Recents = recentsWithout(prefs.Recents, target);
  }
  savePrefs();
  invalidate();
}

void vyrHomeState::beginConnect(const std::string& typed, const std::string& key) {
  const std::string target = withDefaultPort(typed);
  {
    std::unique_lock lk(mu);
    if (dialing) return;  // one check at a time; a second request is dropped
    dialing = true;
    dialErr.clear();
    dialOpen = false;
  }
  invalidate();
  go([this, target, key] {
    std::string problem = deps_.probeTarget(target);
    {
      std::unique_lock lk(mu);
      dialing = false;
      dialErr = problem;
      if (problem.empty()) {
        dialOpen = true;
        dialTarget = target;
        dialKey = key;
      }
    }
    invalidate();
  }, "target check");
}

std::optional<vyrDial> vyrHomeState::takeConnect() {
  std::unique_lock lk(mu);
  if (!dialOpen) return std::nullopt;
  dialOpen = false;
  return vyrDial{dialTarget, dialKey};
}

bool vyrHomeState::markScan() {
  {
    std::unique_lock lk(mu);
    if (lanScanning) return false;
    lanScanning = true;
  }
  invalidate();
  return true;
}

void vyrHomeState::scanLAN() {
  if (markScan()) finishScan();
}

void vyrHomeState::beginScanLAN() {
  if (markScan()) go([this] { finishScan(); }, "LAN scan");
}

void vyrHomeState::finishScan() {
  auto found = deps_.discover(deps_.lanListen);
  {
    std::unique_lock lk(mu);
    lanPeers = std::move(found);
    lanScanning = false;
    lanScanned = true;
    lanScannedAt = clock().now();
  }
  invalidate();
}

void vyrHomeState::startWatch(const std::vector<std::string>& ids) {
  stopWatch();
  if (ids.empty()) return;
  std::stop_source src;
  std::uint64_t gen;
  {
    std::unique_lock lk(mu);
    watchStop = src;
    watchKey = base::join(ids, ",");
    gen = ++watchGen;
  }
  go(
      [this, ids, gen, src]() mutable {
        // The end of the program ends the watch as stopWatch would.
        std::stop_callback end(base::taskStopToken(), [src]() mutable { src.request_stop(); });
        watchLoop(ids, src.get_token(), gen);
      },
      "relay presence watch");
}

void vyrHomeState::stopWatch() {
  std::optional<std::stop_source> src;
  {
    std::unique_lock lk(mu);
    if (!watchStop) return;
    src = std::move(watchStop);
    watchStop.reset();
    watchKey.clear();
    ++watchGen;  // from here the old watch stores nothing
  }
  // The stop closes the watch's relay link, which may take a while: never
  // on the window's thread.
  go([src = std::move(*src)]() mutable { src.request_stop(); }, "relay presence watch stop");
}

void vyrHomeState::watchLoop(const std::vector<std::string>& ids, std::stop_token stop, std::uint64_t gen) {
  base::Signal stopped;
  std::stop_callback onStop(stop, [&] { stopped.fire(); });
  // A watch that was replaced or stopped stores nothing more, even an
  // answer that was already on its way.
  auto store = [&](const relay::PresenceMap& m) {
    {
      std::unique_lock lk(mu);
      if (stop.stop_requested() || gen != watchGen) return;
      recentOnline = m;
      presenceAt = clock().now();
    }
    invalidate();
  };
  while (!stop.stop_requested()) {
    base::Status st = deps_.relayWatch(ids, stop, store);
    if (stop.stop_requested()) return;
    if (!st) {
      relay::PresenceMap online;
      if (deps_.relayProbeMany(ids, online)) store(online);
    }
    if (!clock().sleep(deps_.presenceRetry, &stopped)) return;
  }
}

}  // namespace viewerapp
