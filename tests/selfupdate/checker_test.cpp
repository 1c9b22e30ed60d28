// The update button and the automatic checker against the update-server
// double, with the real new program restarted in a temporary install
// folder and every wait of the checker driven on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/scope.hpp"
#include "net/tls.hpp"
#include "selfupdate/checker.hpp"
#include "selfupdate/process.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/testpki.hpp"
#include "testkit/update/update_server.hpp"
#include "tests/selfupdate/support.hpp"

namespace selfupdate {
namespace {

using selfupdate_test::InstallFolder;
using selfupdate_test::readAll;
using testkit::update::Answer;
using testkit::update::SigningKey;
using testkit::update::UpdateServer;
using V = std::vector<std::string>;

// These tests drive one updater object against a local update server and a throwaway install
// folder. The process seams write what the updater asked for into a shared event list, and the
// report callback collects the texts shown to the user, so each test compares both with exact
// lists. The button tests call the check on the test thread and look at the results when it
// returns. Most checker tests run the loop on a second thread and steer it by advancing a fake
// clock, so they first wait until the loop has asked for its next sleep.
const std::string kPlatform = platformName();

// What the process was asked to do, shared with the updater's seams.
struct Events {
  // Guards the list because the checker thread adds events while the test thread polls for them.
  std::mutex mu;
  V list;
  void add(std::string e) {
    std::lock_guard lk(mu);
    list.push_back(std::move(e));
  }
  // Returns a copy made under the lock, so the caller can compare it while the other thread goes
  // on adding.
  V get() {
    std::lock_guard lk(mu);
    return list;
  }
};

// Builds options whose seams are real up to the restart: the program is started for real, but exit
// only records its status, so the test process lives on. The seams hold a reference to ev, which
// must therefore outlive the updater. The default arguments carry an "-e2e" pair so that a restart
// can be seen to drop it: five arguments go in, and three reach the new program.
UpdaterOptions optionsFor(const UpdateServer& server, const SigningKey& key, const InstallFolder& f, Events& ev,
                          V args = {"-host", "127.0.0.1", "-e2e", "SECRET-KEY", "-connect"}) {
  UpdaterOptions o;
  o.settings.server = server.base();
  o.settings.platform = kPlatform;
  o.settings.publicKeyHex = key.publicHex();
  // The path is copied into the seam, so it doesn't depend on the folder object.
  o.process.programPath = [p = f.program]() -> base::Result<std::filesystem::path> { return p; };
  o.process.arguments = [args]() -> base::Result<V> { return args; };
  o.process.start = [&ev](const std::filesystem::path& p, const V& a) {
    ev.add("start");
    return startProgram(p, a);
  };
  o.process.savePrefs = [&ev] { ev.add("save"); };
  // Returns to the updater, unlike a real exit. Code after the exit request therefore still runs
  // here, which lets a checker test go on to its next period.
  o.process.exit = [&ev](int st) { ev.add("exit " + std::to_string(st)); };
  return o;
}

// Collects the report texts in order. The callback from fn() keeps a pointer to this object, so
// the object must stay where it is and outlive each use of the callback.
struct Reports {
  std::mutex mu;
  V list;
  ViewerUpdater::Report fn() {
    return [this](std::string_view t) {
      std::lock_guard lk(mu);
      list.emplace_back(t);
    };
  }
};

TEST(UpdateButton, InstallsANewerBuildOverHttpsAndRestartsIt) {
  auto pki = testkit::makeTestPki();
  UpdateServer server(&pki);
  auto key = SigningKey::generate();
  InstallFolder f;
  Events ev;
  const std::string probe = selfupdate_test::probeBytes();
  server.publish(kPlatform, "3.0.39", probe, key);

  auto opts = optionsFor(server, key, f, ev);
  // The server presents a certificate from the test PKI, so its root has to be among the client's
  // roots for the HTTPS check to succeed.
  opts.http.roots = *net::TlsRoots::fromPem(pki.caPem);
  ViewerUpdater up(opts);
  Reports rep;
  up.checkViewerUpdateNow(rep.fn());

  EXPECT_EQ(rep.list, (V{"installing v3.0.39\u2026"}));
  // The order matters: preferences are saved before the new program starts, and the old process
  // asks to exit last.
  EXPECT_EQ(ev.get(), (V{"save", "start", "exit 0"}));
  // The new program runs as a separate process, so its output may appear after the check returns.
  // It renames "argv.out" into place as its last step, so once that file exists the recorded
  // arguments are complete.
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return f.probeRan(); })) << "the new program did not run";
  EXPECT_EQ(f.probeArgs(), (V{"-host", "127.0.0.1", "-connect"}));
  EXPECT_EQ(readAll(f.program), probe);
  EXPECT_EQ(readAll(f.file("vyr-viewer.old")), InstallFolder::kOldContent);
}

