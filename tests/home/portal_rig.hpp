#pragma once
// A Home model in a temporary home, with the portal double on loopback
// behind a certificate of a test CA that the portal client is given as its
// only trust store.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/tls.hpp"
#include "relay/relay.hpp"
#include "testkit/portal/portal_server.hpp"
#include "testkit/testpki.hpp"
#include "tests/home/home_rig.hpp"
#include "tests/viewerapp/prefs_home.hpp"
#include "viewerapp/home/vyr_account.hpp"
#include "viewerapp/session/nicks.hpp"
#include "viewerapp/session/portal.hpp"

namespace porttest {

using namespace std::chrono_literals;
using testkit::portal::Answer;
using testkit::portal::Json;

// Scripted answers of the double.
inline Answer answer(int status, std::string body, std::size_t paddedTo = 0) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.paddedTo = paddedTo;
  return a;
}
inline Answer redirectTo(std::string where) {
  Answer a;
  a.status = 302;
  a.location = std::move(where);
  return a;
}
inline Answer silence() {
  Answer a;
  a.silent = true;
  return a;
}

inline std::shared_ptr<const net::TlsRoots> rootsOf(const testkit::TestPki& pki) {
  auto r = net::TlsRoots::fromPem(pki.caPem);
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

class PortalHome : public prefstest::PrefsHome {
 protected:
  void SetUp() override {
    PrefsHome::SetUp();
    relay::SetAccount("");
    portal_.addAccount("ann@example.test", "s3cret pass", "Ann's Garage");
    usePortal(portal_.host());
  }
  void TearDown() override {
    if (st_) {
      EXPECT_TRUE(st_->waitTasks(20s));
    }
    viewerapp::configurePortal({});
    relay::SetAccount("");
    PrefsHome::TearDown();
  }
  void usePortal(const std::string& host, base::Duration limit = viewerapp::kPortalLimit) {
    viewerapp::configurePortal({host, rootsOf(pki_), limit});
  }
  viewerapp::vyrHomeState& home() {
    if (!st_) {
      viewerapp::homeDeps d;
      d.clock = &clk_;
      st_ = std::make_shared<viewerapp::vyrHomeState>(viewerapp::vyrHomeState::passkey{}, [this] { ++redraws_; },
                                                      std::move(d));
      st_->prefs = viewerapp::loadVYRHomePrefs();
    }
    return *st_;
  }
  std::filesystem::path desk() const { return home_.config() / "VYR" / "desktop.json"; }
  // desktop.json once the Home's saver has written everything asked for.
  std::string deskText() {
    if (st_) {
      EXPECT_TRUE(st_->flushSaves(20s));
    }
    auto t = base::readFile(desk(), 1 << 20);
    return t ? *t : std::string();
  }
  viewerapp::vyrHomePrefs saved() {
    if (st_) {
      EXPECT_TRUE(st_->flushSaves(20s));
    }
    return viewerapp::loadVYRHomePrefs();
  }
  // Signs in as Ann and waits for the sign-in's task to end.
  void signInAnn() {
    home().accountSignIn("ann@example.test", "s3cret pass");
    ASSERT_FALSE(home().frame().prefs.Account.Key.empty()) << home().frame().acctErr;
  }

  testkit::TestPki pki_ = testkit::makeTestPki();
  testkit::portal::PortalServer portal_{pki_};
  base::FakeClock clk_;
  std::atomic<int> redraws_{0};
  std::shared_ptr<viewerapp::vyrHomeState> st_;
};

}  // namespace porttest
