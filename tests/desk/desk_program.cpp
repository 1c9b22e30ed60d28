// The start-up of the first window as the program does it, for the program
// tests: DPI awareness, the appearance mode, the reset of the remembered
// geometry ("-resetwindow" or Shift held at launch), the interface
// language, an optional first tab, the primary window on a thread of its
// own and the toolkit's main loop; SIGTERM, SIGHUP and SIGINT end it as
// the program does. With "-post PATH" the Home posts to that path of the
// host component once it is online, in the setting's lane as a click on one
// of its buttons does, and says so on standard output ("desk_program:
// posted PATH"); "-body JSON" after it is the body (else {}), and several
// posts go in the order given. With "-say" every change of what the Home
// says of its writes goes to standard output ("desk_program: pin says
// wait: …"), and so does a question about kept changes ("desk_program:
// asks: Unattended PIN — …").
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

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
  std::vector<std::pair<std::string, base::OrderedJson>> posts;
  bool say = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-resetwindow") reset = true;
    else if (a == "-connect") o.autoConnect = true;
    else if (a == "-view") o.view = true;
    else if (a == "-host" && i + 1 < argc) o.host = argv[++i];
    else if (a == "-port" && i + 1 < argc) o.port = std::atoi(argv[++i]);
    else if (a == "-post" && i + 1 < argc) posts.emplace_back(argv[++i], base::OrderedJson::object());
    else if (a == "-body" && i + 1 < argc && !posts.empty())
      posts.back().second = base::OrderedJson::parse(argv[++i], nullptr, false);
    else if (a == "-say") say = true;
    else {
      std::fprintf(stderr, "desk_program: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (reset || wingeom::ShiftHeldAtLaunch()) wingeom::Reset();
  setDeviceID("viewer-0123456789abcdef");
  (void)currentLang();
  if (!posts.empty())
    base::spawn("Home post", [posts](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (const auto& w : viewerapp::testing::liveWindows())
          if (w->home && w->home->state && w->home->state->frame().online) {
            for (const auto& [path, body] : posts) {
              w->home->state->post(path, body, "Posted.", "setting " + path);
              std::printf("desk_program: posted %s\n", path.c_str());
              std::fflush(stdout);
            }
            return;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  if (say)
    base::spawn("Home words", [](std::stop_token stop) {
      static constexpr const char* kPlaces[] = {"sharing", "viewers", "pin", "hostKey", "component", "chat", "keys",
                                                "other"};
      std::array<writeOutcome, kOutcomePlaces> last{};
      std::vector<keptAsk> asked;
      while (!stop.stop_requested()) {
        for (const auto& w : viewerapp::testing::liveWindows()) {
          if (!w->home || !w->home->state) continue;
          const vyrFrameSnap f = w->home->state->frame();
          for (std::size_t i = 0; i < kOutcomePlaces; ++i) {
            const writeOutcome& o = f.outcomes[i];
            const std::tuple<const char*, const std::string*, const std::string*> texts[] = {
                {"wait", &o.wait, &last[i].wait}, {"note", &o.note, &last[i].note}, {"err", &o.err, &last[i].err}};
            for (const auto& [kind, now, was] : texts)
              if (*now != *was && !now->empty())
                std::printf("desk_program: %s says %s: %s\n", kPlaces[i], kind, now->c_str());
            last[i] = o;
          }
          if (f.keptAsks != asked) {
            for (const auto& a : f.keptAsks)
              std::printf("desk_program: asks: %s \u2014 %s\n", a.what.c_str(), a.now.c_str());
            asked = f.keptAsks;
          }
          std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