// Each case spoils one thing about an otherwise installable update, or offers no newer one, and
// expects the same outcome: no process events and an untouched folder. The download count shows
// how far the check got. A bad signature stops it at 0, before the file is requested, while a
// wrong digest can only show after 1 download.
TEST(UpdateButton, ReportsAndChangesNothingWhenThereIsNothingToInstall) {
  const std::string good = "new program";
  struct Case {
    const char* name;
    std::function<void(UpdateServer&, const SigningKey&, UpdaterOptions&)> setUp;
    V reports;
    int downloads;  // requests for the program file
  };
  auto withManifest = [&](UpdateServer& s, const SigningKey& signer, std::string version, std::string sha,
                          Answer file = {}) {
    // An answer without a body gets the good content, which matches the digest most cases pass in.
    // A silent answer keeps its empty body.
    if (file.body.empty() && !file.silent) file.body = good;
    s.serve("/dl/new.bin", file);
    testkit::update::ManifestFields m{std::move(version), s.url("/dl/new.bin"), std::move(sha), ""};
    // Signing comes after the version, address and digest are filled in, since the signature
    // covers those three. The signature member itself is still empty here and is no part of the
    // message.
    m.sig = signer.signBase64(testkit::update::signedMessage(m));
    Answer a;
    a.body = testkit::update::manifestJson(m);
    s.serve(UpdateServer::manifestPath(kPlatform), a);
  };
  const std::string sha = testkit::update::sha256Hex(good);
  const V upToDate{"v3.0.38 \u2014 up to date"};
  const V failed{"update check failed"};
  std::vector<Case> cases = {
      {"same version", [&](auto& s, auto& k, auto&) { withManifest(s, k, "3.0.38", sha); }, upToDate, 0},
      {"older version", [&](auto& s, auto& k, auto&) { withManifest(s, k, "3.0.37", sha); }, upToDate, 0},
      {"bad signature",
       [&](auto& s, auto&, auto&) { withManifest(s, SigningKey::generate(), "3.0.39", sha); }, failed, 0},
      {"wrong sha256",
       [&](auto& s, auto& k, auto&) { withManifest(s, k, "3.0.39", testkit::update::sha256Hex("other")); }, failed,
       1},
      {"truncated download",
       [&](auto& s, auto& k, auto&) {
         Answer cut;
         cut.body = good;
         // The body is the full 11 bytes of "new program" and the digest is right for it, so only
         // the cut at 4 makes this case fail.
         cut.cutAfter = 4;
         withManifest(s, k, "3.0.39", sha, cut);
       },
       failed, 1},
      {"no manifest", [&](auto&, auto&, auto&) {}, failed, 0},
      {"key not hexadecimal", [&](auto& s, auto& k, auto& o) {
         withManifest(s, k, "3.0.39", sha);
         // 64 characters is the right length for a 32-byte key, so it is the digits alone that are
         // refused.
         o.settings.publicKeyHex = std::string(64, 'x');
       },
       V{"update key is invalid"}, 0},
      {"key too short", [&](auto& s, auto& k, auto& o) {
         withManifest(s, k, "3.0.39", sha);
         // Dropping two digits leaves 62, which is 31 bytes: valid hexadecimal of the wrong
         // length.
         o.settings.publicKeyHex = k.publicHex().substr(2);
       },
       V{"update key is invalid"}, 0},
      // A build made without an update key says so plainly; it is no error
      // of a key.
      {"built without a key", [&](auto& s, auto& k, auto& o) {
         withManifest(s, k, "3.0.39", sha);
         o.settings.publicKeyHex = "";
       },
       V{"updates are not set up in this build"}, 0},
      {"built with a blank key", [&](auto& s, auto& k, auto& o) {
         withManifest(s, k, "3.0.39", sha);
         o.settings.publicKeyHex = "  ";
       },
       V{"updates are not set up in this build"}, 0},
      // Signed and intact, but no program for this machine: nothing is replaced.
      {"program for another platform", [&](auto& s, auto& k, auto&) { withManifest(s, k, "3.0.39", sha); },
       V{"installing v3.0.39\u2026", "update failed to apply"}, 1},
      {"replacement fails", [&](auto& s, auto& k, auto& o) {
         withManifest(s, k, "3.0.39", sha);
         // The failure comes after the download has been verified, which is why "installing" is
         // reported before the error.
         o.process.programPath = []() -> base::Result<std::filesystem::path> { return base::fail("no path"); };
       },
       V{"installing v3.0.39\u2026", "update failed to apply"}, 1},
  };
  // Server, key and folder are new for each case, so hit counts and files can't carry over. The
  // set-up must run before the updater is built, because it may still change the options.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    auto key = SigningKey::generate();
    InstallFolder f;
    Events ev;
    auto opts = optionsFor(server, key, f, ev);
    c.setUp(server, key, opts);
    ViewerUpdater up(opts);
    Reports rep;
    up.checkViewerUpdateNow(rep.fn());
    EXPECT_EQ(rep.list, c.reports);
    EXPECT_EQ(server.hits("/dl/new.bin"), c.downloads);
    EXPECT_TRUE(ev.get().empty());
    EXPECT_EQ(readAll(f.program), InstallFolder::kOldContent);
    // The exact list also rules out a leftover temporary file or an ".old" copy of the program.
    EXPECT_EQ(f.names(), (V{"vyr-viewer"}));
  }
}

