// The primary window closed while changes of its Home are still on their
// way to the host component (the Local Host API double on loopback holds
// the PIN's write): the window says which changes would not be saved and
// the user, with the mouse, chooses to wait or to close anyway; a signal to
// end waits for them a while and names those that cannot finish. And the
// whole window, with the program's own limits, against a Host that takes
// the first of two PIN saves only after the answer's limit: it ends with
// the last one, and the Home never says otherwise.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/ending.hpp"
#include "base/scope.hpp"
#include "base/signal.hpp"
#include "desk_util.hpp"
#include "desk_windows.hpp"
#include "gui/inspect.hpp"
#include "gui/platform.hpp"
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

namespace {

using testkit::hostapi::Script;

// The primary window with its Home following the API double (a host
// component is installed, its pages shown, and never started: the double
// answers), the process's end caught by the test.
struct homeWindow {
  std::shared_ptr<testkit::hostapi::LocalApi> api = std::make_shared<testkit::hostapi::LocalApi>();
  testkit::hostapi::LocalApiServer srv{api};
  testkit::media::LogCapture log;
  std::atomic<bool> exited{false};
  std::atomic<int> exitCode{-1};
  // Written by the ending thread before exited.
  std::vector<std::string> takenAtExit;
  std::string noteAtExit;
  std::shared_ptr<vyrHomeState> ended;  // the Home of the window run

  explicit homeWindow(homeDeps deps = {}) {
    // A fresh start: no change kept by the end of an earlier case.
    std::error_code ec;
    std::filesystem::remove(keptChangesFile(), ec);
    ::setenv(kEnvHostApiPort, std::to_string(srv.port()).c_str(), 1);
    ::setenv(kHostBinaryEnv, "/bin/true", 1);
    viewerapp::testing::forgetHostComponentPresent();
    viewerapp::testing::setHomeDeps(std::move(deps));
  }
  ~homeWindow() {
    // What is left of the ended window's Home (in this test process) ends
    // before the next case starts, and what its end kept goes with it.
    if (ended) (void)ended->waitTasks(std::chrono::seconds(30));
    std::error_code ec;
    std::filesystem::remove(keptChangesFile(), ec);
    setExitHook([](int) {});
    base::testing::forgetEndRequest();
    ::unsetenv(kEnvHostApiPort);
    ::unsetenv(kHostBinaryEnv);
    viewerapp::testing::forgetHostComponentPresent();
    viewerapp::testing::setHomeDeps(homeDeps{});
    useLang("en");
  }

  std::vector<std::string> pinsTaken() const {
    std::vector<std::string> out;
    for (const auto& q : api->requestsTo("POST", "/api/pin"))
      out.push_back(testkit::hostapi::Json::parse(q.body, nullptr, false).value("pin", std::string("?")));
    return out;
  }

  // Runs the window until the process's end: body gets it once the Home is
  // online and shows its Settings page.
  int run(const std::function<void(const deskWindowPtr&)>& body) {
    return gui::platform::runMain([&] {
      auto quit = base::defer([] { gui::platform::quit(0); });
      Primary primary;
      deskWindowPtr P = primary.dw;
      ASSERT_TRUE(P && P->home);
      auto state = P->home->state;
      ended = state;
      setExitHook([this, state](int code) {
        if (exited) return;
        takenAtExit = pinsTaken();
        noteAtExit = state->frame().outcome(outcomeAt::pin).note;
        exitCode = code;
        exited = true;
      });
      ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->home->fs.online; }); }, 30s)) << "never online";
      ASSERT_TRUE(clickTag(P, &P->home->settingsNav));
      ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->home->section == pageSettings; }); }));
      body(P);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(waitFor([&] { return exited.load(); }, 60s)) << "the process was not ended";
      primary.t.join();
    });
  }
};

// Types a PIN into the field as a hand does.
bool typePin(const deskWindowPtr& P, const std::string& pin) {
  if (!clickTag(P, static_cast<gui::Editor*>(&P->home->pinEd))) return false;
  if (!waitKeyboardFocus(P, static_cast<gui::Editor*>(&P->home->pinEd))) return false;
  xkeys(P, "ctrl+a BackSpace");
  sh("xdotool type --delay 60 '" + pin + "'");
  return waitFor([&] { return onWin(P, [&] { return P->home->pinEd.text(); }) == pin; });
}

