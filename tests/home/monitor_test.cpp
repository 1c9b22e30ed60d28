// The host monitor: its schedule of reads, the offline rule, the key lists'
// 503 rule, the redraws and the one start it makes.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/home/home_rig.hpp"
#include "testkit/sockets/owner_table.hpp"
#include "uitext/uitext.hpp"

namespace {

using namespace hometest;
using viewerapp::vyrShareVerdict;

TEST(HostMonitor, ReadsStatusEveryTickSessionsEverySecondAndSettingsEverySixth) {
  homeRig r;
  monitorRun m(r);
  const std::vector<std::string> fast = {"/api/sessions", "/api/chat"};
  const std::vector<std::string> full = {"/api/permissions", "/api/access-log", "/api/pins", "/api/e2e",
                                         "/api/service",     "/api/menuentry",  "/api/autostart"};
  for (int tick = 0; tick <= 12; ++tick) {
    r.api->clearRequests();
    m.tick();
    std::vector<std::string> want = {"/api/status"};
    if (tick % 2 == 0) want.insert(want.end(), fast.begin(), fast.end());
    if (tick % 6 == 0) want.insert(want.end(), full.begin(), full.end());
    EXPECT_EQ(gets(*r.api), want) << "tick " << tick;
  }
  auto f = r.st->frame();
  EXPECT_TRUE(f.online);
  EXPECT_EQ(f.host.Name, "VYR test host");
  EXPECT_EQ(f.share.State, "on");
  EXPECT_TRUE(f.service.Supported);
  EXPECT_TRUE(f.grantsKnown && f.pinsKnown && f.accessKnown);
}

TEST(HostMonitor, OfflineOnlyAfterThreeFailedReadsInARow) {
  homeRig r;
  monitorRun m(r);
  m.tick();  // tick 0: online
  ASSERT_TRUE(r.st->frame().online);

  // Two failures, a good read, two more: never offline.
  r.api->failTimes("GET", "/api/status", 2, 500);
  m.tick();
  m.tick();
  EXPECT_TRUE(r.st->frame().online);
  m.tick();
  r.api->failTimes("GET", "/api/status", 2, 503);
  m.tick();
  m.tick();
  EXPECT_TRUE(r.st->frame().online);
  m.tick();

  // Three in a row, each of another kind; a failed tick reads nothing else.
  r.api->failTimes("GET", "/api/status", 1, 500);
  r.api->clearRequests();
  m.tick();
  EXPECT_EQ(gets(*r.api), std::vector<std::string>{"/api/status"});
  r.api->script("GET", "/api/status", Script{.status = 200, .body = "{\"name\": ", .contentType = "application/json", .times = 1});
  m.tick();
  EXPECT_TRUE(r.st->frame().online);
  r.api->script("GET", "/api/status", Script{.refuse = true, .times = 1});
  m.tick();
  auto f = r.st->frame();
  EXPECT_FALSE(f.online);
  EXPECT_EQ(f.share, vyrShareVerdict{});  // no provider in the viewer: an empty verdict
  EXPECT_EQ(f.host.Name, "VYR test host");  // the last good status stays
  EXPECT_TRUE(f.hostErr.empty());           // a failed read shows no text

  // The next good read brings it back.
  m.tick();
  f = r.st->frame();
  EXPECT_TRUE(f.online);
  EXPECT_EQ(f.share.State, "on");
}

TEST(HostMonitor, UnreachableVerdictComesFromAProviderUnlessItSaysOn) {
  struct reset {
    ~reset() { viewerapp::setShareVerdictProvider(nullptr); }
  } resetAfter;
  homeRig r;
  monitorRun m(r);
  m.tick();
  r.api->setDown(true);
  viewerapp::setShareVerdictProvider([] { return vyrShareVerdict{"off", "Not shared", "host stopped"}; });
  for (int i = 0; i < 3; ++i) m.tick();
  EXPECT_EQ(r.st->frame().share, (vyrShareVerdict{"off", "Not shared", "host stopped"}));
  viewerapp::setShareVerdictProvider([] { return vyrShareVerdict{"on", "fine", ""}; });
  m.tick();
  EXPECT_EQ(r.st->frame().share, vyrShareVerdict{});
}

TEST(HostMonitor, KeyListsEmptyOn503AndStayOnOtherFailures) {
  homeRig r;
  r.api->setDoc("pins", Json::array({Json{{"id", "pin-1"}, {"name", "Desk"}, {"summary", "Help access"}}}));
  monitorRun m(r);
  m.tick();  // tick 0 reads the keys
  auto f = r.st->frame();
  ASSERT_EQ(f.pins.size(), 1u);
  EXPECT_EQ(f.pins[0].Summary, "Help access");
  EXPECT_TRUE(f.pinsKnown);

  r.api->script("GET", "/api/pins", Script{.status = 500});
  for (int t = 1; t <= 6; ++t) m.tick();
  f = r.st->frame();
  EXPECT_EQ(f.pins.size(), 1u);
  EXPECT_TRUE(f.pinsKnown);

  r.api->script("GET", "/api/pins", Script{.status = 200, .body = "[{\"id\": 7}]", .contentType = "application/json"});
  for (int t = 7; t <= 12; ++t) m.tick();
  EXPECT_EQ(r.st->frame().pins.size(), 1u);  // a body that does not decode keeps the list

  r.api->script("GET", "/api/pins", Script{.status = 503, .body = "locked"});
  for (int t = 13; t <= 18; ++t) m.tick();
  f = r.st->frame();
  EXPECT_TRUE(f.pins.empty());
  EXPECT_FALSE(f.pinsKnown);
  EXPECT_TRUE(f.grantsKnown);  // the other lists are untouched
}

TEST(HostMonitor, RedrawsWhenAShownValueChangesAndOnlyThen) {
  homeRig r;
  const auto id = r.api->addSession("Ana", "direct", 5);
  monitorRun m(r);
  m.tick();  // tick 0: everything new
  EXPECT_GE(r.redraws.load(), 1);

  struct step {
    const char* what;
    std::function<void()> change;
    bool redraw;
  };
  const step steps[] = {
      {"tick 1, nothing changed", [] {}, false},
      {"tick 2, a session's age", [&] { r.api->setSessionSeconds(id, 6); }, true},
      {"tick 3, the name", [&] { r.api->setStatus("name", "Renamed"); }, true},
      {"tick 4, nothing changed", [] {}, false},
      {"tick 5, bytes sent", [&] { r.api->setStatus("bytesUp", 4096); }, true},
      {"tick 6, a ledger row", [&] {
         r.api->setDoc("access-log", Json{{"rows", Json::array({Json{{"kind", "session"}, {"at", 1}}})}});
       }, true},
      {"tick 7, a chat message (read on tick 8)", [&] { r.api->addChat("Ana", "hello"); }, false},
      {"tick 8, the chat read", [] {}, true},
  };
  for (const auto& s : steps) {
    s.change();
    const int before = r.redraws.load();
    m.tick();
    EXPECT_EQ(r.redraws.load() > before, s.redraw) << s.what;
  }
}

// The monitor and each write read the lists on tasks of their own: an
// answer that took long (read before a kick, answered after a newer read
// was stored) never brings back what the newer read replaced.
TEST(HostMonitor, ALateAnswerNeverReplacesANewerOne) {
  homeRig r;
  const auto ann = r.api->addSession("Ann", "direct", 120);
  r.api->setDoc("pins", Json::array({Json{{"id", "pin-1"}, {"name", "Desk"}, {"summary", "Help access"}}}));
  const viewerapp::localHostClient c(r.srv.port(), std::chrono::seconds(20));
  // The slow read's answers are taken now and held back; the wait bounds
  // only how long the slow read may take.
  r.api->script("GET", "/api/sessions", Script{.delay = 3s, .times = 1, .delayOnly = true});
  r.api->script("GET", "/api/pins", Script{.delay = 3s, .times = 1, .delayOnly = true});
  std::thread slow([&] { r.st->refreshSettings(c, true, true); });
  ASSERT_TRUE(r.api->awaitHits("GET", "/api/sessions", 1));
  // Meanwhile the session ends, and a newer read sees that at once.
  ASSERT_TRUE(r.api->removeSession(ann));
  r.st->refreshSettings(c, true, false);
  EXPECT_TRUE(r.st->frame().sessions.empty());
  slow.join();
  auto f = r.st->frame();
  EXPECT_TRUE(f.sessions.empty()) << "the ended session came back";
  // The slow read's own newer answers were stored.
  ASSERT_EQ(f.pins.size(), 1u);
  EXPECT_TRUE(f.pinsKnown);

  // Its late pins answer does not replace a newer one either.
  r.api->script("GET", "/api/pins", Script{.delay = 3s, .times = 1, .delayOnly = true});
  std::thread slow2([&] { r.st->refreshSettings(c, false, true); });
  ASSERT_TRUE(r.api->awaitHits("GET", "/api/pins", 2));
  r.api->setDoc("pins", Json::array());
  r.st->refreshSettings(c, false, true);
  EXPECT_TRUE(r.st->frame().pins.empty());
  slow2.join();
  EXPECT_TRUE(r.st->frame().pins.empty()) << "the removed key came back";
}

TEST(HostMonitor, FirstFailedReadStartsTheHostOnce) {
  std::atomic<int> searches{0};
  viewerapp::homeDeps d;
  d.hostBinary = [&]() -> base::Result<std::filesystem::path> {
    ++searches;
    return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
  };
  homeRig r(d);
  // Nothing listens on the Host's port.
  const int port = r.srv.port();
  r.srv.stop();
  monitorRun m(r);
  ASSERT_TRUE(eventually([&] { return r.st->frame().hostErr == viewerapp::kHostMissing; }));
  for (int i = 0; i < 4; ++i) m.tick();
  auto f = r.st->frame();
  EXPECT_FALSE(f.starting);  // the start button works again
  EXPECT_FALSE(f.online);
  EXPECT_EQ(searches.load(), 1);  // later failures start nothing

  // A good read clears the error of the start.
  LocalApiServer back(r.api, static_cast<std::uint16_t>(port));
  m.tick();
  f = r.st->frame();
  EXPECT_TRUE(f.online);
  EXPECT_TRUE(f.hostErr.empty());
}

// A program file that starts and never answers nor ends, as a component
// that cannot take its port may: it writes its process ID to a file first.
struct sleeper {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vyr-sleeper-" + std::to_string(::getpid()) + "-" + std::to_string(serial()));
  std::filesystem::path program = dir / "vyr-host", pidFile = dir / "pid";
  sleeper() {
    std::filesystem::create_directories(dir);
    std::ofstream(program) << "#!/bin/sh\necho $$ > " << pidFile.string() << ".tmp\nmv " << pidFile.string()
                           << ".tmp " << pidFile.string() << "\nexec sleep 600\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // Ends it, once it runs (the Home's wait for its end then ends too).
  void stop() {
    if (stopped || !eventually([&] { return std::filesystem::exists(pidFile); })) return;
    std::ifstream f(pidFile);
    pid_t pid = 0;
    f >> pid;
    if (pid > 0) ::kill(pid, SIGKILL);
    stopped = true;
  }
  ~sleeper() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  bool stopped = false;
  bool started() { return eventually([&] { return std::filesystem::exists(pidFile); }); }
  static int serial() {
    static std::atomic<int> n{0};
    return n++;
  }
};

// A start whose component neither answers nor ends does not leave
// "Starting…" for ever: where another user's program takes the port it
// would listen on, the start ends at once and says so; otherwise it ends
// after its patience, and says that the component did not answer.
TEST(HostMonitor, AStartThatCannotComeUpIsSaid) {
  struct Case {
    const char* what;
    bool foreign;  // another user's program takes the port meanwhile
    int ticks;     // after the start, until it is said
    const char* err;
  } cases[] = {
      {"the component never answers", false, int(viewerapp::kStartPatience / 1s), viewerapp::kStartUnanswered},
      {"another user's program takes its port", true, 1, viewerapp::kStartPortTaken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sleeper prog;
    std::atomic<bool> foreign{false};
    testkit::OwnerTable table([&](const net::Addr& l, const net::Addr& rm, int) -> net::SocketLookup {
      // Another user than the one the test runs as (nobody, too).
      if (foreign) return net::SocketRow{::getuid() == 65534 ? 65533u : 65534u, 71, net::kTcpEstablished};
      return net::kernelSocketOwners().find(l, rm);
    });
    viewerapp::homeDeps d;
    d.api.owners = &table;
    d.hostBinary = [&]() -> base::Result<std::filesystem::path> { return prog.program; };
    homeRig r(d);
    r.api->setDown(true);
    r.srv.stop();  // nothing listens: the first read starts the component
    const int port = r.st->deps().api.port;
    std::unique_ptr<LocalApiServer> theirs;
    {
      monitorRun m(r);
      ASSERT_TRUE(prog.started());
      ASSERT_TRUE(r.st->frame().starting);
      if (c.foreign) {
        foreign = true;
        theirs = std::make_unique<LocalApiServer>(std::make_shared<LocalApi>(), static_cast<std::uint16_t>(port));
      }
      for (int i = 0; i + 1 < c.ticks; ++i) m.tick();
      EXPECT_TRUE(r.st->frame().starting) << "given up too soon";
      m.tick();
      auto f = r.st->frame();
      EXPECT_FALSE(f.starting);
      EXPECT_EQ(f.hostErr, c.err);
      EXPECT_EQ(f.portHeld, c.foreign ? viewerapp::portHolder::anotherUser : viewerapp::portHolder::nothing);
      // Said in every language.
      for (const auto& lang : uitext::Langs()) {
        if (lang.Code == "en") continue;
        uitext::Set(lang.Code);
        EXPECT_NE(std::string_view(uitext::T(c.err)), std::string_view(c.err)) << lang.Code;
      }
      uitext::Set("en");
      // No second start while another user's program holds the port.
      if (c.foreign) {
        r.st->startHost();
        EXPECT_FALSE(r.st->frame().starting);
      }
    }
    prog.stop();
    if (theirs) {
      EXPECT_TRUE(theirs->api().requests().empty());
    }
  }
}

TEST(HostMonitor, AGoodFirstReadStartsNothing) {
  std::atomic<int> searches{0};
  viewerapp::homeDeps d;
  d.hostBinary = [&]() -> base::Result<std::filesystem::path> {
    ++searches;
    return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
  };
  homeRig r(d);
  monitorRun m(r);
  r.api->setDown(true);
  for (int i = 0; i < 3; ++i) m.tick();
  EXPECT_FALSE(r.st->frame().online);
  EXPECT_EQ(searches.load(), 0);
}

}  // namespace
