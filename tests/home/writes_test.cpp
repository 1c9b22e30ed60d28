// The Home model's writes in lanes and its composer operations against the
// Local Host API double, without a view: writes to one key go out one after
// the other in the order asked; other keys do not wait for them; the
// composer's tasks store what the double answers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "base/scope.hpp"
#include "base/signal.hpp"
#include "tests/home/home_rig.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/setting_reads.hpp"

namespace {

using namespace hometest;
using namespace viewerapp;

TEST(HomeWrites, OneKeysWritesGoOutInOrderAndOthersDoNotWait) {
  homeRig r;
  r.api->setDoc("pins", Json::array({Json{{"id", "k1"}, {"name", "a"}, {"expiry", "never expires"}},
                                     Json{{"id", "k2"}, {"name", "b"}, {"expiry", "never expires"}}}));
  Script slow;
  slow.delayOnly = true;
  slow.delay = 2s;
  slow.times = 1;
  r.api->script("PUT", "/api/pins", slow);
  r.st->put("/api/pins", {{"id", "k1"}, {"life", "once"}}, "first", "k1");
  ASSERT_TRUE(r.api->awaitHits("PUT", "/api/pins", 1));
  r.st->put("/api/pins", {{"id", "k1"}, {"life", "forever"}}, "second", "k1");
  r.st->put("/api/pins", {{"id", "k2"}, {"life", "once"}}, "other", "k2");
  ASSERT_TRUE(r.st->waitTasks(30s));
  const auto puts = r.api->requestsTo("PUT", "/api/pins");
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[0].body, R"({"id":"k1","life":"once"})");
  EXPECT_EQ(puts[1].body, R"({"id":"k2","life":"once"})") << "another key's write does not wait";
  EXPECT_EQ(puts[2].body, R"({"id":"k1","life":"forever"})");
  EXPECT_GE(puts[2].at - puts[0].at, 1900ms);
  EXPECT_EQ(r.api->doc("pins")[0]["expiry"], "never expires") << "the last click is the host's last word";
  EXPECT_EQ(r.st->frame().outcome(outcomeAt::keys).note, "second");
}

// A write counts as finished once the Host has answered it: the reads of
// the lists that follow it do not keep it among the writes still under way
// (the window's end waits for those, and names them).
TEST(HomeWrites, AWriteFinishesWithTheHostsAnswerNotWithTheReadsAfterIt) {
  // The reads wait as long as the Host holds them.
  viewerapp::homeDeps d;
  d.api.writeTimeout = 120s;
  homeRig r(d);
  base::Signal letGo;
  auto freed = base::defer([letGo] { letGo.fire(); });  // also when the test stops early
  r.api->script("GET", "/api/permissions", Script::heldOnceUntil(letGo));
  r.st->post("/api/pin", {{"pin", "2468"}}, "Unattended PIN updated.", "setting /api/pin");
  // The write was answered and the reads after it wait for the Host.
  ASSERT_TRUE(r.api->awaitHits("GET", "/api/permissions", 1));
  EXPECT_TRUE(r.st->flushSaves(20s)) << ::testing::PrintToString(r.st->unfinishedWrites());
  EXPECT_TRUE(r.st->unfinishedWrites().empty()) << ::testing::PrintToString(r.st->unfinishedWrites());
  EXPECT_EQ(r.st->frame().outcome(outcomeAt::pin).note, "Unattended PIN updated.");
  letGo.fire();
  ASSERT_TRUE(r.st->waitTasks(30s));
}

