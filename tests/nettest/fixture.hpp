#pragma once
// What the connectivity-test tests share: a private home, a relay double
// with a client pointed at it, the relay's two UDP reflectors, a host double
// for direct probes, a gateway double that can map ports, and a host side of
// the punch trials that the relay double's punch hook drives. Everything
// listens on the loopback; every candidate the viewer offers that is not a
// loopback address is left alone, so no datagram leaves the machine. The
// limits are short, the waits poll.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/addr.hpp"
#include "portmap/portmap.hpp"
#include "relay/client.hpp"
#include "testkit/gateway/pmp_responder.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "testkit/relay/relay_double.hpp"
#include "testkit/udp/host_punch.hpp"
#include "testkit/udp/port.hpp"
#include "testkit/udp/reflector.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/nettest/diagnostics.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/state_work.hpp"

namespace nettest {

using namespace std::chrono_literals;
using json = nlohmann::json;
using viewerapp::AppPtr;
using viewerapp::diagLine;

inline constexpr const char* kRelayKey = "nettest-relay-key-0123456789abcdefgh";
inline constexpr const char* kID = "1234567890";
inline constexpr const char* kDevice = "viewer-0011aabb";

// How the host takes part in the trials that the relay forwards to it.
struct HostSide {
  bool punches = false;    // answers "punch" and punches toward the viewer
  bool dialsBack = false;  // takes "rdial" and dials back
  bool birthday = false;   // answers a wide punch and takes the birthday role
  bool v6 = false;         // answers an IPv6 punch from [::1]
};

inline std::vector<std::string> labelsOf(const std::vector<diagLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.Label);
  return out;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetProcessState();
    auto refl = testkit::udp::ReflectorPair::start(net::IP::loopbackV4(), 0);
    ASSERT_TRUE(refl) << refl.error().message();
    refl_ = std::move(*refl);

    testkit::RelayDouble::Options o;
    o.tokenKey = kRelayKey;
    relay_ = std::make_unique<testkit::RelayDouble>(o);
    relay_->onPunch([this](const testkit::RelayRequest& r) { return hostAnswer(r); });
    relay::Settings rs;
    rs.plainEndpoint = relay_->url("/ws");
    rs.secureEndpoint = relay_->url("/relay");
    rs.tokenKey = kRelayKey;
    rs.reflectorPort = refl_.addr().port;
    client_ = std::make_unique<relay::Client>(rs);
    client_->SetAccount("portal-account-key");

    auto dead = testkit::udp::plainPort();
    ASSERT_TRUE(dead);
    dead_ = *dead;

