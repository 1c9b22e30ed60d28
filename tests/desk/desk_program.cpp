// The start-up of the first window as the program does it, for the program
// tests: DPI awareness, the appearance mode, the reset of the remembered
// geometry ("-resetwindow" or Shift held at launch), the interface
// language, an optional first tab, the primary window on a thread of its
// own and the toolkit's main loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tasks.hpp"
#include "desk/first_window.hpp"
#include "gui/platform.hpp"
#include "hidpi/hidpi.hpp"
#include "theme/store.hpp"
#include "viewerapp/session/prefs.hpp"
#include "wingeom/store.hpp"

using namespace viewerapp;

int main(int argc, char** argv) {
  hidpi::SetDPIAware();
  theme::Load();
  startOpts o;
  bool reset = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-resetwindow") reset = true;
    else if (a == "-connect") o.autoConnect = true;
    else if (a == "-view") o.view = true;
    else if (a == "-host" && i + 1 < argc) o.host = argv[++i];
    else if (a == "-port" && i + 1 < argc) o.port = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "desk_program: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (reset || wingeom::ShiftHeldAtLaunch()) wingeom::Reset();
  setDeviceID("viewer-0123456789abcdef");
  (void)currentLang();
  const int code = gui::platform::runMain([o] {
    tabPtr first;
    if (o.autoConnect || o.host.find_first_not_of(" \t") != std::string::npos) {
      first = newTab(o.host, o.port, !o.view);
      if (o.autoConnect) first->app->background([](App& a) { a.connect(); });
    }
    openDeskWindow(o, first);
  });
  return base::endOfMain(code, std::chrono::seconds(2));
}
