#pragma once
// The viewer's update checks: the automatic checker that runs for the life
// of the process (it holds an update back while any session is connected)
// and the one check the user asks for with the Home's update button (which
// applies at once).
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/signal.hpp"
#include "selfupdate/apply.hpp"
#include "selfupdate/check.hpp"
#include "selfupdate/settings.hpp"
#include "selfupdate/version.hpp"

namespace selfupdate {

// The texts the update button shows.
inline constexpr std::string_view kReportNotWired = "update check is not wired in this build";
inline constexpr std::string_view kReportKeyInvalid = "update key is invalid";
inline constexpr std::string_view kReportNotSetUp = "updates are not set up in this build";
inline constexpr std::string_view kReportCheckFailed = "update check failed";
inline constexpr std::string_view kReportApplyFailed = "update failed to apply";

// The automatic checker's waits.
inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kSessionRecheck{15};
inline constexpr std::chrono::hours kCheckPeriod{6};

struct UpdaterOptions {
  // Manifest location and update key; buildSettings() by default.
  Settings settings = buildSettings();
  // The running version.
  std::string currentVersion = std::string(kCurrentVersion);
  // The host component runs inside this process; its update function then
  // serves the button.
  bool embeddedHost = false;
  // 60 s per request; TLS roots and the clock of downloads.
  HttpClient http{};
  // Runs every wait of the automatic checker; null: the system clock.
  base::Clock* clock = nullptr;
  // Whether any session of the process is connected; null: none ever is.
  std::function<bool()> anySessionActive;
  // The process: program path, arguments, starter, preference save, exit.
  ProcessSeams process{};
};

class ViewerUpdater {
 public:
  // Shows one text to the user.
  using Report = std::function<void(std::string_view)>;
  // The host component's own update function (embeddedHost builds).
  using HostUpdate = std::function<void(const Report&)>;

  explicit ViewerUpdater(UpdaterOptions opts);

  // One check asked for by the user, run on a background task: reports
  // "installing v<version>…" and applies a newer build at once (whatever
  // sessions are open; the preferences are saved first), or reports one of
  // "v3.0.38 — up to date", "update check failed", "update failed to apply",
  // "updates are not set up in this build" (built without an update key) or
  // "update key is invalid" (built with one that does not decode). With
  // embeddedHost it calls the host's update function instead, or reports
  // "update check is not wired in this build".
  void checkViewerUpdateNow(const Report& report);

  // The automatic checker: with a valid key, removes leftovers of earlier
  // replacements, waits 20 s, then checks every 6 hours; a newer build waits
  // while any session is connected (looking again every 15 s) and is then
  // applied. Failures are dropped. Runs until stop fires (never, when null).
  void runViewerUpdateChecker(const base::Signal* stop = nullptr);

  // Installs (or, with an empty function, removes) the host component's
  // update function; any thread.
  void setHostUpdate(HostUpdate fn);

 private:
  base::Clock& clock() const { return opts_.clock ? *opts_.clock : base::systemClock(); }

  UpdaterOptions opts_;
  std::mutex mu_;
  HostUpdate hostUpdate_;
};

}  // namespace selfupdate
