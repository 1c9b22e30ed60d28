#include "selfupdate/checker.hpp"

#include "base/stdlog.hpp"
#include "base/strings.hpp"
#include "selfupdate/manifest.hpp"

namespace selfupdate {

ViewerUpdater::ViewerUpdater(UpdaterOptions opts) : opts_(std::move(opts)) {
  // Downloads stall on the same clock as the checker's waits unless told otherwise.
  if (!opts_.http.clock) opts_.http.clock = opts_.clock;
}

void ViewerUpdater::setHostUpdate(HostUpdate fn) {
  std::lock_guard lk(mu_);
  hostUpdate_ = std::move(fn);
}

void ViewerUpdater::checkViewerUpdateNow(const Report& report) {
  if (opts_.embeddedHost) {
    HostUpdate fn;
    {
      std::lock_guard lk(mu_);
      fn = hostUpdate_;
    }
    if (fn) {
      fn(report);
    } else {
      report(kReportNotWired);
    }
    return;
  }
  // A build made without an update key has no updates at all; that is its
  // setting, not a fault of a key.
  if (base::trimSpace(opts_.settings.publicKeyHex).empty()) {
    report(kReportNotSetUp);
    return;
  }
  auto key = decodePublicKey(opts_.settings.publicKeyHex);
  if (!key) {
    report(kReportKeyInvalid);
    return;
  }
  auto found = Check(opts_.http, opts_.settings.manifestURL(), *key, opts_.currentVersion);
  if (!found) {
    report(kReportCheckFailed);
    return;
  }
  if (!*found) {
    report("v" + opts_.currentVersion + " \u2014 up to date");
    return;
  }
  report("installing v" + (*found)->manifest.Version + "\u2026");
  if (auto st = Apply((*found)->program, opts_.process); !st) report(kReportApplyFailed);
}

void ViewerUpdater::runViewerUpdateChecker(const base::Signal* stop) {
  auto key = decodePublicKey(opts_.settings.publicKeyHex);
  if (!key) return;
  CleanupOld(opts_.process);
  base::Clock& c = clock();
  if (!c.sleep(kFirstCheckDelay, stop)) return;
  for (;;) {
    {
      // The download lives only for this check; the next one fetches afresh.
      auto found = Check(opts_.http, opts_.settings.manifestURL(), *key, opts_.currentVersion);
      if (found && *found) {
        while (opts_.anySessionActive && opts_.anySessionActive()) {
          if (!c.sleep(kSessionRecheck, stop)) return;
        }
        base::stdlogf("viewer auto-update: applying v{} and restarting", (*found)->manifest.Version);
        (void)Apply((*found)->program, opts_.process);
      }
    }
    if (!c.sleep(kCheckPeriod, stop)) return;
  }
}

}  // namespace selfupdate
