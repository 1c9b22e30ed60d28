#pragma once
// A Home over the Local Host API double, drawn in headless frames, for the
// tests of its pages: the host component runs inside the process or not
// (embedded), the API's time limits may be shortened, and clicks are
// pressed in one frame and released in a later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "desk/vyr_home.hpp"
#include "gui/headless.hpp"
#include "tests/home/home_clicks.hpp"
#include "tests/home/home_rig.hpp"
#include "viewerapp/home/hoststart.hpp"

namespace hometest {

struct pageRig {
  std::shared_ptr<LocalApi> api = std::make_shared<LocalApi>();
  LocalApiServer srv{api};
  // Wall time starts at the real now: the double judges picked moments by
  // the real clock.
  base::FakeClock clk{std::chrono::system_clock::now()};
  std::unique_ptr<viewerapp::vyrHome> h;
  gui::test::Frame fr;

  explicit pageRig(bool embedded, gui::Size size = {1280, 2000}, viewerapp::localHostSettings api0 = {})
      : fr(size) {
    api->setStatus("id", "1234567890");
    api->setStatus("name", "desk-7");
    viewerapp::homeDeps d;
    d.clock = &clk;
    d.api = api0;
    if (!d.api.port) d.api.port = srv.port();  // another port: a test's own listener
    d.hostBinary = []() -> base::Result<std::filesystem::path> {
      return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
    };
    d.discover = [](base::Duration) { return std::vector<lanaddr::peerInfo>{}; };
    d.relayWatch = [](const std::vector<std::string>&, std::stop_token, const relay::PresenceFunc&) {
      return base::Status{};
    };
    d.relayProbeMany = [](const std::vector<std::string>&, relay::PresenceMap&) { return base::Status{}; };
    d.setAccount = [](const std::string&) {};
    d.probeTarget = [](const std::string&) { return std::string(); };
    d.embeddedHost = embedded;
    h = viewerapp::newVYRHome(nullptr, [](const std::string&, const std::string&) {}, d);
    h->embedded = embedded;
    h->hostPresent = [] { return true; };
    fr.now = clk.wallNow();
  }
  ~pageRig() {
    h->monitor.request_stop();
    clk.advance(std::chrono::seconds(2));
    if (h->monitor.joinable()) h->monitor.join();
    EXPECT_TRUE(h->state->waitTasks(30s));
  }

  gui::Dimensions frame() {
    fr.now = clk.wallNow();
    return fr.layout([&](gui::Context& c) { return viewerapp::layout(*h, c); });
  }
  // A press on the tag's area in one frame, the release in a later one.
  handPace pace;
  bool click(const void* tag) {
    clk.advance(150ms);
    frame();
    if (!fr.rectOf(tag)) return false;
    const gui::PointF p = fr.centreOf(tag);
    pace.apart(clk, p);
    fr.now = clk.wallNow();
    fr.move(p);
    fr.press(p);
    frame();
    clk.advance(100ms);
    fr.release(p);
    frame();
    frame();
    return true;
  }
  bool shows(std::string_view text) {
    auto t = fr.texts();
    if (std::getenv("VYR_DUMP_TEXTS"))
      for (const auto& x : t) std::fprintf(stderr, "text: %s\n", x.c_str());
    return std::any_of(t.begin(), t.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  // One second of the monitor's clock, and the reads of that tick.
  void tick() {
    const auto n = clk.requested().size();
    clk.advance(1s);
    eventually([&] { return clk.requested().size() > n; });
  }
  // Online, with the keys, ledger and settings of a full read in the model.
  bool online() {
    if (!eventually([&] { return !clk.requested().empty(); })) return false;
    return eventually([&] {
      tick();
      auto f = h->state->frame();
      return f.online && f.pinsKnown && f.grantsKnown && f.accessKnown;
    });
  }
  // Waits until the model's copy satisfies cond, ticking the monitor, then
  // draws a frame.
  template <class F>
  bool until(F cond) {
    const bool ok = eventually([&] {
      frame();  // the pages start their own reads as they draw
      if (cond(h->state->frame())) return true;
      tick();
      return false;
    });
    frame();
    frame();
    return ok;
  }
};

}  // namespace hometest
