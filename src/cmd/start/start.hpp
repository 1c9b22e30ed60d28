#pragma once
// The program's start-up: the fixed order of the steps that run on the
// initial thread before the toolkit's main loop, the background tasks they
// start, the first session tab from the command line and the hand-over of
// the first window to a task of its own.
//
// Every step goes through startSteps, so that a test can replace each one
// with a stand-in that records it; defaultStartSteps() holds the real ones.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/start/flags.hpp"
#include "desk/first_window.hpp"

namespace viewerapp {

// Program version and platform as the start line of the quiet log and
// "viewerinfo" give them.
inline constexpr std::string_view kProgramVersion = "3.0.38";
inline constexpr std::string_view kProgramPlatform = "linux";

// The start line of the quiet log: "viewer start v3.0.38 linux embedded-host=false".
std::string startLine();

struct startSteps {
  // Before any step: the arguments are read and parsed, and the end-to-end
  // key leaves what other users can read (arguments, forgetArguments).
  // 1. The quiet log on or off as the preferences say.
  std::function<void()> applyQuietLogPref;
  // 2. Per-monitor DPI awareness.
  std::function<void()> setDPIAware;
  // 3. The built-in relay endpoints, and no custom one kept in the preferences.
  std::function<void()> forgetCustomRelay;
  // 4. The appearance mode and the viewer palette for it.
  std::function<void()> loadAppearance;
  // The arguments (without the program name). 5. What to do with the
  // parse result's message when the process is to end.
  std::function<std::vector<std::string>()> arguments;
  // Takes the arguments at these positions out of what other users can
  // read of the process (the end-to-end key, once read).
  std::function<void(const std::vector<std::size_t>&)> forgetArguments;
  std::function<void(std::string_view)> printError;
  std::function<void(std::string_view)> printOut;
  // Forgets the remembered window geometry; whether Shift is held.
  std::function<void()> resetWindowGeometry;
  std::function<bool()> shiftHeldAtLaunch;
  // "-openfirewall": adds the rules; the process's exit status.
  std::function<int()> openFirewall;
  // 6. One line to the quiet log.
  std::function<void(std::string_view)> quiet;
  // 7. The device ID, loaded or made, then kept process-wide.
  std::function<std::string()> loadDeviceID;
  std::function<void(std::string)> setDeviceID;
  // 8.-10. Bodies of the background tasks: firewall rules, update checker,
  // and the gateway warm-up (which starts its own task and returns).
  std::function<void()> ensureFirewall;
  std::function<void()> runUpdateChecker;
  // Detaches the dead drives a killed viewer left mounted.
  std::function<void()> clearDeadDrives;
  std::function<void()> prewarmGateway;
  // The interface language stored in the preferences, in force before
  // anything is drawn.
  std::function<void()> applyLanguage;
  // 11. The first session tab, its end-to-end key, its dial.
  std::function<tabPtr(const std::string& host, int port, bool control)> newTab;
  std::function<void(const tabPtr&, const std::string& key)> storeE2EKey;
  std::function<void(const tabPtr&)> connect;
  // 12. Opens the first window (runs for the window's life).
  std::function<void(const startOpts&, tabPtr)> openDeskWindow;
  // Starts a background task.
  std::function<void(std::string_view name, std::function<void()>)> go;
};

// The real steps; go starts detached threads.
startSteps defaultStartSteps();

// What Start leaves to do: end the process with exitStatus, or go on with
// the toolkit's main loop (the first window's task was started by then).
struct startResult {
  std::optional<int> exitStatus;
  startOpts opts;
  tabPtr first;
};

// The start-up sequence; without readArgs every option keeps its default.
startResult Start(bool readArgs, const startSteps& steps);

// Start with the command line, then the toolkit's main loop on the calling
// thread (the process's first). Returns the process's exit status.
int Run();

}  // namespace viewerapp
