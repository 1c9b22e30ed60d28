#pragma once
// What the punched-path and move tests share: a private home, a fake clock
// for the long waits of the search, the relay double with a client pointed
// at it, the relay's two UDP reflectors, a host double that takes relayed
// sessions and, through the punch host, sessions over punched paths (behind
// a NatBox when a test asks), and session models made against them. The
// punch limits are short; everything listens on the loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "dbg/quiet.hpp"
#include "relay/client.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/host/punch_host.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "testkit/relay/relay_double.hpp"
#include "testkit/udp/natbox.hpp"
#include "testkit/udp/reflector.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/paths/punchpath.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/state_work.hpp"
#include "viewerapp/paths/upgrade.hpp"

namespace upgradetest {

using namespace std::chrono_literals;
using json = nlohmann::json;
using viewerapp::App;
using viewerapp::AppPtr;
using viewerapp::clientPtr;

inline constexpr auto kPatience = 20s;
inline constexpr const char* kRelayKey = "upgrade-relay-key-0123456789abcdefgh";
inline constexpr const char* kID = "1234567890";
inline constexpr const char* kDevice = "viewer-00112233aabbccdd";
inline constexpr const char* kKey = "583920";

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline viewerapp::connState stateOf(App& a) {
  std::lock_guard lk(a.mu);
  return a.state;
}
inline clientPtr cliOf(App& a) {
  std::lock_guard lk(a.mu);
  return a.cli;
}
inline std::string statusOf(App& a) {
  std::lock_guard lk(a.mu);
  return a.upgradeStatus;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetProcessState();
    dbg::quietLog().closeFile();
    dbg::SetQuiet(true);
    (void)viewerapp::saveE2EKeyForHost(kID, kKey);

    auto refl = testkit::udp::ReflectorPair::start(net::IP::loopbackV4(), 0);
    ASSERT_TRUE(refl) << refl.error().message();
    refl_ = std::move(*refl);

    testkit::HostOptions ho;
    ho.id = kID;
    ho.script.key = kKey;
    ho.script.echoChat = false;
    host_ = std::make_unique<testkit::HostDouble>(ho);
    host_->setScript(testkit::PunchHost::upgradable(*host_, ho.script));

    testkit::RelayDouble::Options o;
    o.tokenKey = kRelayKey;
    relay_ = std::make_unique<testkit::RelayDouble>(o);
    relay::Settings rs;
    rs.plainEndpoint = relay_->url("/ws");
    rs.secureEndpoint = relay_->url("/relay");
    rs.tokenKey = kRelayKey;
    rs.reflectorPort = refl_.addr().port;
    relayClient_ = std::make_unique<relay::Client>(rs);
    addHost("cone");

    testkit::PunchHostOptions po;
    po.id = kID;
    po.reflector = refl_.addr();
    po.punchTimeout = 5s;
    punchHost_ = std::make_unique<testkit::PunchHost>(*host_, *relay_, po);
  }

  void TearDown() override {
    for (auto& a : apps_) a->disconnect();
    punchHost_->stop();
    relay_->stop();
    host_->stop();
    // The search sleeps on the fake clock: time moves on until it has ended.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    bool idle = false;
    while (!(idle = viewerapp::waitStateWorkIdle(20ms)) && std::chrono::steady_clock::now() < end)
      clock.advance(std::chrono::hours(1));
    EXPECT_TRUE(idle);
    apps_.clear();
    nat_.reset();
    dbg::SetQuiet(false);
    dbg::quietLog().closeFile();
    forgetProcessState();
  }

  static void forgetProcessState() {
    viewerapp::testing::resetPrefsProcessState();
    viewerapp::testing::forgetE2EKeyStore();
    viewerapp::testing::resetSessionRegistries();
  }

  // The host at the relay: no direct endpoint, its NAT kind as given.
  void addHost(std::string nat, bool samePublic = false) {
    testkit::RelayHost h;
    h.candidates = {{"nat", nat}, {"samepublic", samePublic}};
    h.serve = [this](std::shared_ptr<vtransport::Transport> t) { host_->serveSession(std::move(t)); };
    relay_->addHost(kID, std::move(h));
  }

  // Puts the host's punch ports behind a NAT of the given mapping.
  void hostBehindNat(testkit::udp::NatBox::Mapping m = testkit::udp::NatBox::Mapping::EndpointIndependent) {
    testkit::udp::NatBox::Options no;
    no.mapping = m;
    auto box = testkit::udp::NatBox::start(no);
    ASSERT_TRUE(box) << box.error().message();
    nat_ = std::move(*box);
    auto po = punchOptions();
    po.nat = nat_.get();
    punchHost_->setOptions(po);
  }
  testkit::PunchHostOptions punchOptions() const {
    testkit::PunchHostOptions po;
    po.id = kID;
    po.reflector = refl_.addr();
    po.punchTimeout = 5s;
    return po;
  }

