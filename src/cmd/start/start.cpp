#include "cmd/start/start.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <stop_token>

#include "base/ending.hpp"
#include "base/signal.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "devid/devid.hpp"
#include "firewall/firewall.hpp"
#include "gui/platform.hpp"
#include "hidpi/hidpi.hpp"
#include "portmap/portmap.hpp"
#include "relay/relay.hpp"
#include "selfupdate/process.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/portal.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/relay_config.hpp"
#include "viewerapp/session/target.hpp"
#include "wingeom/store.hpp"
#include "cmd/start/updates.hpp"
#include "desk/vyr_home.hpp"
#include "desk/window.hpp"

namespace viewerapp {

namespace {

void forgetCustomRelayReal() {
  // The service's built-in endpoints and token key are settings of this
  // installation; a custom endpoint list never outlives a start.
  applyRelaySettings();
  applyPortalSettings();
  relay::SetEndpoints({});
  if (!loadPrefs().Relay.empty()) (void)savePrefsField([](prefs& p) { p.Relay.clear(); });
}

void loadAppearanceReal() {
  theme::Mode m = theme::Load([]() -> std::optional<theme::Mode> {
    if (auto legacy = legacyViewerTheme()) return static_cast<theme::Mode>(*legacy);
    return std::nullopt;
  });
  theme::setViewerTheme(m);
}

std::vector<std::string> processArguments() {
  auto args = selfupdate::selfArguments();
  return args ? *args : std::vector<std::string>{};
}

}  // namespace

std::string startLine() {
  return fmt::format("viewer start v{} {} embedded-host={}", kProgramVersion, kProgramPlatform, embeddedHost);
}

startSteps defaultStartSteps() {
  startSteps s;
  s.applyQuietLogPref = [] { ApplyQuietLogPref(); };
  s.setDPIAware = [] { hidpi::SetDPIAware(); };
  s.forgetCustomRelay = forgetCustomRelayReal;
  s.loadAppearance = loadAppearanceReal;
  s.arguments = processArguments;
  s.forgetArguments = [](const std::vector<std::size_t>& positions) {
    if (auto st = selfupdate::forgetArguments(positions); !st)
      dbg::Quiet("start: the end-to-end key stays in the command line: {}", st.error().message());
  };
  s.printError = [](std::string_view t) { std::fwrite(t.data(), 1, t.size(), stderr); };
  s.printOut = [](std::string_view t) { std::fwrite(t.data(), 1, t.size(), stdout); };
  s.resetWindowGeometry = [] { wingeom::Reset(); };
  s.shiftHeldAtLaunch = [] { return wingeom::ShiftHeldAtLaunch(); };
  s.openFirewall = [] {
    int status = firewall::openFirewall();
    if (status != 0)
      std::fprintf(stderr, "vyr-viewer: the firewall rules were not added (%s)\n", firewall::kPlatformManagesFirewall);
    return status;
  };
  s.quiet = [](std::string_view line) { dbg::Quiet("{}", line); };
  s.loadDeviceID = [] { return devid::loadDeviceID(); };
  s.setDeviceID = [](std::string id) { setDeviceID(std::move(id)); };
  // The platform's runner runs nothing where the system manages its own
  // firewall (Linux): no command is started and the result is dropped.
  s.ensureFirewall = [] { (void)firewall::Ensure(firewall::DefaultPorts()); };
  s.runUpdateChecker = [] {
    // Waits for hours between checks: the end of the program stops it.
    base::Signal stop;
    std::stop_callback end(base::taskStopToken(), [stop] { stop.fire(); });
    viewerUpdater().runViewerUpdateChecker(&stop);
  };
  s.clearDeadDrives = [] { (void)clearDeadDrives(); };
  s.prewarmGateway = [] { portmap::Prewarm(); };
  // The first use of the language reads the preferences and applies it.
  s.applyLanguage = [] { (void)currentLang(); };
  s.newTab = [](const std::string& host, int port, bool control) { return viewerapp::newTab(host, port, control); };
  s.storeE2EKey = [](const tabPtr& t, const std::string& key) {
    std::string host;
    {
      std::lock_guard lk(t->app->mu);
      host = t->app->host;
    }
    t->app->rememberConnectKey(host, key);
  };
  s.connect = [](const tabPtr& t) { t->app->background([](App& a) { a.connect(); }); };
  s.openDeskWindow = [](const startOpts& o, tabPtr first) {
    // The Home's update button checks with the process's updater.
    viewerapp::setHomeUpdateCheck([](const viewerapp::updateReport& report) {
      viewerUpdater().checkViewerUpdateNow([report](std::string_view text) { report(text); });
    });
    viewerapp::openDeskWindow(o, std::move(first));
  };
  s.go = [](std::string_view name, std::function<void()> fn) { base::spawn(std::string(name), std::move(fn)); };
  return s;
}

startResult Start(bool readArgs, const startSteps& s) {
  startResult out;
  // Every local user can read a process's command line: it is read first
  // of all, and the key leaves it at once, before any other step. Parsing
  // only reads; what the options do still comes after the first four steps.
  startFlagsResult flags;
  if (readArgs) {
    flags = parseStartFlags(s.arguments());
    if (!flags.secretArgs.empty() && s.forgetArguments) s.forgetArguments(flags.secretArgs);
  }
  s.applyQuietLogPref();
  s.setDPIAware();
  s.forgetCustomRelay();
  s.loadAppearance();

  if (flags.exitStatus) {
    (*flags.exitStatus == 0 ? s.printOut : s.printError)(flags.message);
    out.exitStatus = flags.exitStatus;
    return out;
  }
  if (flags.resetWindow || s.shiftHeldAtLaunch()) s.resetWindowGeometry();
  // The copy of the program that the firewall step starts with raised
  // rights does only that.
  if (flags.openFirewall) {
    out.exitStatus = s.openFirewall();
    return out;
  }
  out.opts = flags.opts;

  s.quiet(startLine());
  s.setDeviceID(s.loadDeviceID());

  s.go("firewall", s.ensureFirewall);
  if (!embeddedHost) s.go("update checker", s.runUpdateChecker);
  // Where fusermount3 could not take down the drive of a viewer that was
  // killed, the folder answers nothing until it is detached.
  s.go("drive clean-up", s.clearDeadDrives);
  s.prewarmGateway();
  s.applyLanguage();

  const startOpts& o = out.opts;
  if (viewerEnabled && (o.autoConnect || !base::trimSpace(o.host).empty())) {
    // The target is split as a typed one is: "-host 10.0.0.5:9200" (or its
    // ws:// form) is host 10.0.0.5 on port 9200; "-port" gives the port of
    // a host named without one.
    const vyrTarget t = splitVYRTarget(o.host);
    const int port = t.port != 0 ? static_cast<int>(t.port) : o.port;
    out.first = s.newTab(t.host, port, !o.view);
    if (!o.e2eKey.empty()) s.storeE2EKey(out.first, o.e2eKey);
    if (o.autoConnect) s.connect(out.first);
  }

  s.go("first window", [open = s.openDeskWindow, o = out.opts, first = out.first] { open(o, first); });
  return out;
}

int Run() {
  // A logout's SIGTERM or SIGHUP, or a Ctrl+C, that comes while the program
  // starts is held, not obeyed at once: the program then ends in order,
  // with its line in the log, as soon as it can (endOnSignals below).
  base::holdEndSignals();
  startSteps steps = defaultStartSteps();
  // The first window opens on the task the toolkit starts once its main
  // loop is up; Start hands it over through this slot.
  std::function<void()> firstWindow;
  steps.go = [&firstWindow](std::string_view name, std::function<void()> fn) {
    if (name == "first window") firstWindow = std::move(fn);
    else base::spawn(std::string(name), std::move(fn));
  };
  startResult r = Start(true, steps);
  if (r.exitStatus) return *r.exitStatus;
  // A logout's SIGTERM and SIGHUP and a terminal's Ctrl+C end the program
  // as closing its window does, as does the X server going away. Only now:
  // no task runs before the command line has been read and wiped.
  endLikeClosingEveryWindow();
  base::endOnSignals();
  int code = gui::platform::runMain(std::move(firstWindow));
  if (code != 0) std::fprintf(stderr, "vyr-viewer: the toolkit ended with status %d (is there a display?)\n", code);
  return code;
}

}  // namespace viewerapp
