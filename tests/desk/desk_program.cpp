// The start-up of the first window as the program does it, for the program
// tests: DPI awareness, the appearance mode, the reset of the remembered
// geometry ("-resetwindow" or Shift held at launch), the interface
// language, an optional first tab, the primary window on a thread of its
// own and the toolkit's main loop; SIGTERM, SIGHUP and SIGINT end it as
// the program does. With "-post PATH" the Home posts to that path of the
// host component once it is online, as a click on one of its buttons does,
// and says so on standard output ("desk_program: posted PATH").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/ending.hpp"
#include "base/tasks.hpp"
#include "base/json.hpp"
#include "desk/first_window.hpp"
#include "desk/vyr_home.hpp"
#include "desk/window.hpp"
#include "gui/platform.hpp"
#include "hidpi/hidpi.hpp"
#include "theme/store.hpp"
#include "viewerapp/session/prefs.hpp"
#include "wingeom/store.hpp"

using namespace viewerapp;

int main(int argc, char** argv) {
  base::endOnSignals();
  hidpi::SetDPIAware();
  theme::Load();
  startOpts o;
  bool reset = false;
  std::string post;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-resetwindow") reset = true;
    else if (a == "-connect") o.autoConnect = true;
    else if (a == "-view") o.view = true;
    else if (a == "-host" && i + 1 < argc) o.host = argv[++i];
    else if (a == "-port" && i + 1 < argc) o.port = std::atoi(argv[++i]);
    else if (a == "-post" && i + 1 < argc) post = argv[++i];
    else {
      std::fprintf(stderr, "desk_program: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (reset || wingeom::ShiftHeldAtLaunch()) wingeom::Reset();
  setDeviceID("viewer-0123456789abcdef");
  (void)currentLang();
  if (!post.empty())
    base::spawn("Home post", [post](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (const auto& w : viewerapp::testing::liveWindows())
          if (w->home && w->home->state && w->home->state->frame().online) {
            w->home->state->post(post, base::OrderedJson::object(), "Posted.");
            std::printf("desk_program: posted %s\n", post.c_str());
            std::fflush(stdout);
            return;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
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