    savedMap_ = portmap::settings();
    portmap::Settings ms;
    ms.ssdpGroup = dead_->local();  // searches find nothing, on the loopback
    ms.searchWait = 100ms;
    ms.gateways = std::vector<net::IP>{};  // no NAT-PMP or PCP gateway
    portmap::setSettings(ms);
    portmap::resetGatewayCache();
  }

  void TearDown() override {
    relay_->stop();
    host.stop();
    joinHostSide();
    for (int i = 0; i < 500 && portmap::backgroundTasks() > 0; ++i) std::this_thread::sleep_for(10ms);
    portmap::setSettings(savedMap_);
    portmap::resetGatewayCache();
    gateway_.reset();
    dead_->close();
    EXPECT_TRUE(viewerapp::waitStateWorkIdle(std::chrono::milliseconds(20s)));
    apps_.clear();
    forgetProcessState();
  }

  static void forgetProcessState() {
    viewerapp::testing::resetPrefsProcessState();
    viewerapp::testing::forgetE2EKeyStore();
  }

  // Short limits; no IPv6 and no LAN addresses unless a test says so.
  viewerapp::netTestSettings settings() {
    viewerapp::netTestSettings s;
    s.relay = client_.get();
    s.probeTimeout = 3s;
    s.localReflexive = 2s;
    s.localNATTimeout = 2s;
    s.myNATTimeout = 2s;
    s.reflexiveTimeout = 2s;
    s.mapTimeout = 1s;
    s.answerTimeout = 4s;
    s.punchTimeout = 3s;
    s.dialBackTimeout = 3s;
    s.birthdaySockets = 4;
    s.birthdayReflexive = 1s;
    s.birthdayPunch = 3s;
    s.globalIPv6s = [] { return std::vector<std::string>{}; };
    s.lanV4 = [] { return std::vector<std::string>{}; };
    return s;
  }
  // Limits for trials that are meant to fail: nothing waits long.
  viewerapp::netTestSettings failingSettings() {
    auto s = settings();
    s.punchTimeout = 700ms;
    s.dialBackTimeout = 700ms;
    s.birthdayPunch = 700ms;
    return s;
  }

  // A gateway that maps every port (NAT-PMP on the loopback), reporting a
  // public external address.
  void withGateway() {
    gateway_ = std::make_unique<testkit::PmpResponder>();
    auto ms = portmap::settings();
    ms.gateways = std::vector<net::IP>{net::IP::loopbackV4()};
    ms.pmpPort = gateway_->port();
    ms.pmpReadTimeout = 300ms;
    portmap::setSettings(ms);
    portmap::resetGatewayCache();
  }

  void addHost(json candidates, HostSide side, bool online = true) {
    {
      std::lock_guard lk(mu_);
      side_ = side;
    }
    testkit::RelayHost h;
    h.online = online;
    h.candidates = std::move(candidates);
    relay_->addHost(kID, std::move(h));
  }

  AppPtr makeApp(std::string target, int port = 0, bool control = false) {
    viewerapp::appOptions o;
    o.clipboard = clip_;
    o.openPlayer = opener_.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp(target, port, kDevice, control, std::move(o));
    a->setInvalidate([this] { redraws_++; });
    apps_.push_back(a);
    return a;
  }

  static std::vector<diagLine> linesOf(viewerapp::App& a) {
    std::lock_guard lk(a.mu);
    return a.connTest.diag;
  }
  static std::string verdictOf(viewerapp::App& a) {
    std::lock_guard lk(a.mu);
    return a.connTest.diagVerdict;
  }
  static bool runningOf(viewerapp::App& a) {
    std::lock_guard lk(a.mu);
    return a.connTest.diagRunning;
  }
  static std::string currentOf(viewerapp::App& a) {
    std::lock_guard lk(a.mu);
    return a.connTest.diagCurrent;
  }
  static const diagLine* find(const std::vector<diagLine>& lines, std::string_view label) {
    for (const auto& l : lines)
      if (l.Label == label) return &l;
    return nullptr;
  }
  static bool logHas(viewerapp::App& a, std::string_view part) {
    for (const auto& l : a.logSnapshot())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // The requests of one role that the relay saw, decoded.
  std::vector<json> punchRequests(std::string_view role) {
    std::vector<json> out;
    for (const auto& r : relay_->requests(std::string(role))) out.push_back(r.body);
    return out;
  }
  std::vector<testkit::RelayRequest> rawRequests(std::string_view role) {
    return relay_->requests(std::string(role));
  }

  testhome::TempHome home_;  // first: everything below may use the files
  testkit::HostDouble host;
  testkit::udp::ReflectorPair refl_;
  std::unique_ptr<testkit::RelayDouble> relay_;
  std::unique_ptr<relay::Client> client_;
  std::unique_ptr<testkit::PmpResponder> gateway_;
  testkit::udp::PortPtr dead_;  // a loopback port that never answers
  std::atomic<int> redraws_{0};

 private:
  // The viewer's candidates that a loopback host may probe.
  static std::vector<net::Addr> loopbackEps(const json& body) {
    std::vector<net::Addr> out;
    if (!body.contains("eps") || !body["eps"].is_array()) return out;
    for (const auto& e : body["eps"]) {
      if (!e.is_string()) continue;
      auto a = net::Addr::parse(e.get<std::string>());
      if (a && a->ip.isLoopback()) out.push_back(*a);
    }
    return out;
  }
  static json punchAns(const std::vector<testkit::udp::PortPtr>& ports) {
    json eps = json::array();
    for (const auto& p : ports) eps.push_back(p->local().toString());
    return json{{"type", "punch-ans"}, {"ep", ports.empty() ? "" : ports.front()->local().toString()}, {"eps", eps}};
  }

  // The host's part in a trial, on a task of its own; the relay's answer.
  json hostAnswer(const testkit::RelayRequest& r) {
    using testkit::udp::HostPunch;
    HostSide side;
    {
      std::lock_guard lk(mu_);
      side = side_;
    }
    const auto cands = loopbackEps(r.body);
    const bool wide = r.body.value("wide", false);
    const bool v6 = r.body.value("v6", false);
    if (r.role == "rdial") {
      if (side.dialsBack) {
        auto port = *testkit::udp::plainPort();
        spawn([port, cands] { (void)HostPunch::punch(*port, cands, 4s); });
      }
      return nullptr;  // the host answers over UDP, if at all
    }
    if (v6) {
      if (!side.v6) return json{{"type", "punch-ans"}, {"ep", ""}, {"eps", json::array()}};
      auto port = *testkit::udp::plainPort(net::Addr(net::IP::loopbackV6(), 0));
      spawn([port, cands] { (void)HostPunch::punch(*port, cands, 4s); });
      return punchAns({port});
    }
    if (wide) {
      if (!side.birthday) return punchAns({dead_});
      std::vector<testkit::udp::PortPtr> ports;
      for (int i = 0; i < 3; ++i) ports.push_back(*testkit::udp::plainPort());
      spawn([ports, cands] { (void)HostPunch::birthday(ports, cands, 4s); });
      return punchAns(ports);
    }
    if (!side.punches) return punchAns({dead_});
    auto port = *testkit::udp::plainPort();
    spawn([port, cands] { (void)HostPunch::punch(*port, cands, 4s); });
    return punchAns({port});
  }

  template <class F>
  void spawn(F f) {
    std::lock_guard lk(mu_);
    threads_.emplace_back(std::move(f));
  }
  void joinHostSide() {
    std::vector<std::thread> ts;
    {
      std::lock_guard lk(mu_);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }

  std::mutex mu_;
  HostSide side_;
  std::vector<std::thread> threads_;
  portmap::Settings savedMap_;
  std::shared_ptr<testkit::media::FakeClipboard> clip_ = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener_;
  std::vector<AppPtr> apps_;
};

}  // namespace nettest