  viewerapp::punchSettings punchLimits() {
    viewerapp::punchSettings s;
    s.relay = relayClient_.get();
    s.reflexive = 2s;
    s.mapLimit = 200ms;
    s.answer = 4s;
    s.punch = 5s;
    s.awaitPeer = 5s;
    s.birthdaySockets = 4;
    s.birthdayReflexive = 1s;
    s.birthdayPunch = 5s;
    s.natTimeout = 2s;
    s.globalIPv6s = [this] {
      std::lock_guard lk(mu_);
      return v6_;
    };
    s.lanV4 = [] { return std::vector<std::string>{}; };
    s.mapPort = [](std::uint16_t, std::uint32_t, std::optional<base::Duration>) -> base::Result<portmap::Result> {
      return base::fail("no gateway");
    };
    return s;
  }
  // Limits for rounds that are meant to fail fast.
  viewerapp::punchSettings failingLimits() {
    auto s = punchLimits();
    s.punch = 500ms;
    s.awaitPeer = 500ms;
    s.birthdayPunch = 500ms;
    return s;
  }
  void haveIPv6(bool on) {
    std::lock_guard lk(mu_);
    v6_ = on ? std::vector<std::string>{"::1"} : std::vector<std::string>{};
  }

  AppPtr makeApp(viewerapp::punchSettings ps, std::string device = kDevice) {
    paths_ = std::make_shared<const viewerapp::punchPaths>(std::move(ps));
    viewerapp::dialSeams s = viewerapp::defaultDialSeams(relayClient_.get());
    viewerapp::usePunchPaths(s, paths_);
    viewerapp::appOptions o;
    o.clock = &clock;
    o.dial = s;
    o.clipboard = clip_;
    o.openPlayer = opener_.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp(kID, 0, device, true, std::move(o));
    apps_.push_back(a);
    return a;
  }
  const viewerapp::punchPaths& paths() const { return *paths_; }

  // Connects over the relay and waits until the host accepted; the search
  // then sleeps its first pause.
  clientPtr connectRelayed(App& a) {
    const auto pauses = sleepsOf(2s);
    a.connect();
    EXPECT_TRUE(eventually([&] { return stateOf(a) == viewerapp::stConnected; }));
    auto c = cliOf(a);
    {
      std::lock_guard lk(a.mu);
      EXPECT_TRUE(a.viaRelay);
    }
    EXPECT_TRUE(eventually([&] { return sleepsOf(2s) > pauses; }));
    return c;
  }

  std::size_t sleepsOf(base::Duration d) const {
    std::size_t n = 0;
    for (auto r : clock.requested())
      if (r == d) ++n;
    return n;
  }
  // Moves time to the end of the search's next pause of d and waits until
  // the round has finished (the next sleep began).
  void runRound(base::Duration d, base::Duration next) {
    const auto before = sleepsOf(next);
    clock.advance(d);
    EXPECT_TRUE(eventually([&] { return sleepsOf(next) > before; }, 40s));
  }
  // Moves time on by d and waits until pred holds.
  template <class Pred>
  bool advanceUntil(base::Duration d, Pred pred) {
    clock.advance(d);
    return eventually(pred, 40s);
  }

  std::string quietText() const {
    auto t = base::readFile(home_.state() / "VYR" / "quiet.log", 1 << 22);
    return t ? *t : std::string();
  }
  bool quietHas(std::string_view part) const { return quietText().find(part) != std::string::npos; }

  // The punch requests the relay saw, by kind: "punch", "rdial", "wide", "v6".
  std::vector<std::string> requestKinds() const {
    std::vector<std::string> out;
    for (const auto& r : relay_->requests()) {
      if (r.role == "rdial") out.push_back("rdial");
      if (r.role != "punch") continue;
      out.push_back(r.body.value("wide", false) ? "wide" : r.body.value("v6", false) ? "v6" : "punch");
    }
    return out;
  }

  testhome::TempHome home_;  // first: everything below may use the files
  base::FakeClock clock;
  testkit::udp::ReflectorPair refl_;
  std::unique_ptr<testkit::HostDouble> host_;
  std::unique_ptr<testkit::RelayDouble> relay_;
  std::unique_ptr<relay::Client> relayClient_;
  std::unique_ptr<testkit::PunchHost> punchHost_;
  std::unique_ptr<testkit::udp::NatBox> nat_;

 private:
  std::mutex mu_;
  std::vector<std::string> v6_;
  std::shared_ptr<const viewerapp::punchPaths> paths_;
  std::shared_ptr<testkit::media::FakeClipboard> clip_ = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener_;
  std::vector<AppPtr> apps_;
};

}  // namespace upgradetest
