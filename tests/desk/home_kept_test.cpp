// The changes of the Home that the program's end cuts off, and the next
// start. In a real window under Xvfb against the Local Host API double on
// loopback: the user saves the PIN with the mouse and keyboard while the
// Host holds the write, and the program ends (SIGTERM, as a logout sends,
// or "Close anyway"); what is on disk when the process would exit is what
// the next start finds. The next window says, under the PIN, that the
// change is sent once the Host answers, sends the last PIN saved and says
// so; or, where the Host's PIN changed in between, asks first.
//
// And the program itself: desk_program ended by SIGTERM with a held PIN
// write, then started again, as two processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "base/ending.hpp"
#include "base/file.hpp"
#include "base/scope.hpp"
#include "base/signal.hpp"
#include "desk_util.hpp"
#include "desk_windows.hpp"
#include "gui/inspect.hpp"
#include "testkit/hostapi/local_api.hpp"
#include "testkit/media/log_capture.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/home/kept_changes.hpp"
#include "viewerapp/home/localhost.hpp"
#include "viewerapp/session/prefs.hpp"

using namespace viewerapp;
using namespace desktest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using testkit::hostapi::Json;
using testkit::hostapi::LocalApi;
using testkit::hostapi::LocalApiServer;
using testkit::hostapi::Script;

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The PINs the Host was sent, in order.
std::vector<std::string> pinsSent(const LocalApi& api) {
  std::vector<std::string> out;
  for (const auto& q : api.requestsTo("POST", "/api/pin"))
    out.push_back(Json::parse(q.body, nullptr, false).value("pin", std::string("?")));
  return out;
}

// The texts the window's last frame drew, read as one.
std::string drawn(const deskWindowPtr& P) {
  return onWin(P, [&] {
    std::string all;
    for (const auto& d : gui::inspect(P->ops))
      if (d.kind == gui::DrawKind::Text) all += d.text + "\n";
    return all;
  });
}

bool shows(const deskWindowPtr& P, std::string_view english, std::chrono::milliseconds limit = 20s) {
  return waitFor([&] { return drawn(P).find(uitext::T(english)) != std::string::npos; }, limit);
}

// Types a PIN into the field as a hand does.
bool typePin(const deskWindowPtr& P, const std::string& pin) {
  if (!clickTag(P, static_cast<gui::Editor*>(&P->home->pinEd))) return false;
  if (!waitKeyboardFocus(P, static_cast<gui::Editor*>(&P->home->pinEd))) return false;
  xkeys(P, "ctrl+a BackSpace");
  sh("xdotool type --delay 60 '" + pin + "'");
  return waitFor([&] { return onWin(P, [&] { return P->home->pinEd.text(); }) == pin; });
}

// One run of the program: the primary window with its Home following the
// double through a server of the run's own (a component is installed and
// never started: the double answers), until the process's end. What the
// process leaves on disk and the Host holds at that moment is recorded.
struct programRun {
  explicit programRun(std::shared_ptr<LocalApi> a, homeDeps deps = {}) : api(std::move(a)), srv(api) {
    ::setenv(kEnvHostApiPort, std::to_string(srv.port()).c_str(), 1);
    ::setenv(kHostBinaryEnv, "/bin/true", 1);
    viewerapp::testing::forgetHostComponentPresent();
    viewerapp::testing::setHomeDeps(std::move(deps));
  }
  ~programRun() { end(); }