TEST(UpdateButton, ARedirectFromTheUpdateServerIsLogged) {
  // Redirects are not followed; the check fails, and the log says why.
  struct Case {
    const char* name;
    bool manifest;  // the manifest is redirected, else the download
  } cases[] = {{"manifest", true}, {"download", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer server;
    auto key = SigningKey::generate();
    InstallFolder f;
    Events ev;
    // Publishes a valid update first; the redirect then replaces just one of its two paths. In the
    // download case the manifest is therefore still good, and the check gets as far as the file.
    auto m = server.publish(kPlatform, "3.0.39", selfupdate_test::probeBytes(), key);
    Answer moved;
    moved.status = 301;
    moved.body = "moved";
    moved.location = "https://mirror.example/elsewhere";
    server.serve(c.manifest ? UpdateServer::manifestPath(kPlatform) : "/dl/viewer-3.0.39.bin", moved);
    // Has to exist before the check runs in order to catch its log line.
    testkit::media::LogCapture log;
    ViewerUpdater up(optionsFor(server, key, f, ev));
    Reports rep;
    up.checkViewerUpdateNow(rep.fn());
    EXPECT_EQ(rep.list, (V{"update check failed"}));
    EXPECT_TRUE(log.has({c.manifest ? "update manifest" : "update download",
                         "redirected (HTTP 301 to https://mirror.example/elsewhere)", "not followed"}))
        << (log.lines().empty() ? std::string("no log line") : log.lines().front());
    EXPECT_TRUE(ev.get().empty());
    EXPECT_EQ(readAll(f.program), InstallFolder::kOldContent);
  }
}

// A newer build is on offer, yet the updater must not contact the server in this mode. The three
// calls cover no hook, a hook set, and the hook taken away again, which brings back the first
// answer.
TEST(UpdateButton, EmbeddedHostBuildsAskTheHostComponent) {
  UpdateServer server;
  auto key = SigningKey::generate();
  InstallFolder f;
  Events ev;
  server.publish(kPlatform, "3.0.39", "program", key);
  auto opts = optionsFor(server, key, f, ev);
  opts.embeddedHost = true;
  ViewerUpdater up(opts);

  Reports none;
  up.checkViewerUpdateNow(none.fn());
  EXPECT_EQ(none.list, (V{"update check is not wired in this build"}));

  up.setHostUpdate([](const ViewerUpdater::Report& report) { report("host component: up to date"); });
  Reports hooked;
  up.checkViewerUpdateNow(hooked.fn());
  EXPECT_EQ(hooked.list, (V{"host component: up to date"}));

  up.setHostUpdate({});
  Reports removed;
  up.checkViewerUpdateNow(removed.fn());
  EXPECT_EQ(removed.list, (V{"update check is not wired in this build"}));

  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(ev.get().empty());
}

// Counts the sleeps of one length that the checker asked for.
std::size_t sleepsOf(const base::FakeClock& c, base::Duration d) {
  std::size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise. Finished sleeps stay in the record, so the
  // count only grows and a test can wait for the i-th sleep of a given length.
  for (auto r : c.requested()) n += r == d;
  return n;
}

TEST(UpdateChecker, WaitsTwentySecondsHoldsBackDuringSessionsAndChecksEverySixHours) {
  UpdateServer server;
  auto key = SigningKey::generate();
  InstallFolder f;
  Events ev;
  const std::string probe = selfupdate_test::probeBytes();
  server.publish(kPlatform, "3.0.39", probe, key);
  selfupdate_test::writeAll(f.file("vyr-viewer.old"), "leftover");
  selfupdate_test::writeAll(f.file("vyr-viewer.77.old"), "leftover");

  base::FakeClock clock;
  // Atomic because the checker thread reads it while the test thread changes it.
  std::atomic<bool> sessionActive{true};
  auto opts = optionsFor(server, key, f, ev);
  opts.clock = &clock;
  opts.anySessionActive = [&] { return sessionActive.load(); };
  ViewerUpdater up(opts);
  testkit::media::LogCapture log;
  base::Signal stop;
  std::thread checker([&] { up.runViewerUpdateChecker(&stop); });
  // Declared after the thread so that it runs first when the test ends, including an early return
  // from a failed ASSERT. Destroying a thread that hasn't been joined would end the whole process,
  // and the loop still uses the updater, clock and signal until it is joined.
  auto joiner = base::defer([&] {
    stop.fire();
    checker.join();
  });
  auto manifestHits = [&] { return server.hits(UpdateServer::manifestPath(kPlatform)); };

  // Leftovers go before anything else; then 20 s pass before the first check.
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return sleepsOf(clock, kFirstCheckDelay) == 1; }));
  EXPECT_EQ(f.names(), (V{"vyr-viewer"}));
  // 19 s and then 1 s make up the 20 s delay. The short real pause gives a checker that woke too
  // early time to send its request, so the zero count means something.
  clock.advance(std::chrono::seconds(19));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(manifestHits(), 0);
  clock.advance(std::chrono::seconds(1));

  // Found, downloaded and verified, but held back while a session is connected.
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return sleepsOf(clock, kSessionRecheck) == 1; }));
  EXPECT_EQ(manifestHits(), 1);
  EXPECT_EQ(server.hits("/dl/viewer-3.0.39.bin"), 1);
  // Starts at 2 because one recheck sleep has already been counted. Each round waits until the
  // checker is asleep, moves the clock by one interval and waits for the next sleep. The manifest
  // count stays at 1, so these rounds look at the session again without asking the server.
  for (std::size_t i = 2; i <= 3; ++i) {
    ASSERT_TRUE(clock.awaitSleepers(1));
    clock.advance(kSessionRecheck);
    ASSERT_TRUE(selfupdate_test::waitFor([&] { return sleepsOf(clock, kSessionRecheck) == i; }));
  }
  EXPECT_EQ(manifestHits(), 1);
  EXPECT_TRUE(ev.get().empty());
  EXPECT_EQ(readAll(f.program), InstallFolder::kOldContent);

  // The session ends: the next look applies the update.
  sessionActive = false;
  // The flag is cleared before the clock moves, so the checker finds no session when it wakes.
  clock.advance(kSessionRecheck);
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return ev.get().size() == 3; }));
  EXPECT_EQ(ev.get(), (V{"save", "start", "exit 0"}));
  EXPECT_TRUE(log.has({"viewer auto-update: applying v3.0.39 and restarting"}));
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return f.probeRan(); })) << "the new program did not run";
  EXPECT_EQ(f.probeArgs(), (V{"-host", "127.0.0.1", "-connect"}));
  EXPECT_EQ(readAll(f.program), probe);

  // The next check comes 6 hours later (here the exit seam let the process
  // live on); by then the server names no newer build.
  server.publish(kPlatform, "3.0.38", "same", key);
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return sleepsOf(clock, kCheckPeriod) == 1; }));
  ASSERT_TRUE(clock.awaitSleepers(1));
  // Stops one second short of the period to show that no request comes early; the last second then
  // brings the second one.
  clock.advance(kCheckPeriod - std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(manifestHits(), 1);
  clock.advance(std::chrono::seconds(1));
  // The second long sleep begins after the second check has finished, so the request and event
  // counts below are settled.
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return sleepsOf(clock, kCheckPeriod) == 2; }));
  EXPECT_EQ(manifestHits(), 2);
  EXPECT_EQ(ev.get().size(), 3u);
}

