// The Local Host API client: the status read with its status line in
// errors, and the writes (a write, then a fresh read).
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/scope.hpp"
#include "net/httpclient.hpp"
#include "net/tcp.hpp"
#include "tests/home/foreign_host.hpp"
#include "tests/home/home_rig.hpp"
#include "testkit/sockets/owner_table.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/localhost.hpp"

namespace {

using namespace hometest;
using viewerapp::fetchVYRHost;
using viewerapp::localHostClient;

TEST(LocalHostApi, StatusReadAndItsFailures) {
  auto api = std::make_shared<LocalApi>();
  LocalApiServer srv(api);
  const localHostClient c(srv.port(), 800ms);
  api->addSession("Ana", "relay");

  auto good = fetchVYRHost(c);
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->ID, "1234567890");
  EXPECT_EQ(good->Viewers, 1);
  EXPECT_TRUE(good->Sharing);
  EXPECT_EQ(good->Share.Text, "This device can be reached.");

  struct row {
    const char* what;
    Script s;
    std::string err;  // empty: only that it fails
  };
  const row rows[] = {
      {"503", Script{.status = 503, .body = "starting"}, "host status: 503 Service Unavailable"},
      {"404", Script{.status = 404, .body = "{}"}, "host status: 404 Not Found"},
      {"a redirect is not followed", Script{.status = 302, .body = "", .headers = {{"Location", "http://127.0.0.1:1/"}}},
       "host status: 302 Found"},
      {"200 that is not JSON", Script{.status = 200, .body = "<html>", .contentType = "text/html"}, ""},
      {"200 with a list", Script{.status = 200, .body = "[]", .contentType = "application/json"}, ""},
      {"refused", Script{.refuse = true}, ""},
  };
  for (const auto& r : rows) {
    api->script("GET", "/api/status", r.s);
    auto got = fetchVYRHost(c);
    ASSERT_FALSE(got) << r.what;
    if (!r.err.empty()) {
      EXPECT_EQ(got.error().message(), r.err) << r.what;
    }
  }
  api->clearScripts();

  // A reply that takes longer than the read's limit fails in time.
  api->script("GET", "/api/status", Script{.delay = 3s, .delayOnly = true});
  const localHostClient quick(srv.port(), 150ms);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetchVYRHost(quick));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
}

TEST(LocalHostApi, ClientSpeaksOnlyToLoopbackPathsOfItsOwn) {
  const localHostClient c(9150, 100ms);
  for (const char* bad : {"api/status", "//evil.example/x", "/a b", "/x\r\nHost: y", "/x@y", "/x#frag"})
    EXPECT_FALSE(c.get(bad)) << bad;
  EXPECT_EQ(viewerapp::localHostURL(9150, "/panel"), "http://127.0.0.1:9150/panel");
  EXPECT_FALSE(localHostClient(0, 100ms).get("/api/status"));
}

// The port is a setting: the environment first, then the preferences,
// else 9150; a value that is no port is said and not used.
TEST(LocalHostApi, ThePortIsASetting) {
  struct row {
    const char* what;
    const char* env;  // nullptr: not set
    int pref;
    int port;
    bool problem;
  } rows[] = {
      {"nothing set", nullptr, 0, 9150, false},
      {"the preferences", nullptr, 9250, 9250, false},
      {"the environment wins", " 9350 ", 9250, 9350, false},
      {"a blank environment", "  ", 9250, 9250, false},
      {"no number", "ninety", 9250, 9150, true},
      {"out of range", "70000", 0, 9150, true},
      {"a preference out of range", nullptr, -4, 9150, true},
  };
  for (const auto& r : rows) {
    viewerapp::prefs p;
    p.HostApiPort = r.pref;
    std::string problem;
    const int port = viewerapp::localHostPortFrom(
        p, [&](const char* n) { return std::string_view(n) == viewerapp::kEnvHostApiPort ? r.env : nullptr; }, &problem);
    EXPECT_EQ(port, r.port) << r.what;
    EXPECT_EQ(!problem.empty(), r.problem) << r.what << ": " << problem;
  }
  // A Home given no port takes the setting.
  viewerapp::homeDeps d;
  d.api.port = 0;
  auto st = std::make_shared<viewerapp::vyrHomeState>(viewerapp::vyrHomeState::passkey{}, [] {}, d);
  EXPECT_EQ(st->deps().api.port, viewerapp::localHostPortSetting());
}