  // Runs the window; body gets it once its Settings page shows, unless
  // toSettings is false (and the Home is online, unless the Host is down).
  int run(const std::function<void(const deskWindowPtr&)>& body, bool toSettings = true) {
    return gui::platform::runMain([&] {
      auto quit = base::defer([] { gui::platform::quit(0); });
      Primary primary;
      deskWindowPtr P = primary.dw;
      ASSERT_TRUE(P && P->home);
      state = P->home->state;
      setExitHook([this](int code) {
        if (exited) return;
        std::error_code ec;
        keptOnDisk = fs::exists(keptChangesFile(), ec) ? std::optional<std::string>(slurp(keptChangesFile()))
                                                        : std::nullopt;
        struct stat st {};
        if (keptOnDisk && ::stat(keptChangesFile().c_str(), &st) == 0) keptMode = st.st_mode & 07777;
        pinAtExit = api->pin();
        exitCode = code;
        exited = true;
      });
      if (!api->down()) {
        ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->home->fs.online; }); }, 30s)) << "never online";
      }
      if (toSettings) {
        ASSERT_TRUE(clickTag(P, &P->home->settingsNav));
        ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->home->section == pageSettings; }); }));
      }
      body(P);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(waitFor([&] { return exited.load(); }, 60s)) << "the process was not ended";
      primary.t.join();
    });
  }

  // After the process's end: what is still running of it (in this test
  // process) ends with its server, and the next start finds the disk and
  // the Host as the end left them.
  void end() {
    if (ended) return;
    ended = true;
    srv.stop();
    if (state) {
      EXPECT_TRUE(state->waitTasks(60s)) << "the ended run's tasks did not end";
    }
    setExitHook([](int) {});
    base::testing::forgetEndRequest();
    ::unsetenv(kEnvHostApiPort);
    ::unsetenv(kHostBinaryEnv);
    viewerapp::testing::forgetHostComponentPresent();
    viewerapp::testing::setHomeDeps(homeDeps{});
    std::error_code ec;
    fs::remove(keptChangesFile(), ec);
    if (keptOnDisk) {
      EXPECT_TRUE(base::writeFileAtomic(keptChangesFile(), *keptOnDisk, 0600));
    }
    api->setPin(pinAtExit);
    api->clearScripts();
    api->clearRequests();
  }

  std::shared_ptr<LocalApi> api;
  LocalApiServer srv;
  testkit::media::LogCapture log;
  std::shared_ptr<vyrHomeState> state;
  std::atomic<bool> exited{false};
  std::atomic<int> exitCode{-1};
  bool ended = false;
  // Written by the ending thread before exited.
  std::optional<std::string> keptOnDisk;
  unsigned keptMode = 0;
  std::string pinAtExit;
};

// The first run: two saves of the PIN, the first held by the Host (taken
// at once, or only once let go), the second waiting behind it; then the
// program ends as the case says.
enum class ending { signal, closeAnyway };

