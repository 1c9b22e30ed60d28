// A program that ends while a route's connection waits for the host to
// open its target: the host never answers, the session stays up, and the
// model is kept past the test (as a viewer's is until its end). The end
// of the program asks every task to stop; the connection's wait must end
// then, not at the end of its own time limit, which is longer than the
// test program allows its tasks after the tests (it fails naming them).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "net/tcp.hpp"
#include "tests/senses/rig.hpp"
#include "testkit/host/tunnel_host.hpp"

using namespace std::chrono_literals;

TEST(TunnelEnd, AnOpenWaitingForTheHostEndsWithTheProgram) {
  ASSERT_GT(viewerapp::kTunnelAckWait, 10s) << "the check below needs a wait longer than the end allows";
  // Kept until the process ends: the session must not end before the
  // program does (its end would call the wait off by itself).
  auto* home = new testhome::TempHome;
  (void)home;
  prefstest::forgetProcessState();
  auto* host = new testkit::HostDouble;
  auto* tun = new std::shared_ptr<testkit::TunnelHost>;
  host->onSession([tun](testkit::HostSession& s) {
    *tun = testkit::TunnelHost::attach(s, {.answer = testkit::TunnelScript::Silent});
  });
  viewerapp::appOptions o;
  o.listLocalFolder = false;  // the real clock: the wait is the product's own
  auto* app = new viewerapp::AppPtr(viewerapp::newApp("127.0.0.1", host->port(), "end-test", true, std::move(o)));
  (*app)->connect();
  ASSERT_TRUE(host->nextSession(20s));
  ASSERT_TRUE(senses::eventually([&] {
    std::lock_guard lk((*app)->mu);
    return (*app)->state == viewerapp::stConnected;
  }));
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(l);
  const int port = (*l)->addr().port;
  (void)(*l)->close();
  ASSERT_TRUE((*app)->addTunnel(port, "127.0.0.1:9"));
  auto c = net::dialTcp(net::Addr(net::IP::loopbackV4(), std::uint16_t(port)), std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(c);
  new net::TcpConnPtr(*c);  // the local program keeps its end open
  // The open went to the host, which leaves it unanswered.
  ASSERT_TRUE(senses::eventually([&] {
    std::lock_guard lk((*app)->tun.tunMu);
    return !(*app)->tun.tunAcks.empty();
  }));
}