// Another user's program that took the Host's port first: every connection
// is checked before anything is sent, so it hears nothing (no PIN, no key),
// is not believed (no ID, no verdict), and the Home says why it does not
// talk to the port and starts no Host, which could not listen there.
TEST(LocalHostApi, AnotherUsersProgramOnThePortHearsNothingAndIsNotBelieved) {
  foreignHost other;
  if (!other.why.empty()) GTEST_SKIP() << other.why;
  std::atomic<int> starts{0};
  viewerapp::homeDeps d;
  d.hostBinary = [&]() -> base::Result<std::filesystem::path> {
    ++starts;
    return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
  };
  homeRig r(d, other.port);
  {
    monitorRun m(r);
    for (int i = 0; i < 3; ++i) m.tick();
    auto f = r.st->frame();
    EXPECT_EQ(f.portHeld, viewerapp::portHolder::anotherUser);
    EXPECT_FALSE(f.online);
    EXPECT_EQ(f.host.ID, "");
    EXPECT_EQ(f.share.Text, "");
    r.st->post("/api/pin", {{"pin", "2468"}}, "Unattended PIN updated.");
    r.st->post("/api/e2e", {{"pin", "ABCD-EFGH-JKLM-NPQR"}}, "End-to-end key updated.");
    r.st->put("/api/pins", {{"id", "pin-1"}, {"life", "once"}}, "done");
    r.st->del("/api/pins", {{"id", "pin-1"}}, "done");
    ASSERT_TRUE(r.st->waitTasks(20s));
    f = r.st->frame();
    for (const auto place : {viewerapp::outcomeAt::pin, viewerapp::outcomeAt::hostKey, viewerapp::outcomeAt::keys}) {
      EXPECT_EQ(f.outcome(place).err, viewerapp::kForeignHostNote);
      EXPECT_EQ(f.outcome(place).note, "");
    }
    // The new key composer says it in the same words, in the user's language.
    uitext::Set("sv");
    struct english {
      ~english() { uitext::Set("en"); }
    } restored;
    r.st->openComposer();
    ASSERT_TRUE(r.st->waitTasks(20s));
    EXPECT_EQ(r.st->frame().comp.Err,
              std::string(uitext::T("could not ask this machine what a new key should open: ")) +
                  std::string(uitext::T(viewerapp::kForeignHostNote)));
    EXPECT_NE(uitext::T(viewerapp::kForeignHostNote), viewerapp::kForeignHostNote) << "not in the Swedish table";
    // The folder pick and the creation of a key say it the same way.
    r.st->pickComposerFolder({"screen", "files"});
    ASSERT_TRUE(r.st->waitTasks(20s));
    EXPECT_EQ(r.st->frame().comp.Err, std::string(uitext::T(viewerapp::kForeignHostNote))) << "folder pick";
    r.st->createKey("front desk", "482915", {"screen"}, 0, "", true, "");
    ASSERT_TRUE(r.st->waitTasks(20s));
    EXPECT_EQ(r.st->frame().comp.Err, std::string(uitext::T(viewerapp::kForeignHostNote))) << "create key";
  }
  EXPECT_EQ(starts.load(), 0) << "a Host was started while another user's program holds its port";
  // A call says why, and carries the owner's uid.
  const localHostClient c(other.port, 4s);
  auto res = c.send("POST", "/api/pin", {{"pin", "2468"}});
  ASSERT_FALSE(res);
  EXPECT_TRUE(viewerapp::heldByAnotherUser(res.error()));
  EXPECT_NE(res.error().message().find("peer socket belongs to uid 65534"), std::string::npos) << res.error().message();

  // One request of the test's own, sent without the check, marks the end:
  // once the program has logged it, it is all the program ever heard.
  auto marker = net::httpGet("http://127.0.0.1:" + std::to_string(other.port) + "/api/marker",
                             std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(marker) << marker.error().message();
  ASSERT_TRUE(eventually([&] { return !other.log().empty(); }));
  EXPECT_EQ(other.log(), std::vector<std::string>{"GET /api/marker "});
}

// Whose the listener on the Host's port is, on the rows the kernels give (a
// table in place of the kernel, so any user on any kernel sees them). The
// Home meets its Host's end now and then before the Host has accepted it:
// Debian 12's kernel then shows uid 0 and no file, which is neither another
// user's socket nor root's. The Home waits for the accept and decides on
// what the kernel then says; a Host run as root is trusted.
TEST(LocalHostApi, TheHostsOwnerIsToldOnTheRowsKernelsGive) {
  constexpr std::uint8_t kEstablished = 1;
  constexpr std::uint32_t kUser = 1000, kRoot = 0, kNobody = 65534;
  struct Case {
    const char* what;
    std::uint32_t home;
    net::SocketRow accepted;
    bool believed;
  } cases[] = {
      {"this user's Host", kUser, {kUser, 61, kEstablished}, true},
      {"a Host run as root", kUser, {kRoot, 61, kEstablished}, true},
      {"another user's program", kUser, {kNobody, 61, kEstablished}, false},
      {"a root Home and another user's program", kRoot, {kNobody, 61, kEstablished}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each connection is seen twice as 6.1 shows it before its accept.
    testkit::OwnerTable table([&](const net::Addr&, const net::Addr&, int asked) -> net::SocketLookup {
      if (asked < 2) return net::SocketRow{kRoot, 0, kEstablished};
      return c.accepted;
    }, c.home);
    viewerapp::homeDeps d;
    d.api.owners = &table;
    homeRig r(d);
    {
      monitorRun m(r);
      for (int i = 0; i < 3; ++i) m.tick();
      r.st->post("/api/pin", {{"pin", "2468"}}, "Unattended PIN updated.");
      ASSERT_TRUE(r.st->waitTasks(20s));
    }
    const auto f = r.st->frame();
    EXPECT_EQ(f.online, c.believed);
    EXPECT_EQ(f.portHeld, c.believed ? viewerapp::portHolder::none : viewerapp::portHolder::anotherUser);
    EXPECT_EQ(f.outcome(viewerapp::outcomeAt::pin).note, c.believed ? "Unattended PIN updated." : "");
    EXPECT_EQ(f.outcome(viewerapp::outcomeAt::pin).err, c.believed ? "" : viewerapp::kForeignHostNote);
    if (c.believed) {
      EXPECT_FALSE(r.api->requests().empty());
    } else {
      EXPECT_TRUE(r.api->requests().empty()) << "another user's program heard " << r.api->requests().size();
    }
  }
  // A Host that never takes the connection is not taken for another
  // user's: the call fails in its time, as an unanswered one does.
  // Owned by the user the test runs as, as the real listener is (root or not).
  const auto me = static_cast<std::uint32_t>(::geteuid());
  testkit::OwnerTable never([me](const net::Addr&, const net::Addr&, int) -> net::SocketLookup {
    return net::SocketRow{me, 0, kEstablished};
  }, me);
  auto api = std::make_shared<LocalApi>();
  LocalApiServer srv(api);
  const localHostClient c(srv.port(), 100ms, &never);
  auto res = c.get("/api/status");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().held, viewerapp::portHolder::silent) << res.error().message();
  EXPECT_FALSE(viewerapp::heldByAnotherUser(res.error()));
  EXPECT_TRUE(api->requests().empty());
}

// Debian 12's kernel, asked for the Host's end while the Host accepts it,
// may find neither the request socket nor the accepted one and answer with
// the listener. The Home looks again: its first read finds its own Host, so
// no second Host is started, and the Home is online at the first tick.
TEST(LocalHostApi, AListenerAnswerWhileTheHostAcceptsIsNoFailedRead) {
  std::atomic<int> starts{0};
  std::atomic<int> listenerAnswers{0};
  int hostPort = 0;
  testkit::OwnerTable table([&](const net::Addr& l, const net::Addr& rm, int asked) -> net::SocketLookup {
    if (l.port == hostPort && asked < 2) {
      ++listenerAnswers;
      return testkit::listenerAnswer(l, rm);
    }
    return net::kernelSocketOwners().find(l, rm);
  });
  viewerapp::homeDeps d;
  d.api.owners = &table;
  // Time enough for the double to accept on a busy machine: only the
  // listener answers may fail this read.
  d.api.readTimeout = 20s;
  d.hostBinary = [&]() -> base::Result<std::filesystem::path> {
    ++starts;
    return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
  };
  homeRig r(d);
  hostPort = r.srv.port();
  {
    monitorRun m(r);
    m.tick();
    EXPECT_TRUE(r.st->frame().online);
    r.st->post("/api/pin", {{"pin", "2468"}}, "Unattended PIN updated.");
    ASSERT_TRUE(r.st->waitTasks(20s));
  }
  EXPECT_EQ(starts.load(), 0) << "a second Host was started beside the one that answers";
  EXPECT_GE(listenerAnswers.load(), 4) << "the first read and the tick's each met the listener answer twice";
  EXPECT_EQ(r.st->frame().outcome(viewerapp::outcomeAt::pin).note, "Unattended PIN updated.");
  EXPECT_EQ(r.api->requestsTo("POST", "/api/pin").size(), 1u);
}

// Where the owner check cannot run (a system that forbids the question, a
// kernel without TCP socket diagnostics, any other failure to ask the
// kernel), the Home says so and why, at once: it sends nothing, starts no
// Host (one that came up could never be seen doing so), and is not
// "Starting…" for ever.
TEST(LocalHostApi, WhereTheOwnerCheckCannotRunTheHomeSaysWhy) {
  struct Case {
    const char* what;
    testkit::OwnerTable::Rule rule;
    int err;
    std::string_view reason;
  } cases[] = {
      {"netlink denied (EPERM)", [](const net::Addr&, const net::Addr&, int) { return testkit::netlinkDenied(EPERM); },
       EPERM, viewerapp::kCheckDenied},
      {"netlink denied (EAFNOSUPPORT)",
       [](const net::Addr&, const net::Addr&, int) { return testkit::netlinkDenied(EAFNOSUPPORT); }, EAFNOSUPPORT,
       viewerapp::kCheckDenied},
      {"no inet_diag or tcp_diag (ENOENT)",
       [](const net::Addr& l, const net::Addr& rm, int) { return testkit::noDiagnostics(l, rm); }, ENOENT,
       viewerapp::kCheckMissing},
      {"a question the kernel takes for invalid (EINVAL)",
       [](const net::Addr&, const net::Addr&, int) { return testkit::netlinkDenied(EINVAL); }, EINVAL,
       viewerapp::kCheckFailed},
      {"a filter that answers ENOSYS", [](const net::Addr&, const net::Addr&, int) { return testkit::netlinkDenied(ENOSYS); },
       ENOSYS, viewerapp::kCheckFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::OwnerTable table(c.rule);
    std::atomic<int> starts{0};
    viewerapp::homeDeps d;
    d.api.owners = &table;
    d.hostBinary = [&]() -> base::Result<std::filesystem::path> {
      ++starts;
      return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
    };
    homeRig r(d);
    {
      monitorRun m(r);
      m.tick();
      auto f = r.st->frame();
      EXPECT_FALSE(f.online);
      EXPECT_FALSE(f.starting);
      EXPECT_EQ(f.portHeld, viewerapp::portHolder::unknown) << "no verdict on another user";
      EXPECT_EQ(f.portCheckErr, c.err);
      EXPECT_EQ(viewerapp::checkFaultKey(f.portCheckErr), c.reason);
      r.st->post("/api/pin", {{"pin", "2468"}}, "Unattended PIN updated.");
      ASSERT_TRUE(r.st->waitTasks(20s));
      EXPECT_EQ(r.st->frame().outcome(viewerapp::outcomeAt::pin).err, viewerapp::kUncheckedHostNote);
      // Never taken for a Host that is not running.
      for (int i = 0; i < 3; ++i) m.tick();
      f = r.st->frame();
      EXPECT_EQ(f.portHeld, viewerapp::portHolder::unknown);
      EXPECT_EQ(f.hostErr, "");
    }
    EXPECT_EQ(starts.load(), 0);
    EXPECT_TRUE(r.api->requests().empty()) << "a program whose owner cannot be told heard something";
  }
  // The reason with its errno, in the language chosen.
  uitext::Set("sv");
  auto back = base::defer([] { uitext::Set("en"); });
  EXPECT_EQ(viewerapp::checkFaultText(EINVAL),
            uitext::FillTexts(uitext::T(viewerapp::kCheckFailed), {std::string_view("EINVAL")}));
  EXPECT_NE(viewerapp::checkFaultText(EINVAL).find("(fel EINVAL)"), std::string::npos)
      << viewerapp::checkFaultText(EINVAL);
}

// Another program listens on the Host's port and never takes a connection.
// Its listening socket is not the one of the Host that was read, so the
// Home says at once that a program that does not answer holds the port and
// forgets what it read of the Host that had it (its ID, sessions and chat);
// it sends nothing and leaves at most one connection waiting in that
// program's queue; writes say so at once instead of waiting their time.
// Once the port's holder takes connections again, the Home reads it as
// before.
TEST(LocalHostApi, AProgramThatNeverTakesTheConnectionIsSaidAndGetsNoPile) {
  std::atomic<bool> stuck{false};
  testkit::OwnerTable table([&](const net::Addr& l, const net::Addr& rm, int) -> net::SocketLookup {
    // Never accepted: no file holds the socket, as a kernel shows it.
    if (stuck) return net::SocketRow{0, 0, net::kTcpEstablished};
    return net::kernelSocketOwners().find(l, rm);
  });
  viewerapp::homeDeps d;
  d.api.owners = &table;
  // Longer than the wait for the write below: a write that waited its
  // whole time is not done when that wait ends.
  d.api.writeTimeout = 60s;
  homeRig r(d);
  const int port = r.srv.port();
  r.api->addSession("Ann", "direct", 30);
  r.api->addChat("Ann", "hello from Ann");
  monitorRun m(r);
  m.tick();
  ASSERT_TRUE(r.st->frame().online);
  ASSERT_EQ(r.st->frame().sessions.size(), 1u);
  ASSERT_EQ(r.st->frame().chat.Messages.size(), 1u);
  ASSERT_EQ(r.st->frame().share.Text, "This device can be reached.");

  r.srv.stop();
  auto ln = net::listenTcp(net::Addr(net::IP::loopbackV4(), static_cast<std::uint16_t>(port)));
  ASSERT_TRUE(ln) << ln.error().message();
  stuck = true;
  m.tick();
  auto f = r.st->frame();
  EXPECT_FALSE(f.online) << "the Host that had the port still shows";
  EXPECT_EQ(f.portHeld, viewerapp::portHolder::silent);
  EXPECT_EQ(f.host.ID, "") << "the ID of the Host that had the port";
  EXPECT_TRUE(f.share.Text.empty()) << "the Host that had the port said: " << f.share.Text;
  EXPECT_TRUE(f.sessions.empty());
  EXPECT_TRUE(f.chat.Messages.empty());
  for (int i = 0; i < 5; ++i) m.tick();
  f = r.st->frame();
  EXPECT_FALSE(f.online);
  EXPECT_EQ(f.portHeld, viewerapp::portHolder::silent);
  EXPECT_EQ(f.host.ID, "");
  r.st->post("/api/pin", {{"pin", "2468"}}, "Unattended PIN updated.");
  ASSERT_TRUE(r.st->waitTasks(20s)) << "the write waited its whole time";
  EXPECT_EQ(r.st->frame().outcome(viewerapp::outcomeAt::pin).err, viewerapp::kSilentHostNote);
  // What waits in the program's queue.
  int queued = 0;
  (void)(*ln)->setDeadline(std::chrono::steady_clock::now() + 200ms);
  while (auto c = (*ln)->accept()) {
    ++queued;
    (void)(*c)->close();
  }
  EXPECT_LE(queued, 1) << "connections piled up in the queue of a program that never takes them";

  // The port's holder takes connections again.
  (void)(*ln)->close();
  stuck = false;
  LocalApiServer back(r.api, static_cast<std::uint16_t>(port));
  ASSERT_TRUE(eventually([&] {
    m.tick();
    return r.st->frame().online;
  }));
  EXPECT_EQ(r.st->frame().portHeld, viewerapp::portHolder::none);
}

// The Host itself takes no connections for a moment (its listening socket
// is the one that was read): it may only be slow, so it stays shown
// through two failed reads and goes offline on the third, keeping what
// was last read of it, as any Host that does not answer.
TEST(LocalHostApi, AHostThatIsOnlySlowStaysForTwoReads) {
  std::atomic<bool> stuck{false};
  testkit::OwnerTable table([&](const net::Addr& l, const net::Addr& rm, int) -> net::SocketLookup {
    if (stuck) return net::SocketRow{0, 0, net::kTcpEstablished};
    return net::kernelSocketOwners().find(l, rm);
  });
  viewerapp::homeDeps d;
  d.api.owners = &table;
  // The good read must fit in it on a loaded machine (a sanitizer build
  // took over 50 ms for it); the stuck reads each wait it out.
  d.api.readTimeout = 1s;
  homeRig r(d);
  monitorRun m(r);
  m.tick();
  ASSERT_TRUE(r.st->frame().online);
  stuck = true;
  for (int i = 0; i < 2; ++i) {
    m.tick();
    EXPECT_TRUE(r.st->frame().online) << "read " << i;
    EXPECT_EQ(r.st->frame().host.ID, "1234567890");
  }
  m.tick();
  EXPECT_FALSE(r.st->frame().online);
  EXPECT_EQ(r.st->frame().portHeld, viewerapp::portHolder::silent);
  EXPECT_EQ(r.st->frame().host.ID, "1234567890");
}

// What holds the Host's port, told apart on what the check finds (a table
// in place of the kernel): each is said in its own words, at once where no
// Host of this user can be behind it, and nothing is sent to any program
// whose owner is not this user or is not known. A program of this user's
// that takes each connection and closes it, or takes none, is said as
// such too, whether the check finds the connection closed already or
// still the program's (the request then meets the close). A Host is
// started at the first read only where nothing holds the port: on a port
// a program holds, a Host could not listen.
TEST(LocalHostApi, EveryHolderOfThePortIsToldApart) {
  using viewerapp::portHolder;
  const std::uint32_t me = static_cast<std::uint32_t>(::geteuid());
  // Another user than the one the test runs as (the table says so; nobody
  // runs anything).
  const std::uint32_t kNobody = me == 65534 ? 65533 : 65534;
  constexpr std::uint8_t kFinWait1 = 4;
  const net::SocketLookup closed = net::SocketRow{0, 0, kFinWait1}, waits = net::SocketRow{0, 0, net::kTcpEstablished};
  const net::SocketLookup mine = net::SocketRow{me, 71, net::kTcpEstablished};
  // On the port: the Local Host API double, nothing, or a program of the
  // test's own that takes every connection and closes it at once.
  enum class port { api, nothing, closer };
  struct Case {
    const char* what;
    net::SocketLookup peer;      // the Host's end of the connection
    net::SocketLookup listener;  // the listening socket
    port on;
    portHolder held;
    std::string_view note;
    bool offlineAtOnce;
    int starts;
  } cases[] = {
      {"another user's program", net::SocketRow{kNobody, 71, net::kTcpEstablished}, testkit::listeningAs(kNobody),
       port::api, portHolder::anotherUser, viewerapp::kForeignHostNote, true, 0},
      {"another user's program that takes and closes", closed, testkit::listeningAs(kNobody), port::api,
       portHolder::anotherUser, viewerapp::kForeignHostNote, true, 0},
      {"a program of this user that takes and closes, found closed", closed, testkit::listeningAs(me), port::api,
       portHolder::closesAtOnce, viewerapp::kClosingHostNote, false, 0},
      // The check finds the connection this user's; the request goes out
      // and meets the close: whether the program took it is not known.
      {"a program of this user that takes and closes, found open", mine, testkit::listeningAs(me), port::closer,
       portHolder::closesAtOnce, viewerapp::kWriteUnknown, false, 0},
      {"a program that takes and closes, its listening socket not found", closed, net::noSuchSocket("no listener"),
       port::api, portHolder::closesAtOnce, viewerapp::kClosingHostNote, false, 0},
      {"another user's program that never takes", waits, testkit::listeningAs(kNobody), port::api,
       portHolder::anotherUser, viewerapp::kForeignHostNote, true, 0},
      {"a program of this user that never takes", waits, testkit::listeningAs(me), port::api, portHolder::silent,
       viewerapp::kSilentHostNote, false, 0},
      {"a check that cannot run", testkit::netlinkDenied(EINVAL), testkit::netlinkDenied(EINVAL), port::api,
       portHolder::unknown, viewerapp::kUncheckedHostNote, true, 0},
      {"nothing listens", waits, net::noSuchSocket("no listener"), port::nothing, portHolder::nothing,
       viewerapp::kNoHostNote, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::OwnerTable table([&](const net::Addr&, const net::Addr&, int) { return c.peer; }, me,
                              [&](const net::Addr&) { return c.listener; });
    std::atomic<int> starts{0};
    viewerapp::homeDeps d;
    d.api.owners = &table;
    d.api.readTimeout = 50ms;
    d.api.writeTimeout = 50ms;
    d.hostBinary = [&]() -> base::Result<std::filesystem::path> {
      ++starts;
      return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
    };
    auto gone = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
    ASSERT_TRUE(gone);
    int portNumber = (*gone)->addr().port;
    std::atomic<int> taken{0};
    std::thread closer;
    if (c.on == port::closer) {
      closer = std::thread([&, ln = *gone] {
        while (auto k = ln->accept()) {
          ++taken;
          (void)(*k)->close();
        }
      });
    } else {
      (void)(*gone)->close();
    }
    auto stopCloser = base::defer([&] {
      (void)(*gone)->close();
      if (closer.joinable()) closer.join();
    });
    homeRig r(d, c.on == port::api ? 0 : portNumber);
    {
      monitorRun m(r);
      m.tick();
      auto f = r.st->frame();
      EXPECT_EQ(f.portHeld, c.held);
      if (c.offlineAtOnce) {
        EXPECT_TRUE(f.share.Text.empty() && !f.online);
      }
      for (int i = 0; i < 2; ++i) m.tick();
      f = r.st->frame();
      EXPECT_FALSE(f.online);
      EXPECT_EQ(f.portHeld, c.held);
      // And no start from the page's button either.
      r.st->startHost();
      r.st->post("/api/chat", {{"text", "hello"}}, "Message sent.");
      ASSERT_TRUE(r.st->waitTasks(20s));
      EXPECT_EQ(r.st->frame().outcome(viewerapp::outcomeAt::chat).err, c.note);
    }
    EXPECT_TRUE(eventually([&] { return starts.load() >= c.starts; })) << starts.load() << " starts";
    EXPECT_EQ(starts.load(), c.starts + (c.on == port::nothing ? 1 : 0)) << "started onto a port a program holds";
    EXPECT_TRUE(r.api->requests().empty()) << "what holds the port heard something";
    if (c.on == port::closer) {
      EXPECT_GE(taken.load(), 4);
    }
    // Every note is in the tables of every language.
    for (const auto& lang : uitext::Langs()) {
      if (lang.Code == "en") continue;
      uitext::Set(lang.Code);
      EXPECT_NE(uitext::T(c.note), c.note) << lang.Code;
    }
    uitext::Set("en");
  }
}

// A program on the Host's port that takes each connection and closes it at
// once: a write says so at once, in the Home's own words (never in the
// words of the socket layer), not after waiting its whole time for an owner
// the closed socket can never show.
TEST(LocalHostApi, AProgramThatTakesAndClosesIsSaidAtOnce) {
  auto ln = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(ln);
  std::atomic<int> taken{0};
  std::thread closer([&] {
    while (auto c = (*ln)->accept()) {
      ++taken;
      (void)(*c)->close();
    }
  });
  viewerapp::homeDeps d;
  // Longer than the wait for the write below: a write that waits for an
  // owner the closed socket can never show is not done when that wait ends.
  d.api.writeTimeout = 60s;
  homeRig r(d, (*ln)->addr().port);
  r.st->post("/api/pin", {{"pin", "2468"}}, "Unattended PIN updated.");
  const bool done = r.st->waitTasks(20s);
  (void)(*ln)->close();
  closer.join();
  const std::string err = r.st->frame().outcome(viewerapp::outcomeAt::pin).err;
  ASSERT_TRUE(done) << "waited for an owner that cannot come";
  // Looked at after the close, the socket has no owner any more, and the
  // listening socket is this user's: nothing was sent to a program that
  // closes every connection at once. Looked at before it, the socket was
  // this user's and the request went out and met its end: whether the
  // program took it is not known, and the PIN's read back meets the same
  // end. Either way it is said at once, in words of the Home's own.
  EXPECT_TRUE(err == viewerapp::kClosingHostNote || err == viewerapp::kWriteUnknown) << err;
  EXPECT_EQ(taken.load(), err == viewerapp::kClosingHostNote ? 1 : 2);
}

// Another user's program on the Host's port that takes every connection and
// closes it at once, as a real program of nobody's: whether the check sees
// the connection's socket before the close (another user's) or after it
// (no owner; the listening socket is another user's), the Home says the
// same every second, starts no Host, and every chat message sent meanwhile
// is said in the user's language.
TEST(LocalHostApi, AnotherUsersProgramThatTakesAndClosesIsSaidTheSameEveryTick) {
  closingProgram other;
  if (!other.why.empty()) GTEST_SKIP() << other.why;
  std::atomic<int> starts{0};
  viewerapp::homeDeps d;
  d.hostBinary = [&]() -> base::Result<std::filesystem::path> {
    ++starts;
    return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
  };
  homeRig r(d, other.port);
  {
    monitorRun m(r);
    for (int i = 0; i < 20; ++i) {
      m.tick();
      const auto f = r.st->frame();
      EXPECT_EQ(f.portHeld, viewerapp::portHolder::anotherUser) << "read " << i;
      EXPECT_FALSE(f.online);
      EXPECT_FALSE(f.starting);
    }
    uitext::Set("mk");
    auto back = base::defer([] { uitext::Set("en"); });
    for (int i = 0; i < 8; ++i) {
      r.st->post("/api/chat", {{"text", "hi"}}, "Message sent.");
      ASSERT_TRUE(r.st->waitTasks(20s));
      EXPECT_EQ(r.st->frame().outcome(viewerapp::outcomeAt::chat).err, viewerapp::kForeignHostNote) << "message " << i;
    }
    EXPECT_NE(uitext::T(viewerapp::kForeignHostNote), viewerapp::kForeignHostNote);
  }
  EXPECT_EQ(starts.load(), 0);
}

// A Host run as root (as one installed as a system service is) and the
// Home of a normal user, as real processes: the test, as root, serves the
// Local Host API itself, and a copy of this program run as nobody is the
// Home that reads it.
constexpr const char* kHomeAsNobody = "VYR_HOME_AS_NOBODY_PORT";

TEST(LocalHostApiChild, DISABLED_ReadsTheHost) {
  const char* port = std::getenv(kHomeAsNobody);
  if (!port) GTEST_SKIP() << "only as the child of AHostRunAsRootIsBelievedByANormalUsersHome";
  ASSERT_NE(::geteuid(), 0u);
  const localHostClient c(std::atoi(port), 20s);
  auto st = fetchVYRHost(c);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->ID, "1234567890");
  EXPECT_TRUE(c.send("POST", "/api/pin", {{"pin", "2468"}}));
}

TEST(LocalHostApi, AHostRunAsRootIsBelievedByANormalUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the Host runs as root and the Home as another user";
  auto api = std::make_shared<LocalApi>();
  LocalApiServer srv(api);
  // Everything the child needs is made before the fork; after it, the
  // child only changes its user and runs this program again.
  const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(self, 0);
  std::string portEnv = std::string(kHomeAsNobody) + "=" + std::to_string(srv.port());
  std::string filter = "--gtest_filter=LocalHostApiChild.DISABLED_ReadsTheHost", disabled = "--gtest_also_run_disabled_tests";
  std::string home = "HOME=/tmp", name = "home_tests";
  std::vector<char*> argv{name.data(), filter.data(), disabled.data(), nullptr};
  std::vector<char*> envp{portEnv.data(), home.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(foreignHost::kNobody) != 0 || ::setuid(foreignHost::kNobody) != 0)
      ::_exit(126);
    ::fexecve(self, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(self);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the Home as nobody failed: status " << status;
  std::vector<std::string> heard;
  for (const auto& q : api->requests()) heard.push_back(q.method + " " + q.path);
  EXPECT_EQ(heard, (std::vector<std::string>{"GET /api/status", "POST /api/pin"}));
}

// The order of reads a successful write makes after it.
const std::vector<std::string> kRefresh = {"/api/sessions", "/api/chat",    "/api/permissions", "/api/access-log",
                                           "/api/pins",     "/api/e2e",     "/api/service",     "/api/menuentry",
                                           "/api/autostart"};

TEST(HomeWrites, ASuccessfulWriteShowsItsNoteAndReadsEverythingAgain) {
  homeRig r;
  r.st->post("/api/service", {{"action", "install"}}, "Service install requested.");
  ASSERT_TRUE(r.st->waitTasks(20s));
  auto f = r.st->frame();
  EXPECT_EQ(f.outcome(viewerapp::outcomeAt::component).note, "Service install requested.");
  EXPECT_EQ(f.outcome(viewerapp::outcomeAt::component).err, "");
  EXPECT_TRUE(f.service.Installed);  // the fresh read shows what the write did
  EXPECT_TRUE(f.service.Running);
  EXPECT_GE(r.redraws.load(), 1);

  auto reqs = r.api->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].contentType, "application/json");
  EXPECT_EQ(Json::parse(reqs[0].body), (Json{{"action", "install"}}));
  std::vector<std::string> after;
  for (std::size_t i = 1; i < reqs.size(); ++i) after.push_back(reqs[i].method + " " + reqs[i].path);
  std::vector<std::string> want;
  for (const auto& p : kRefresh) want.push_back("GET " + p);
  EXPECT_EQ(after, want);

  // A write and a read that follow each other see the same host: a chat
  // message sent shows up at once, a kicked session is gone.
  const auto id = r.api->addSession("Ben", "direct");
  r.st->post("/api/chat", {{"text", "hello"}}, "Message sent.");
  ASSERT_TRUE(r.st->waitTasks(20s));
  r.st->post("/api/kick", {{"id", id}, {"block", false}}, "Session disconnected.");
  ASSERT_TRUE(r.st->waitTasks(20s));
  f = r.st->frame();
  ASSERT_EQ(f.chat.Messages.size(), 1u);
  EXPECT_EQ(f.chat.Messages[0].Text, "hello");
  EXPECT_TRUE(f.chat.Messages[0].FromHost);
  EXPECT_TRUE(f.sessions.empty());
  EXPECT_EQ(f.outcome(viewerapp::outcomeAt::viewers).note, "Session disconnected.");
}

TEST(HomeWrites, FailuresShowTheirReasonAndReadNothing) {
  struct row {
    const char* what;
    const char* method;  // POST, PUT, DELETE
    Script s;
    std::string err;
  };
  const row rows[] = {
      {"POST refused with a status", "POST", Script{.status = 500, .body = "boom"}, "host returned 500 Internal Server Error"},
      {"DELETE refused with a status", "DELETE", Script{.status = 404, .body = "no such key"},
       "host returned 404 Not Found"},
      {"a redirect is a refusal", "POST", Script{.status = 302, .body = "", .headers = {{"Location", "/api/other"}}},
       "host returned 302 Found"},
      {"PUT refused with a reason", "PUT", Script{.status = 400, .body = "  a key lasts 1 to 365 days\n"},
       "a key lasts 1 to 365 days"},
      {"PUT refused without one", "PUT", Script{.status = 409, .body = " \n\t"}, "the host refused: 409 Conflict"},
  };
  for (const auto& row : rows) {
    homeRig r;
    r.api->script(row.method, "/api/pins", row.s);
    {
      std::unique_lock lk(r.st->mu);
      r.st->outcome(viewerapp::outcomeAt::keys).note = "an older note";
    }
    base::OrderedJson body = {{"id", "pin-1"}};
    if (std::string(row.method) == "POST") r.st->post("/api/pins", body, "done");
    else if (std::string(row.method) == "PUT") r.st->put("/api/pins", body, "done");
    else r.st->del("/api/pins", body, "done");
    ASSERT_TRUE(r.st->waitTasks(20s));
    auto f = r.st->frame();
    EXPECT_EQ(f.outcome(viewerapp::outcomeAt::keys).err, row.err) << row.what;
    EXPECT_EQ(f.outcome(viewerapp::outcomeAt::keys).note, "") << row.what;
    EXPECT_TRUE(gets(*r.api).empty()) << row.what << ": a failed write reads nothing";
    auto sent = r.api->requestsTo(row.method, "/api/pins");
    ASSERT_EQ(sent.size(), 1u) << row.what;
    EXPECT_EQ(sent[0].contentType, "application/json") << row.what;
    EXPECT_EQ(Json::parse(sent[0].body), (Json{{"id", "pin-1"}})) << row.what;
    EXPECT_GE(r.redraws.load(), 1) << row.what;
  }
}

TEST(HomeWrites, ALongRefusalIsCutAndControlCharactersAreNotShown) {
  homeRig r;
  r.api->script("PUT", "/api/pins", Script{.status = 400, .body = "bad\x1b[2J" + std::string(2000, 'x')});
  r.st->put("/api/pins", {{"id", "pin-1"}}, "done");
  ASSERT_TRUE(r.st->waitTasks(20s));
  const std::string err = r.st->frame().outcome(viewerapp::outcomeAt::keys).err;
  EXPECT_TRUE(err.starts_with("bad")) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_LE(err.size(), 515u);  // at most 512 bytes of the reply are read
}

TEST(HomeWrites, AHostThatIsNotThereGivesTheTransportError) {
  homeRig r;
  r.api->setDown(true);
  r.st->post("/api/share", {{"on", false}}, "Sharing stopped. Nobody can reach this device.");
  ASSERT_TRUE(r.st->waitTasks(20s));
  auto f = r.st->frame();
  EXPECT_FALSE(f.outcome(viewerapp::outcomeAt::sharing).err.empty());
  EXPECT_EQ(f.outcome(viewerapp::outcomeAt::sharing).note, "");
}

TEST(HomeWrites, APutThatSucceedsChangesTheKeyAndShowsIt) {
  homeRig r;
  r.st->post("/api/pins",
             {{"name", "Desk"}, {"pin", "424242"}, {"caps", {"screen"}}, {"folder", ""}, {"days", 0}, {"once", false}},
             "Key created.");
  ASSERT_TRUE(r.st->waitTasks(20s));
  auto f = r.st->frame();
  ASSERT_EQ(f.pins.size(), 1u) << f.outcome(viewerapp::outcomeAt::keys).err;
  const std::string id = f.pins[0].ID;
  EXPECT_EQ(f.pins[0].Level, "Watch");
  r.st->put("/api/pins", {{"id", id}, {"caps", {"screen", "input", "clipboard"}}, {"folder", ""}}, "Key changed.");
  ASSERT_TRUE(r.st->waitTasks(20s));
  f = r.st->frame();
  EXPECT_EQ(f.outcome(viewerapp::outcomeAt::keys).note, "Key changed.");
  ASSERT_EQ(f.pins.size(), 1u);
  EXPECT_EQ(f.pins[0].Level, "Help");
  EXPECT_TRUE(f.pins[0].Wide);
  r.st->del("/api/pins", {{"id", id}}, "Key removed.");
  ASSERT_TRUE(r.st->waitTasks(20s));
  f = r.st->frame();
  EXPECT_TRUE(f.pins.empty());
  EXPECT_EQ(f.outcome(viewerapp::outcomeAt::keys).note, "Key removed.");
}

}  // namespace