// Saves of the PIN, the first answered late, after the answer's limit or
// never. Within the limit the second goes out only once the first has its
// outcome, so the Host ends with the second. Past it the second goes, and
// the first is still listened for: its answer, should it come, tells that
// the Host took it after the second, and the second is sent again; where
// no answer ever comes, what the Host holds is read back before anything
// is said. The Home says "updated" only while the Host holds the last PIN
// saved, says that it waits while an outcome is not known, and never says
// the link's own words.
TEST(HomeWrites, TheLastPinSavedIsWhatTheHostEndsWithOrTheHomeSaysItIsNot) {
  // When the Host lets the first write go (its answer, or its taking with
  // takenLate).
  enum class release { none, onWait, afterSecond, atEnd };
  struct Case {
    const char* what;
    std::optional<Script> first;  // how the Host treats the first write
    release freed;
    std::chrono::milliseconds writeLimit, answerLimit, lateLimit;
    bool second;                  // a second save follows at once
    bool waitSaid;                // the Home says it waits for an answer
    std::string note, err;        // at the end
    std::vector<std::string> hostGot;  // the PINs that reached the Host, in the order it took them
  };
  Script late;  // taken, and answered, only once let go
  late.delayOnly = true;
  late.takenLate = true;
  late.times = 1;
  Script everyLate = late;
  everyLate.delay = 3s;
  everyLate.times = -1;
  Script cut;  // the connection closed without an answer, after the write's time
  cut.refuse = true;
  cut.delay = 3s;
  cut.times = 1;
  Script held;  // taken at once, answered once let go
  held.delayOnly = true;
  held.times = 1;
  const Case cases[] = {
      {"answered in time", std::nullopt, release::none, 20s, 30s, 60s, true, false, "Unattended PIN updated.", "",
       {"1111", "2222"}},
      {"every write answered late", everyLate, release::none, 300ms, 30s, 60s, true, true, "Unattended PIN updated.",
       "", {"1111", "2222"}},
      // Nothing was taken: the Host holds no PIN, and the Home says so.
      {"the Host closes the connection late without an answer", cut, release::none, 300ms, 30s, 60s, false, true, "",
       std::string(kHeldNoPin), {"1111"}},
      {"the first taken and answered late", late, release::onWait, 300ms, 30s, 60s, true, true,
       "Unattended PIN updated.", "", {"1111", "2222"}},
      // Taken at once, answered after the limit: sent again all the same,
      // as the answer cannot tell when the Host took it.
      {"the first answered after the answer's limit", held, release::afterSecond, 300ms, 1500ms, 60s, true, true,
       "Unattended PIN updated.", "", {"1111", "2222", "2222"}},
      // Taken after the second: the Host held the older PIN until the last
      // was sent again.
      {"the first taken and answered after the answer's limit", late, release::afterSecond, 300ms, 1500ms, 60s, true,
       true, "Unattended PIN updated.", "", {"2222", "1111", "2222"}},
      // The Host holds a PIN, and whether it is the last one is not known.
      {"the first never answered", held, release::atEnd, 300ms, 1500ms, 2s, true, true, "",
       std::string(kHeldPinUnsure), {"1111", "2222"}},
      {"a single save never answered", held, release::atEnd, 300ms, 1500ms, 1s, false, true, "",
       std::string(kHeldPinUnsure), {"1111"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    viewerapp::homeDeps d;
    d.api.writeTimeout = c.writeLimit;
    d.api.answerTimeout = c.answerLimit;
    d.api.lateTimeout = c.lateLimit;
    homeRig r(d);
    base::Signal letGo;
    auto freed = base::defer([letGo] { letGo.fire(); });  // also when the test stops early
    if (c.first) {
      Script s = *c.first;
      if (c.freed != release::none) s.holdUntil = letGo;
      r.api->script("POST", "/api/pin", s);
    }
    auto pinsTaken = [&] {
      std::vector<std::string> out;
      for (const auto& q : r.api->requestsTo("POST", "/api/pin"))
        out.push_back(Json::parse(q.body, nullptr, false).value("pin", std::string("?")));
      return out;
    };
    const std::string lastSaved = c.second ? "2222" : "1111";
    // Everything the Home says while it runs, looked at all along.
    std::atomic<bool> done{false};
    std::atomic<bool> waitSeen{false};
    std::mutex faultsMu;
    std::vector<std::string> faults;
    std::thread watch([&] {
      while (!done.load()) {
        const auto f = r.st->frame().outcome(outcomeAt::pin);
        std::string fault;
        if (!f.wait.empty()) waitSeen = true;
        if (!f.wait.empty() && f.wait != kWriteWaiting) fault = "wait words: " + f.wait;
        if (f.err.find("timeout") != std::string::npos || f.err.starts_with("net:") ||
            f.err.find("eof") != std::string::npos)
          fault = "the link's own words: " + f.err;
        if (!f.note.empty()) {
          // Said only while the Host holds what the user saved last.
          const auto taken = pinsTaken();
          if (taken.empty() || taken.back() != lastSaved) fault = "updated while the Host holds another PIN";
        }
        if (!fault.empty()) {
          std::lock_guard lk(faultsMu);
          if (faults.size() < 5) faults.push_back(fault);
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    auto stopWatch = base::defer([&] {
      done = true;
      watch.join();
    });
    r.st->post("/api/pin", {{"pin", "1111"}}, "Unattended PIN updated.", "setting /api/pin");
    if (c.second) r.st->post("/api/pin", {{"pin", "2222"}}, "Unattended PIN updated.", "setting /api/pin");
    if (c.freed == release::onWait || c.freed == release::afterSecond) {
      ASSERT_TRUE(eventually([&] { return !r.st->frame().outcome(outcomeAt::pin).wait.empty(); }));
      if (c.freed == release::onWait) {
        // The first has no outcome yet: the second was not sent, and what
        // is still under way says how far each got.
        for (const auto& p : pinsTaken()) EXPECT_NE(p, "2222") << "sent before the outcome of the one before was known";
        EXPECT_EQ(r.st->unfinishedWrites(),
                  (std::vector<std::string>{"POST /api/pin (sent, the Host has not answered)",
                                            "POST /api/pin (not sent: it waits for the one before)"}));
      } else {
        // Past the limit the second goes, and is answered, while the first
        // is still listened for.
        ASSERT_TRUE(eventually([&] {
          return r.st->unfinishedWrites() == std::vector<std::string>{"POST /api/pin (sent, the Host has not answered)"};
        })) << ::testing::PrintToString(r.st->unfinishedWrites());
        EXPECT_NE(pinsTaken().back(), "1111");
        EXPECT_EQ(r.st->pendingChanges(), (std::vector<vyrHomeState::pendingChange>{
                                              {"Unattended PIN", "sent, the Host has not answered yet"}}));
      }
      letGo.fire();
    }
    ASSERT_TRUE(r.st->flushSaves(30s)) << ::testing::PrintToString(r.st->unfinishedWrites());
    EXPECT_TRUE(r.st->pendingChanges().empty());
    letGo.fire();
    ASSERT_TRUE(r.st->waitTasks(30s));
    // What the Host takes late is taken by now, and the Home is still
    // looked at meanwhile.
    (void)eventually([&] { return pinsTaken().size() >= c.hostGot.size(); }, 5s);
    done = true;
    const auto f = r.st->frame().outcome(outcomeAt::pin);
    EXPECT_EQ(pinsTaken(), c.hostGot);
    EXPECT_EQ(f.note, c.note);
    EXPECT_EQ(f.err, c.err);
    EXPECT_EQ(f.wait, "") << "the outcome is known at the end";
    EXPECT_EQ(waitSeen.load(), c.waitSaid);
    std::lock_guard lk(faultsMu);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  }
}

// The service, the start at sign-in and the menu entry read back as the
// PIN and the key do: a write whose answer never came ends with what the
// Host holds (the Home reads it every few seconds anyway), never with "not
// known" under a row that shows the value.
TEST(HomeWrites, AComponentSettingWithoutAnAnswerSaysWhatTheHostHolds) {
  Script held;  // taken at once, never answered
  held.delayOnly = true;
  held.times = 1;
  Script cut;  // nothing taken, the connection closed without an answer late
  cut.refuse = true;
  cut.delay = 3s;
  cut.times = 1;
  struct Case {
    const char* path;
    base::OrderedJson body;
    const char* note;
    Script host;
    bool installedBefore;
    std::string wantNote, wantErr;
    bool installedAfter;
  } cases[] = {
      {"/api/menuentry", {{"action", "install"}}, "Added to the application menu.", held, false,
       "Added to the application menu.", "", true},
      {"/api/menuentry", {{"action", "install"}}, "Added to the application menu.", cut, false, "",
       std::string(kHeldMenuOff), false},
      {"/api/service", {{"action", "install"}}, "Service install requested.", held, false,
       "Service install requested.", "", true},
      {"/api/service", {{"action", "uninstall"}}, "Service removal requested.", cut, true, "",
       std::string(kHeldServiceOn), true},
      {"/api/autostart", {{"action", "uninstall"}}, "Auto-start removal requested.", held, true,
       "Auto-start removal requested.", "", false},
      {"/api/autostart", {{"action", "install"}}, "Auto-start requested.", cut, false, "",
       std::string(kHeldAutostartOff), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.dump() + (c.host.refuse ? ", nothing taken" : ", taken"));
    viewerapp::homeDeps d;
    d.api.writeTimeout = 300ms;
    d.api.answerTimeout = 1500ms;
    d.api.lateTimeout = 1s;
    homeRig r(d);
    const std::string doc = std::string(c.path).substr(5);
    Json before = r.api->doc(doc);
    before["installed"] = c.installedBefore;
    r.api->setDoc(doc, before);
    base::Signal letGo;
    auto freed = base::defer([letGo] { letGo.fire(); });
    Script s = c.host;
    if (!s.refuse) s.holdUntil = letGo;
    r.api->script("POST", c.path, s);
    r.st->post(c.path, c.body, c.note, std::string("setting ") + c.path);
    ASSERT_TRUE(r.api->awaitHits("POST", c.path, 1));
    ASSERT_TRUE(r.st->flushSaves(30s)) << ::testing::PrintToString(r.st->unfinishedWrites());
    ASSERT_TRUE(eventually([&] { return r.st->frame().outcome(outcomeAt::component).wait.empty(); }));
    const auto f = r.st->frame().outcome(outcomeAt::component);
    EXPECT_EQ(r.api->doc(doc)["installed"].get<bool>(), c.installedAfter);
    EXPECT_EQ(f.note, c.wantNote);
    EXPECT_EQ(f.err, c.wantErr);
    EXPECT_NE(f.err, kWriteUnknown);
    letGo.fire();
    ASSERT_TRUE(r.st->waitTasks(30s));
  }
}

// Past the answer's limit, while the answer of the newest write of such a
// setting is still listened for, the Home says what the Host holds, not
// that it waits: the row above the line shows that value already. An
// answer that comes later says the rest.
TEST(HomeWrites, PastTheAnswersLimitAComponentSettingSaysWhatTheHostHolds) {
  Script taken;  // taken at once, answered once let go
  taken.delayOnly = true;
  taken.times = 1;
  Script late = taken;  // taken, and answered, only once let go
  late.takenLate = true;
  struct Case {
    const char* path;
    base::OrderedJson body;
    const char* note;
    Script host;
    bool installedBefore;
    std::string meanwhileNote, meanwhileErr;
  } cases[] = {
      {"/api/menuentry", {{"action", "install"}}, "Added to the application menu.", taken, false,
       "Added to the application menu.", ""},
      {"/api/service", {{"action", "uninstall"}}, "Service removal requested.", late, true, "",
       std::string(kHeldServiceOn)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.dump());
    viewerapp::homeDeps d;
    d.api.writeTimeout = 300ms;
    d.api.answerTimeout = 1500ms;
    d.api.lateTimeout = 60s;
    homeRig r(d);
    const std::string doc = std::string(c.path).substr(5);
    Json before = r.api->doc(doc);
    before["installed"] = c.installedBefore;
    r.api->setDoc(doc, before);
    base::Signal letGo;
    auto freed = base::defer([letGo] { letGo.fire(); });
    Script s = c.host;
    s.holdUntil = letGo;
    r.api->script("POST", c.path, s);
    r.st->post(c.path, c.body, c.note, std::string("setting ") + c.path);
    ASSERT_TRUE(eventually([&] {
      const auto o = r.st->frame().outcome(outcomeAt::component);
      return o.note == c.meanwhileNote && o.err == c.meanwhileErr;
    })) << r.st->frame().outcome(outcomeAt::component).note << " | " << r.st->frame().outcome(outcomeAt::component).err;
    EXPECT_EQ(r.st->frame().outcome(outcomeAt::component).wait, "");
    EXPECT_EQ(r.st->unfinishedWrites(),
              std::vector<std::string>{std::string("POST ") + c.path + " (sent, the Host has not answered)"});
    letGo.fire();
    ASSERT_TRUE(r.st->flushSaves(30s)) << ::testing::PrintToString(r.st->unfinishedWrites());
    const auto f = r.st->frame().outcome(outcomeAt::component);
    EXPECT_EQ(f.note, c.note);
    EXPECT_EQ(f.err, "");
    EXPECT_EQ(f.wait, "");
    ASSERT_TRUE(r.st->waitTasks(30s));
  }
}

// What the Home says of a setting read back is said in every language.
TEST(HomeWrites, WhatTheHostHoldsIsSaidInEveryLanguage) {
  for (const std::string_view words :
       {kHeldSharingOn, kHeldSharingOff, kHeldNoPin, kHeldPinStill, kHeldPinUnsure, kHeldDefaultKey, kHeldKeyStill,
        kHeldKeyUnsure, kHeldServiceOn, kHeldServiceOff, kHeldAutostartOn, kHeldAutostartOff, kHeldMenuOn,
        kHeldMenuOff}) {
    for (const auto& lang : uitext::Langs()) {
      if (lang.Code == "en") continue;
      uitext::Set(lang.Code);
      EXPECT_NE(uitext::T(words), words) << lang.Code;
    }
  }
  uitext::Set("en");
  // Which words go with which value: the user's value held, another held,
  // and values the flag read back cannot tell apart.
  struct Case {
    const char* path;
    bool held;
    base::OrderedJson body;
    bool holdsIt;
    std::string_view words;
  } cases[] = {
      {"/api/share", true, {{"on", true}}, true, {}},
      {"/api/share", true, {{"on", false}}, false, kHeldSharingOn},
      {"/api/share", false, {{"on", true}}, false, kHeldSharingOff},
      {"/api/pin", false, {{"pin", ""}}, true, {}},
      {"/api/pin", false, {{"pin", "2468"}}, false, kHeldNoPin},
      {"/api/pin", true, {{"pin", ""}}, false, kHeldPinStill},
      {"/api/pin", true, {{"pin", "2468"}}, false, kHeldPinUnsure},
      {"/api/e2e", false, {{"pin", ""}}, true, {}},
      {"/api/e2e", false, {{"pin", "ABCD-EFGH"}}, false, kHeldDefaultKey},
      {"/api/e2e", true, {{"pin", ""}}, false, kHeldKeyStill},
      {"/api/e2e", true, {{"pin", "ABCD-EFGH"}}, false, kHeldKeyUnsure},
      {"/api/service", true, {{"action", "install"}}, true, {}},
      {"/api/service", false, {{"action", "install"}}, false, kHeldServiceOff},
      {"/api/service", true, {{"action", "uninstall"}}, false, kHeldServiceOn},
      {"/api/autostart", false, {{"action", "uninstall"}}, true, {}},
      {"/api/autostart", true, {{"action", "uninstall"}}, false, kHeldAutostartOn},
      {"/api/autostart", false, {{"action", "install"}}, false, kHeldAutostartOff},
      {"/api/menuentry", false, {{"action", "remove"}}, true, {}},
      {"/api/menuentry", true, {{"action", "remove"}}, false, kHeldMenuOn},
      {"/api/menuentry", false, {{"action", "install"}}, false, kHeldMenuOff},
  };
  for (const auto& c : cases) {
    const heldWords w = wordsForHeld(c.path, c.held, c.body);
    EXPECT_EQ(w.holdsIt, c.holdsIt) << c.path << " " << c.body.dump();
    EXPECT_EQ(w.words, c.words) << c.path << " " << c.body.dump();
  }
}

TEST(HomeWrites, ComposerOperationsStoreTheDoublesAnswers) {
  homeRig r;
  r.st->fetchGrantWords();
  r.st->openComposer();
  ASSERT_TRUE(r.st->waitTasks(30s));
  auto c = r.st->frame().comp;
  EXPECT_EQ(c.PinSeq, 1);
  EXPECT_EQ(c.Seq, 1);
  EXPECT_EQ(c.Levels.size(), 3u);
  EXPECT_EQ(c.Lives.size(), 4u);
  EXPECT_EQ(c.Caps, (std::vector<std::string>{"screen"}));
  const std::string pin = c.Pin;
  // Several at once: the set, a new number and, while busy, no second create.
  r.st->composeCaps({"screen", "files"}, "/srv");
  r.st->regenerate();
  // The Host answers the first creation only once the second was asked
  // for, so that it is still running then however the threads are
  // scheduled.
  base::Signal letGo;
  auto freed = base::defer([letGo] { letGo.fire(); });  // also when the test stops early
  r.api->script("POST", "/api/pins", Script::heldOnceUntil(letGo));
  r.st->createKey("door", pin, {"screen", "files"}, 0, "/srv", true, "");
  r.st->createKey("door", pin, {"screen"}, 0, "", true, "");
  letGo.fire();
  ASSERT_TRUE(r.st->waitTasks(30s));
  c = r.st->frame().comp;
  EXPECT_EQ(r.api->hits("POST", "/api/pins"), 1) << "a creation while another runs is ignored";
  EXPECT_EQ(c.Created, 1);
  EXPECT_EQ(c.PinSeq, 2);
  EXPECT_EQ(c.Folder, "/srv");
  EXPECT_FALSE(c.Busy);
  EXPECT_EQ(c.Err, "");
  EXPECT_EQ(r.st->frame().pins.size(), 1u) << "the lists are read again after a creation";
  EXPECT_EQ(r.api->requestsTo("POST", "/api/pins")[0].body,
            R"({"caps":["screen","files"],"days":0,"folder":"/srv","name":"door","once":true,"pin":")" + pin + R"("})");
  // A host that does not answer: the prefixed error, nothing else changes.
  r.api->setDown(true);
  r.st->openComposer();
  ASSERT_TRUE(r.st->waitTasks(30s));
  EXPECT_TRUE(r.st->frame().comp.Err.starts_with("could not ask this machine what a new key should open: "));
  EXPECT_EQ(r.st->frame().comp.PinSeq, 2);
  r.api->setDown(false);
}

}  // namespace
