// The changes to the host component that the program's end cut off: the
// file that keeps them (sealed secrets, mode 0600, a damaged file kept
// aside), what the window's end puts in it, and the next start against the
// Local Host API double: the Home says so, sends a setting's last value
// once the Host answers, names the changes it does not send, and asks
// first where the Host's value changed in between.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/scope.hpp"
#include "base/signal.hpp"
#include "tests/base/temp_home.hpp"
#include "tests/home/home_rig.hpp"
#include "viewerapp/home/kept_changes.hpp"
#include "viewerapp/session/data_protect.hpp"

namespace {

using namespace hometest;
using namespace viewerapp;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

keptChange pinChange(const std::string& pin, bool sent, std::optional<bool> hostHad, std::vector<bool> mayHold) {
  keptChange c;
  c.method = "POST";
  c.path = "/api/pin";
  c.body = {{"pin", pin}};
  c.note = "Unattended PIN updated.";
  c.sent = sent;
  c.hostHad = hostHad;
  c.mayHold = std::move(mayHold);
  return c;
}

keptChange namedChange(const std::string& path, bool sent) {
  keptChange c;
  c.method = "POST";
  c.path = path;
  c.sent = sent;
  return c;
}

// A Home started as the program starts it (the kept changes read), against
// the double, with a fake clock for its monitor.
struct startRig {
  explicit startRig(homeDeps d = {}) {
    d.clock = &clk;
    d.api.port = srv.port();
    d.hostBinary = []() -> base::Result<fs::path> { return base::fail(base::Code::NotFound, kHostMissing); };
    d.setAccount = [](const std::string&) {};
    st = newVYRHomeState([] {}, std::move(d));
  }
  ~startRig() {
    stopMonitor();
    EXPECT_TRUE(st->waitTasks(20s));
  }
  // The host monitor on a thread of its own, its first read made.
  void startMonitor() {
    mon = std::jthread([this](std::stop_token s) { st->runHostMonitor(s); });
    EXPECT_TRUE(eventually([&] { return clk.requested().size() >= 1; }));
  }
  void stopMonitor() {
    if (!mon.joinable()) return;
    mon.request_stop();
    mon.join();
  }
  // One tick: the clock moves a second, and the tick's reads are done when
  // the monitor waits for the next one.
  void tick() {
    const auto n = clk.requested().size();
    clk.advance(1s);
    ASSERT_TRUE(eventually([&] { return clk.requested().size() > n; }));
  }
  std::vector<std::string> pinsTaken() const {
    std::vector<std::string> out;
    for (const auto& q : api->requestsTo("POST", "/api/pin"))
      out.push_back(Json::parse(q.body, nullptr, false).value("pin", std::string("?")));
    return out;
  }
  std::shared_ptr<LocalApi> api = std::make_shared<LocalApi>();
  LocalApiServer srv{api};
  base::FakeClock clk;
  std::shared_ptr<vyrHomeState> st;
  std::jthread mon;
};

// The file: replaced whole with mode 0600, the PIN sealed (never in the
// clear), read back as written; a PIN whose key is gone is never sent; a
// damaged file is kept aside and reads as none; no changes, no file.
TEST(KeptChanges, TheFileSealsThePinAndReadsBackWhatWasKept) {
  testhome::TempHome h;
  const std::vector<keptChange> kept = {pinChange("2468", true, false, {true}), namedChange("/api/chat", true),
                                        namedChange("/api/kick", false)};
  ASSERT_TRUE(saveKeptChanges(kept));
  const fs::path file = keptChangesFile();
  EXPECT_EQ(file, h.config() / "VYR" / "unsent-changes.json");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = slurp(file);
  EXPECT_EQ(text.find("2468"), std::string::npos) << text;
  EXPECT_NE(text.find(kSealedPrefix), std::string::npos) << text;
  EXPECT_EQ(loadKeptChanges(), kept);
  EXPECT_TRUE(loadKeptChanges()[0].resendable());
  EXPECT_FALSE(loadKeptChanges()[1].resendable());

  // The key that sealed it is gone: the PIN is not known, nothing is sent.
  fs::remove(protectKeyPath(h.config()));
  const auto lost = loadKeptChanges();
  ASSERT_EQ(lost.size(), 3u);
  EXPECT_TRUE(lost[0].sealedLost);
  EXPECT_FALSE(lost[0].resendable());
  EXPECT_TRUE(lost[0].body.is_null());

  // Damaged: kept aside, read as none, not read again.
  std::ofstream(file) << "{\"changes\": [";
  EXPECT_TRUE(loadKeptChanges().empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(slurp(fs::path(file.string() + ".broken")), "{\"changes\": [");

  ASSERT_TRUE(saveKeptChanges(kept));
  ASSERT_TRUE(saveKeptChanges({}));
  EXPECT_FALSE(fs::exists(file));
}

// What the window's end keeps: each setting's last value that has no
// outcome (the PIN's second save, waiting behind the first that the Host
// holds), with what went out of it; another write without an answer,
// named but without its text; nothing of a write the Host answered.
TEST(KeptChanges, TheEndKeepsEveryChangeWithoutAnOutcome) {
  testhome::TempHome h;
  homeDeps d;
  d.api.writeTimeout = 120s;  // nothing ends by its time limit here
  startRig r(d);
  base::Signal letGo;
  auto freed = base::defer([letGo] { letGo.fire(); });
  r.api->script("POST", "/api/pin", Script::heldOnceUntil(letGo));
  r.api->script("POST", "/api/chat", Script::heldOnceUntil(letGo));
  r.st->post("/api/menuentry", {{"action", "install"}}, "Added to the application menu.", "setting /api/menuentry");
  ASSERT_TRUE(r.st->flushSaves(20s));
  r.st->post("/api/pin", {{"pin", "1111"}}, "Unattended PIN updated.", "setting /api/pin");
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/pin", 1));
  r.st->post("/api/pin", {{"pin", "2222"}}, "Unattended PIN updated.", "setting /api/pin");
  r.st->post("/api/chat", {{"text", "secret words"}}, "Message sent.", "setting /api/chat");
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/chat", 1));

  r.st->keepUnfinished();
  const std::string text = slurp(keptChangesFile());
  EXPECT_EQ(text.find("2222"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret words"), std::string::npos) << text;
  const auto kept = loadKeptChanges();
  ASSERT_EQ(kept.size(), 2u) << text;
  keptChange chat = namedChange("/api/chat", true);
  chat.note = "Message sent.";
  // The first PIN went out (the Host may hold it); the last did not.
  EXPECT_EQ(kept[0], chat);
  EXPECT_EQ(kept[1], pinChange("2222", false, std::nullopt, {true}));

  // The Host answers after all: what it took is not kept any more.
  letGo.fire();
  ASSERT_TRUE(r.st->flushSaves(20s));
  ASSERT_TRUE(eventually([&] { return !fs::exists(keptChangesFile()); })) << slurp(keptChangesFile());
  EXPECT_EQ(r.pinsTaken(), (std::vector<std::string>{"1111", "2222"}));
}

// The next start: before the Host answers, the Home says under the PIN
// that the change is sent again once it does; then it sends the last value
// saved, says what became of it as of any save, names the changes it does
// not send where they belong, and the file goes.
TEST(KeptChanges, TheNextStartSaysSoAndSendsTheLastValueOnceTheHostAnswers) {
  testhome::TempHome h;
  ASSERT_TRUE(saveKeptChanges(
      {pinChange("2222", false, false, {true}), namedChange("/api/chat", true), namedChange("/api/kick", false)}));
  startRig r;
  r.api->setPin("1111");  // the first save reached the Host before the end
  r.api->setDown(true);
  EXPECT_EQ(r.st->frame().outcome(outcomeAt::pin).wait, keptWaitingText("/api/pin"));
  r.startMonitor();
  r.tick();
  r.tick();
  EXPECT_TRUE(r.pinsTaken().empty()) << "sent before the Host answered";
  EXPECT_EQ(r.st->frame().outcome(outcomeAt::pin).wait, keptWaitingText("/api/pin"));

  r.api->setDown(false);
  ASSERT_TRUE(eventually([&] {
    r.tick();
    return r.st->frame().outcome(outcomeAt::pin).note == "Unattended PIN updated.";
  })) << ::testing::PrintToString(r.pinsTaken());
  EXPECT_EQ(r.pinsTaken(), std::vector<std::string>{"2222"});
  EXPECT_EQ(r.api->pin(), "2222");
  const auto f = r.st->frame();
  EXPECT_EQ(f.outcome(outcomeAt::pin).wait, "");
  EXPECT_EQ(f.outcome(outcomeAt::pin).err, "");
  EXPECT_EQ(f.outcome(outcomeAt::chat).err, kKeptNotKnown);
  EXPECT_EQ(f.outcome(outcomeAt::viewers).err, kKeptNotSent);
  EXPECT_EQ(r.api->hits("POST", "/api/chat"), 0) << "a message is not sent again";
  EXPECT_EQ(r.api->hits("POST", "/api/kick"), 0);
  EXPECT_TRUE(f.keptAsks.empty());
  ASSERT_TRUE(r.st->flushSaves(20s));
  EXPECT_FALSE(fs::exists(keptChangesFile()));
}

// A value the user saves at the next start, before the Host answered,
// takes the kept one's place: the older value is never sent after it.
TEST(KeptChanges, ANewerSaveTakesTheKeptValuesPlace) {
  testhome::TempHome h;
  ASSERT_TRUE(saveKeptChanges({pinChange("2222", false, false, {true})}));
  startRig r;
  r.api->setDown(true);
  r.startMonitor();
  r.tick();
  EXPECT_EQ(r.st->frame().outcome(outcomeAt::pin).wait, keptWaitingText("/api/pin"));
  r.api->setDown(false);
  r.st->post("/api/pin", {{"pin", "3333"}}, "Unattended PIN updated.", "setting /api/pin");
  ASSERT_TRUE(r.st->flushSaves(20s));
  EXPECT_EQ(r.st->frame().outcome(outcomeAt::pin).wait, "");
  for (int i = 0; i < 3; ++i) r.tick();
  ASSERT_TRUE(r.st->flushSaves(20s));
  EXPECT_EQ(r.pinsTaken(), std::vector<std::string>{"3333"});
  EXPECT_EQ(r.api->pin(), "3333");
  EXPECT_EQ(r.st->frame().outcome(outcomeAt::pin).note, "Unattended PIN updated.");
  EXPECT_FALSE(fs::exists(keptChangesFile()));
}

// A Host whose value is none of those it could hold from the user's saves
// (the PIN it had is gone: someone removed it while VYR was closed): the
// Home sends nothing before the user answered; "send" sends the value
// saved, "keep" sends nothing, and either way the change is no longer
// kept. A value the Host may hold from the saves themselves asks nothing.
TEST(KeptChanges, AHostChangedInBetweenIsAskedAboutFirst) {
  struct Case {
    const char* what;
    keptChange kept;
    std::string hostPin;
    bool asked, send;
    std::vector<std::string> sent;
  } cases[] = {
      {"the PIN removed in between, sent", pinChange("2222", true, true, {true}), "", true, true, {"2222"}},
      {"the PIN removed in between, kept", pinChange("2222", true, true, {true}), "", true, false, {}},
      {"a PIN set in between over none", pinChange("", false, false, {}), "9999", true, false, {}},
      {"the Host holds what a save may have left", pinChange("", true, true, {false}), "", false, false, {""}},
      {"what the Host had before is not known", pinChange("2222", false, std::nullopt, {}), "", false, false, {"2222"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testhome::TempHome h;
    ASSERT_TRUE(saveKeptChanges({c.kept}));
    startRig r;
    r.api->setPin(c.hostPin);
    r.startMonitor();
    if (c.asked) {
      ASSERT_TRUE(eventually([&] {
        r.tick();
        return !r.st->frame().keptAsks.empty();
      }));
      const std::string now = c.hostPin.empty() ? "it has no unattended PIN now" : "it has an unattended PIN now";
      EXPECT_EQ(r.st->frame().keptAsks, (std::vector<keptAsk>{{"Unattended PIN", now}}));
      r.tick();
      r.tick();
      EXPECT_TRUE(r.pinsTaken().empty()) << "sent before the user answered";
      EXPECT_TRUE(fs::exists(keptChangesFile())) << "a change the user is asked about is still kept";
      r.st->answerKept(c.send);
      EXPECT_TRUE(r.st->frame().keptAsks.empty());
    }
    if (!c.sent.empty()) {
      ASSERT_TRUE(eventually([&] {
        r.tick();
        return r.st->frame().outcome(outcomeAt::pin).note == "Unattended PIN updated.";
      }));
    }
    ASSERT_TRUE(r.st->flushSaves(20s));
    EXPECT_EQ(r.pinsTaken(), c.sent);
    EXPECT_TRUE(r.st->frame().keptAsks.empty());
    EXPECT_FALSE(fs::exists(keptChangesFile()));
    r.stopMonitor();
  }
}

}  // namespace