// The texts the window's last frame drew, read as one.
std::string drawnTexts(const deskWindowPtr& P) {
  return onWin(P, [&] {
    std::string all;
    for (const auto& d : gui::inspect(P->ops))
      if (d.kind == gui::DrawKind::Text) all += d.text + "\n";
    return all;
  });
}

// The close prompt is on the screen, its buttons where the mouse finds them.
bool promptShown(const deskWindowPtr& P) {
  return waitFor([&] { return pointOf(P, &P->closePrompt.closeBtn).has_value(); }, std::chrono::seconds(10));
}

// Says "updated" only while the Host holds the PIN saved last: looked at
// all along, from a thread of its own.
struct pinWatch {
  pinWatch(const homeWindow& w, std::shared_ptr<vyrHomeState> st, std::string last)
      : th_([this, &w, st, last = std::move(last)] {
          while (!done_.load()) {
            const auto f = st->frame().outcome(outcomeAt::pin);
            if (!f.wait.empty()) waitSeen = true;
            std::string fault;
            if (!f.note.empty() && (w.pinsTaken().empty() || w.pinsTaken().back() != last))
              fault = "\"" + f.note + "\" while the Host holds another PIN";
            if (!f.err.empty()) fault = "error: " + f.err;
            if (!fault.empty()) {
              std::lock_guard lk(mu_);
              if (faults_.size() < 5) faults_.push_back(fault);
            }
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~pinWatch() { stop(); }
  void stop() {
    done_ = true;
    if (th_.joinable()) th_.join();
  }
  std::vector<std::string> faults() {
    std::lock_guard lk(mu_);
    return faults_;
  }
  std::atomic<bool> waitSeen{false};

 private:
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::vector<std::string> faults_;
  std::thread th_;
};

// A write to the host component that a click on the Home started (Save PIN)
// is still under way when the window is to close. A close with the mouse
// (the close control, or the system's Alt+F4) asks first: "Wait" leaves the
// window until the Host has answered, then it closes by itself; "Close
// anyway" closes it at once, and the log names the write. A signal to end
// (SIGTERM, as a logout sends) asks nobody: the window's end waits a while
// for the write, names it when it cannot finish, and the process ends with
// the signal's status.
TEST(DeskHomeClose, ClosingWithTheHomesWritesOnTheirWayAsksOrWaits) {
  enum class close { button, altF4, signal };
  struct Case {
    const char* what;
    bool answered;   // the host answers once the window waits for it
    close how;
    bool pastLimit;  // the write is past its answer's limit (a second save went out) when the end comes
  };
  for (const Case c : {Case{"the close control, wait, the host answers", true, close::button, false},
                       Case{"the close control, close anyway", false, close::button, false},
                       Case{"Alt+F4, close anyway", false, close::altF4, false},
                       Case{"SIGTERM, the host answers while the window closes", true, close::signal, false},
                       Case{"SIGTERM, the host never answers", false, close::signal, false},
                       Case{"SIGTERM, the write past its answer's limit", false, close::signal, true}}) {
    SCOPED_TRACE(c.what);
    // The write's own time limit stays out of the way: a write that timed
    // out before the window closed (a busy machine took seconds over the
    // click) would end unanswered and name nothing, whichever the case.
    // Unless the case is about a write past it.
    homeDeps limits;
    limits.api.writeTimeout = c.pastLimit ? 300ms : 120s;
    if (c.pastLimit) limits.api.answerTimeout = 1500ms;
    homeWindow w(limits);
    base::Signal answer;
    auto freed = base::defer([answer] { answer.fire(); });
    w.api->script("POST", "/api/pin", Script::heldOnceUntil(answer));
    int rc = w.run([&](const deskWindowPtr& P) {
      ASSERT_TRUE(clickTag(P, &P->home->savePINBtn));
      ASSERT_TRUE(w.api->awaitHits("POST", "/api/pin", 1));
      if (c.pastLimit) {
        // The second save goes out once the first is past its limit.
        ASSERT_TRUE(clickTag(P, &P->home->savePINBtn));
        ASSERT_TRUE(w.api->awaitHits("POST", "/api/pin", 2));
      }
      if (c.how == close::signal) {
        base::endOnSignals();
        ::kill(::getpid(), SIGTERM);
        // The window's end has begun (the window left the list first).
        ASSERT_TRUE(waitFor([] { return viewerapp::testing::liveWindows().empty(); }));
        if (c.answered) answer.fire();
        return;
      }
      if (c.how == close::button) {
        ASSERT_TRUE(clickTag(P, &P->closeWinBtn));
      } else {
        // The PIN field has the keyboard when Alt+F4 comes.
        ASSERT_TRUE(clickTag(P, static_cast<gui::Editor*>(&P->home->pinEd)));
        ASSERT_TRUE(waitKeyboardFocus(P, static_cast<gui::Editor*>(&P->home->pinEd)));
        std::string id;
        ASSERT_TRUE(waitFor([&] { return !(id = xWindowId(P)).empty(); }));
        // The window manager takes Alt+F4 for the window it activated; a
        // second one while the prompt is open asks nothing more.
        for (int i = 0; i < 5 && !pointOf(P, &P->closePrompt.closeBtn); ++i) {
          sh("xdotool windowactivate --sync " + id + " key --clearmodifiers alt+F4");
          (void)waitFor([&] { return pointOf(P, &P->closePrompt.closeBtn).has_value(); }, std::chrono::seconds(3));
        }
      }
      ASSERT_TRUE(promptShown(P)) << c.what << ": the window closed without a word";
      const std::string said = drawnTexts(P);
      EXPECT_NE(said.find("Some changes have not reached the Host yet"), std::string::npos) << said;
      EXPECT_NE(said.find("Unattended PIN \u2014 sent, the Host has not answered yet"), std::string::npos) << said;
      EXPECT_EQ(viewerapp::testing::liveWindows().size(), 1u) << "the window went before the user chose";
      if (c.how == close::altF4) {
        // The field behind the prompt takes no keys while it is open.
        const std::string before = onWin(P, [&] { return P->home->pinEd.text(); });
        xkeys(P, "9 8");
        ASSERT_TRUE(clickTag(P, &P->closePrompt.scrim));
        EXPECT_EQ(onWin(P, [&] { return P->home->pinEd.text(); }), before) << "keys reached the field behind the prompt";
      }
      if (c.answered) {
        ASSERT_TRUE(clickTag(P, &P->closePrompt.waitBtn));
        ASSERT_TRUE(waitFor([&] {
          return drawnTexts(P).find("Waiting for the Host \u2014 the window closes once it has answered.") !=
                 std::string::npos;
        }));
        EXPECT_FALSE(w.exited.load()) << "closed before the Host answered";
        answer.fire();
      } else {
        ASSERT_TRUE(clickTag(P, &P->closePrompt.closeBtn));
      }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(w.exitCode.load(), c.how == close::signal ? 128 + SIGTERM : 0);
    if (c.how == close::signal) {
      EXPECT_TRUE(w.log.has({"the program ends on SIGTERM"}));
    }
    if (c.pastLimit) {
      // Its answer was still listened for: the end cuts it, and says so.
      EXPECT_TRUE(w.log.has({"viewer: the program ends before the Host answered POST /api/pin"}));
    } else if (c.answered) {
      EXPECT_EQ(w.noteAtExit, "Unattended PIN updated.") << "the write was cut when the process ended";
      EXPECT_FALSE(w.log.has({"writes finished"}));
    } else {
      EXPECT_EQ(w.noteAtExit, "");
      EXPECT_TRUE(w.log.has({"viewer: the window closes before these writes finished: POST /api/pin"}));
    }
  }
}

// Two saves of the PIN, typed and clicked in the window, to a Host that
// takes the first only once it is past the write's four seconds, with the
// second made meanwhile: the second is sent once the first was answered,
// so the Host ends with the second, also when the window is to close right
// after the clicks (the user waits for it). Until the Host has taken the
// second, the Home never says that the PIN was updated; while the first
// has no answer in its time, it says that it waits.
TEST(DeskHomeClose, TwoSavesOfThePinReachAHostThatAnswersLateInTheOrderMade) {
  for (const bool closeAtOnce : {false, true}) {
    SCOPED_TRACE(closeAtOnce ? "the window is closed right after the saves" : "the window stays open");
    homeWindow w;
    // The Host holds the first until the test lets it go: however long the
    // second save takes a busy machine, it comes while the first waits.
    base::Signal release;
    auto freed = base::defer([release] { release.fire(); });
    Script late;
    late.delayOnly = true;
    late.takenLate = true;
    late.holdUntil = release;
    late.times = 1;
    w.api->script("POST", "/api/pin", late);
    std::unique_ptr<pinWatch> watch;
    int rc = w.run([&](const deskWindowPtr& P) {
      auto state = P->home->state;
      watch = std::make_unique<pinWatch>(w, state, "2222");
      ASSERT_TRUE(typePin(P, "1111"));
      ASSERT_TRUE(clickTag(P, &P->home->savePINBtn));
      ASSERT_TRUE(waitFor([&] { return state->unfinishedWrites().size() == 1; }));
      ASSERT_TRUE(typePin(P, "2222"));
      ASSERT_TRUE(clickTag(P, &P->home->savePINBtn));
      ASSERT_TRUE(waitFor([&] { return state->unfinishedWrites().size() == 2; }))
          << ::testing::PrintToString(state->unfinishedWrites());
      // Past the first write's four seconds the Home says that it waits;
      // then the Host takes the first.
      auto pastItsLimit = [&] { return !state->frame().outcome(outcomeAt::pin).wait.empty(); };
      if (closeAtOnce) {
        ASSERT_TRUE(clickTag(P, &P->closeWinBtn));
        ASSERT_TRUE(promptShown(P));
        // Two writes of one setting are one change, its last value.
        EXPECT_EQ(state->pendingChanges().size(), 1u);
        ASSERT_TRUE(clickTag(P, &P->closePrompt.waitBtn));
        ASSERT_TRUE(waitFor(pastItsLimit, 30s));
        release.fire();
        return;
      }
      ASSERT_TRUE(waitFor(
          [&] { return onWin(P, [&] { return !P->home->fs.outcome(outcomeAt::pin).wait.empty(); }); }, 30s));
      ASSERT_TRUE(settled(P));
      EXPECT_FALSE(saveShot(P, "home-pin-waits-for-the-host").empty());
      release.fire();
      ASSERT_TRUE(waitFor([&] { return w.pinsTaken().size() == 2; }, 30s)) << ::testing::PrintToString(w.pinsTaken());
      ASSERT_TRUE(waitFor(
          [&] { return onWin(P, [&] { return P->home->fs.outcome(outcomeAt::pin).note; }) == "Unattended PIN updated."; },
          20s));
      ASSERT_TRUE(settled(P));
      EXPECT_FALSE(saveShot(P, "home-pin-updated-after-the-late-answer").empty());
      EXPECT_TRUE(watch->waitSeen.load()) << "the Home never said that the first write's outcome was not known yet";
      // Nothing on its way: the window closes without asking.
      ASSERT_TRUE(clickTag(P, &P->closeWinBtn));
    });
    ASSERT_TRUE(watch);
    watch->stop();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(w.takenAtExit, (std::vector<std::string>{"1111", "2222"})) << "the older PIN won";
    EXPECT_EQ(w.noteAtExit, "Unattended PIN updated.");
    EXPECT_TRUE(watch->faults().empty()) << ::testing::PrintToString(watch->faults());
    EXPECT_FALSE(w.log.has({"writes finished"}));
  }
}

// The window with the program's own limits, in Swedish: Save 3333, then
// 4444, to a Host that takes the first only after the answer's limit (30
// s), once the second was answered. The Home says that it waits, never
// that the PIN was updated while the Host holds 3333; a close then asks in
// Swedish over a darkened window; the user waits; the Host's late answer
// makes the Home send 4444 again, and the window closes by itself with the
// Host holding 4444 and the Home saying so.
TEST(DeskHomeClose, TwoPinSavesPastTheAnswersLimitEndWithTheLastAndTheCloseWaitsForIt) {
  homeWindow w;  // the program's own limits
  base::Signal release;
  auto freed = base::defer([release] { release.fire(); });
  Script late;
  late.delayOnly = true;
  late.takenLate = true;
  late.holdUntil = release;
  late.times = 1;
  w.api->script("POST", "/api/pin", late);
  // The language the user chose (as the footer's chooser does, without the
  // file).
  useLang("sv");
  const std::string sent = std::string(uitext::T("Unattended PIN")) + " \u2014 " +
                           std::string(uitext::T("sent, the Host has not answered yet"));
  ASSERT_NE(sent.find("Obevakad PIN"), std::string::npos);
  std::unique_ptr<pinWatch> watch;
  int rc = w.run([&](const deskWindowPtr& P) {
    auto state = P->home->state;
    watch = std::make_unique<pinWatch>(w, state, "4444");
    ASSERT_TRUE(typePin(P, "3333"));
    ASSERT_TRUE(clickTag(P, &P->home->savePINBtn));
    ASSERT_TRUE(typePin(P, "4444"));
    ASSERT_TRUE(clickTag(P, &P->home->savePINBtn));
    // Past the write's own four seconds the Home says, under the PIN, that
    // it waits; past the answer's thirty the second goes out and is taken,
    // while the first is still listened for.
    ASSERT_TRUE(waitFor([&] { return drawnTexts(P).find(uitext::T(kWriteWaiting)) != std::string::npos; }, 20s));
    ASSERT_TRUE(waitFor(
        [&] {
          return state->unfinishedWrites() == std::vector<std::string>{"POST /api/pin (sent, the Host has not answered)"};
        },
        60s))
        << ::testing::PrintToString(state->unfinishedWrites());
    EXPECT_EQ(w.pinsTaken(), std::vector<std::string>{"4444"});
    EXPECT_NE(drawnTexts(P).find(uitext::T(kWriteWaiting)), std::string::npos) << "an earlier save may still land";

    // The close asks, in Swedish, over the darkened window.
    ASSERT_TRUE(settled(P));
    auto frame = xFrame(P);
    ASSERT_TRUE(frame);
    const gui::Point spot{frame->min.x + frame->size().w / 10, frame->min.y + frame->size().h / 2};
    const std::uint32_t before = pixelAt(spot);
    ASSERT_TRUE(clickTag(P, &P->closeWinBtn));
    ASSERT_TRUE(promptShown(P));
    ASSERT_TRUE(settled(P));
    const std::uint32_t after = pixelAt(spot);
    auto sum = [](std::uint32_t c) { return int(c >> 16 & 0xff) + int(c >> 8 & 0xff) + int(c & 0xff); };
    EXPECT_LT(sum(after) * 2, sum(before)) << std::hex << before << " -> " << after << ": the window is not darkened";
    EXPECT_FALSE(saveShot(P, "home-close-asks-sv").empty());
    const std::string said = drawnTexts(P);
    EXPECT_NE(said.find("Vissa ändringar har inte nått Hosten än"), std::string::npos) << said;
    EXPECT_NE(said.find(sent), std::string::npos) << said;
    EXPECT_NE(said.find("Vänta"), std::string::npos) << said;
    EXPECT_NE(said.find("Stäng ändå"), std::string::npos) << said;

    // The user waits; the Host lets the first go.
    ASSERT_TRUE(clickTag(P, &P->closePrompt.waitBtn));
    ASSERT_TRUE(waitFor([&] { return drawnTexts(P).find("Väntar på Hosten") != std::string::npos; }));
    EXPECT_FALSE(w.exited.load());
    release.fire();
  });
  ASSERT_TRUE(watch);
  watch->stop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(w.exitCode.load(), 0);
  EXPECT_EQ(w.takenAtExit, (std::vector<std::string>{"4444", "3333", "4444"})) << "the older PIN won";
  EXPECT_EQ(w.noteAtExit, "Unattended PIN updated.");
  EXPECT_TRUE(watch->waitSeen.load());
  EXPECT_TRUE(watch->faults().empty()) << ::testing::PrintToString(watch->faults());
  EXPECT_FALSE(w.log.has({"writes finished"}));
}

}  // namespace