void saveTwoPinsAndEnd(programRun& r, ending how, const std::string& first, const std::string& last) {
  int rc = r.run([&](const deskWindowPtr& P) {
    ASSERT_TRUE(typePin(P, first));
    ASSERT_TRUE(clickTag(P, &P->home->savePINBtn));
    // The first is on its way (a Host that takes it late has not even
    // recorded it).
    ASSERT_TRUE(waitFor([&] { return r.state->unfinishedWrites().size() == 1; }));
    ASSERT_TRUE(typePin(P, last));
    ASSERT_TRUE(clickTag(P, &P->home->savePINBtn));
    ASSERT_TRUE(waitFor([&] { return r.state->unfinishedWrites().size() == 2; }))
        << ::testing::PrintToString(r.state->unfinishedWrites());
    if (how == ending::signal) {
      base::endOnSignals();
      ::kill(::getpid(), SIGTERM);
      return;
    }
    ASSERT_TRUE(clickTag(P, &P->closeWinBtn));
    ASSERT_TRUE(waitFor([&] { return pointOf(P, &P->closePrompt.closeBtn).has_value(); }, 10s));
    // The prompt says that the PIN is kept for the next start.
    EXPECT_TRUE(shows(P, "VYR keeps the Host settings among them and sends them when it starts next."))
        << drawn(P);
    ASSERT_TRUE(clickTag(P, &P->closePrompt.closeBtn));
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.exitCode.load(), how == ending::signal ? 128 + SIGTERM : 0);
  // Kept in the data folder, the PIN sealed.
  ASSERT_TRUE(r.keptOnDisk) << "nothing was kept";
  EXPECT_EQ(r.keptMode, 0600u);
  EXPECT_EQ(r.keptOnDisk->find(last), std::string::npos) << *r.keptOnDisk;
  EXPECT_EQ(r.keptOnDisk->find(first), std::string::npos) << *r.keptOnDisk;
  EXPECT_NE(r.keptOnDisk->find("/api/pin"), std::string::npos) << *r.keptOnDisk;
}

// SIGTERM (or "Close anyway") while the Host holds the first of two PIN
// saves: the Host keeps the first, and the second was never sent. The next
// start says under the PIN, before the Host answers, that the change is
// sent once it does; then it sends the last PIN saved, and says that the
// PIN was updated.
TEST(DeskHomeKept, TheLastPinSavedBeforeTheEndIsSentAtTheNextStart) {
  for (const ending how : {ending::signal, ending::closeAnyway}) {
    SCOPED_TRACE(how == ending::signal ? "SIGTERM" : "Close anyway");
    auto api = std::make_shared<LocalApi>();
    {
      homeDeps limits;
      limits.api.writeTimeout = 120s;  // nothing ends by its own time limit here
      programRun first(api, limits);
      base::Signal answer;
      auto freed = base::defer([answer] { answer.fire(); });
      first.api->script("POST", "/api/pin", Script::heldOnceUntil(answer));
      saveTwoPinsAndEnd(first, how, "1111", "2222");
      if (how == ending::signal) {
        EXPECT_TRUE(first.log.has({"viewer: the window closes before these writes finished: POST /api/pin"}));
      }
      EXPECT_EQ(first.pinAtExit, "1111");
      answer.fire();
    }
    ASSERT_TRUE(fs::exists(keptChangesFile()));

    programRun next(api);
    api->setDown(true);
    int rc = next.run([&](const deskWindowPtr& P) {
      // Before the Host answers: said under the PIN, nothing sent.
      ASSERT_TRUE(shows(P, kKeptWaiting)) << drawn(P);
      EXPECT_TRUE(saveShot(P, "home-kept-pin-waits").size() > 0);
      EXPECT_TRUE(pinsSent(*api).empty());
      api->setDown(false);
      ASSERT_TRUE(shows(P, "Unattended PIN updated.", 60s)) << drawn(P);
      EXPECT_EQ(pinsSent(*api), std::vector<std::string>{"2222"});
      EXPECT_EQ(api->pin(), "2222");
      EXPECT_EQ(drawn(P).find(uitext::T(kKeptWaiting)), std::string::npos);
      // Nothing is on its way: the window closes without asking.
      ASSERT_TRUE(clickTag(P, &P->closeWinBtn));
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(next.keptOnDisk) << *next.keptOnDisk;
  }
}

// The Host had a PIN when the user saved another, which it never took; in
// between, someone removed the Host's PIN. The next start sends nothing
// unasked: it asks, in the user's language, over the Home; "Send what I
// saved" sends the PIN saved, "Keep the Host's" nothing.
TEST(DeskHomeKept, AHostChangedInBetweenIsAskedAboutWithTheMouse) {
  for (const bool send : {true, false}) {
    SCOPED_TRACE(send ? "send what was saved" : "keep the Host's");
    auto api = std::make_shared<LocalApi>();
    api->setPin("0000");
    {
      homeDeps limits;
      limits.api.writeTimeout = 120s;
      programRun first(api, limits);
      base::Signal never;
      auto freed = base::defer([never] { never.fire(); });
      Script untaken;  // taken only once let go: the Host holds the old PIN
      untaken.delayOnly = true;
      untaken.takenLate = true;
      untaken.holdUntil = never;
      untaken.times = 1;
      first.api->script("POST", "/api/pin", untaken);
      saveTwoPinsAndEnd(first, ending::signal, "1111", "2222");
      EXPECT_EQ(first.pinAtExit, "0000");
      never.fire();
    }
    api->setPin("");  // removed while VYR was closed

    useLang("sv");
    auto english = base::defer([] { useLang("en"); });
    programRun next(api);
    // The question comes over whatever page the Home shows.
    int rc = next.run([&](const deskWindowPtr& P) {
      ASSERT_TRUE(shows(P, "Changed on the Host while VYR was closed")) << drawn(P);
      const std::string said = drawn(P);
      const std::string line = std::string(uitext::T("Unattended PIN")) + " \u2014 " +
                               std::string(uitext::T("it has no unattended PIN now"));
      EXPECT_NE(said.find(line), std::string::npos) << said;
      EXPECT_NE(said.find(uitext::T("Send what I saved")), std::string::npos) << said;
      EXPECT_EQ(said.find("Send what I saved"), std::string::npos) << "not in the user's language: " << said;
      EXPECT_FALSE(saveShot(P, send ? "home-kept-asks-sv" : "home-kept-asks-keep-sv").empty());
      EXPECT_TRUE(pinsSent(*api).empty()) << "sent before the user answered";
      ASSERT_TRUE(clickTag(P, send ? &P->home->keptSendBtn : &P->home->keptKeepBtn));
      ASSERT_TRUE(waitFor([&] { return !pointOf(P, &P->home->keptSendBtn).has_value(); }));
      if (send) {
        // What became of it is said under the PIN, on the Settings page.
        ASSERT_TRUE(clickTag(P, &P->home->settingsNav));
        ASSERT_TRUE(shows(P, "Unattended PIN updated.", 60s)) << drawn(P);
        EXPECT_EQ(pinsSent(*api), std::vector<std::string>{"2222"});
      } else {
        ASSERT_TRUE(next.state->flushSaves(20s));
        EXPECT_TRUE(pinsSent(*api).empty());
      }
      ASSERT_TRUE(clickTag(P, &P->closeWinBtn));
    }, false);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(next.keptOnDisk) << "the change is still kept after the answer";
    EXPECT_EQ(api->pin(), send ? "2222" : "");
  }
}

// desk_program, the start-up of the first window as the program does it,
// in a home folder of the test's own: ended in order by a signal, its
// output kept.
struct deskProgram {
  deskProgram(const fs::path& home, const fs::path& out, std::vector<std::string> args,
              const std::vector<std::string>& env) {
    pid = ::fork();
    if (pid != 0) return;
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::chdir(home.c_str()) != 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    args.insert(args.begin(), DESK_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // A test that gave up early leaves no program behind.
  ~deskProgram() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Sends the signal and waits for the end: the wait status, or -1.
  int endWith(int sig, std::chrono::milliseconds limit) {
    ::kill(pid, sig);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  pid_t pid = -1;
};

// The program itself, as two processes: SIGTERM while the Host holds the
// first of two PIN writes ends it by the signal, with the last PIN kept on
// disk and sealed; started again, it says that the change waits for the
// Host, sends the last PIN once the Host answers and says what became of
// it, and keeps nothing more.
TEST(DeskHomeKept, TheProgramEndedBySigtermSendsTheLastPinWhenItStartsAgain) {
  char t[] = "/tmp/desk-kept-XXXXXX";
  ASSERT_NE(::mkdtemp(t), nullptr);
  const fs::path home = t;
  auto gone = base::defer([home] {
    std::error_code ec;
    fs::remove_all(home, ec);
  });
  for (const char* d : {"config", "cache", "data", "state"}) fs::create_directories(home / d);
  auto api = std::make_shared<LocalApi>();
  LocalApiServer srv(api);
  base::Signal answer;
  auto freed = base::defer([answer] { answer.fire(); });
  api->script("POST", "/api/pin", Script::heldOnceUntil(answer));
  const std::vector<std::string> env = {"HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_STATE_HOME=" + (home / "state").string(),
                                        std::string(kEnvHostApiPort) + "=" + std::to_string(srv.port()),
                                        std::string(kHostBinaryEnv) + "=/bin/true"};
  const fs::path kept = home / "config" / "VYR" / "unsent-changes.json";
  auto said = [&](const fs::path& out, const std::string& what) {
    return waitFor([&] { return slurp(out).find(what) != std::string::npos; }, 60s);
  };

  const fs::path out1 = home / "first.log";
  {
    deskProgram first(home, out1,
                      {"-say", "-post", "/api/pin", "-body", R"({"pin":"1111"})", "-post", "/api/pin", "-body",
                       R"({"pin":"2222"})"},
                      env);
    ASSERT_TRUE(api->awaitHits("POST", "/api/pin", 1, 60s)) << slurp(out1);
    ASSERT_TRUE(said(out1, "desk_program: posted /api/pin\ndesk_program: posted /api/pin")) << slurp(out1);
    const int status = first.endWith(SIGTERM, 60s);
    ASSERT_NE(status, -1) << "the program did not end:\n" << slurp(out1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status << "\n" << slurp(out1);
  }
  const std::string log1 = slurp(out1);
  EXPECT_NE(log1.find("the program ends on SIGTERM"), std::string::npos) << log1;
  EXPECT_NE(log1.find("viewer: the window closes before these writes finished: POST /api/pin"), std::string::npos)
      << log1;
  ASSERT_TRUE(fs::exists(kept)) << log1;
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(kept).find("2222"), std::string::npos) << slurp(kept);
  EXPECT_EQ(api->pin(), "1111") << "the Host holds the first PIN";
  EXPECT_EQ(pinsSent(*api), std::vector<std::string>{"1111"});
  answer.fire();

  api->setDown(true);
  const fs::path out2 = home / "next.log";
  deskProgram next(home, out2, {"-say"}, env);
  EXPECT_TRUE(said(out2, "desk_program: pin says wait: " + keptWaitingText("/api/pin"))) << slurp(out2);
  EXPECT_EQ(pinsSent(*api), std::vector<std::string>{"1111"}) << "sent before the Host answered";
  api->setDown(false);
  EXPECT_TRUE(said(out2, "desk_program: pin says note: Posted.")) << slurp(out2);
  EXPECT_EQ(api->pin(), "2222");
  EXPECT_EQ(pinsSent(*api), (std::vector<std::string>{"1111", "2222"}));
  EXPECT_TRUE(waitFor([&] { return !fs::exists(kept); }, 20s)) << slurp(kept);
  const int status = next.endWith(SIGTERM, 60s);
  EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << slurp(out2);
  const std::string log2 = slurp(out2);
  EXPECT_EQ(log2.find("writes finished"), std::string::npos) << log2;
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
