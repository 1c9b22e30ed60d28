// The Home model's writes in lanes and its composer operations against the
// Local Host API double, without a view: writes to one key go out one after
// the other in the order asked; other keys do not wait for them; the
// composer's tasks store what the double answers.
#include <gtest/gtest.h>

#include "base/scope.hpp"
#include "base/signal.hpp"
#include "tests/home/home_rig.hpp"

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
  EXPECT_EQ(r.st->frame().actionNote, "second");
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