TEST(UpdateChecker, FailedChecksLeaveNoTraceAndComeBackSixHoursLater) {
  UpdateServer server;  // serves no manifest
  auto key = SigningKey::generate();
  InstallFolder f;
  Events ev;
  base::FakeClock clock;
  auto opts = optionsFor(server, key, f, ev);
  opts.clock = &clock;
  ViewerUpdater up(opts);
  testkit::media::LogCapture log;
  base::Signal stop;
  std::thread checker([&] { up.runViewerUpdateChecker(&stop); });
  auto joiner = base::defer([&] {
    stop.fire();
    checker.join();
  });
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return sleepsOf(clock, kFirstCheckDelay) == 1; }));
  clock.advance(kFirstCheckDelay);
  // The i-th long sleep follows the i-th check, so i requests by then means one request per check
  // and no quick retry. The last advance may set off a fourth check, which is why the expectations
  // after the loop don't count requests.
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(selfupdate_test::waitFor([&] { return sleepsOf(clock, kCheckPeriod) == i; }));
    EXPECT_EQ(server.requests().size(), i);
    ASSERT_TRUE(clock.awaitSleepers(1));
    clock.advance(kCheckPeriod);
  }
  // A missing manifest is passed over silently by the checker, whereas the button reports a
  // failure to the user.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(ev.get().empty());
}

TEST(UpdateChecker, InvalidKeyEndsTheCheckerAtOnce) {
  UpdateServer server;
  auto key = SigningKey::generate();
  InstallFolder f;
  Events ev;
  selfupdate_test::writeAll(f.file("vyr-viewer.old"), "leftover");
  base::FakeClock clock;
  auto opts = optionsFor(server, key, f, ev);
  opts.clock = &clock;
  opts.settings.publicKeyHex = "";
  ViewerUpdater up(opts);
  // Runs on the test thread with nobody to advance the clock, so a checker that went to sleep here
  // would hang the test.
  up.runViewerUpdateChecker();  // returns without waiting
  EXPECT_TRUE(clock.requested().empty());
  EXPECT_TRUE(server.requests().empty());
  // The leftover is still there: the key is checked before the clean-up that a checker with a
  // valid key does first.
  EXPECT_EQ(f.names(), (V{"vyr-viewer", "vyr-viewer.old"}));
}

}  // namespace
}  // namespace selfupdate
