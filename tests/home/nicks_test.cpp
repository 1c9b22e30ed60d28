// Host nicknames: their key, the cached lookup, the write, and the sync
// with the portal account (pushes while signed in, the merge at sign-in and
// at the check of a stored key), against the portal double.
#include "tests/home/portal_rig.hpp"

namespace {

using namespace porttest;
using namespace hometest;
using viewerapp::textMap;

const std::string kID = "1234567890";

TEST(NickKey, OneComputerHasOneKeyHoweverItIsWritten) {
  struct tc {
    const char* target;
    const char* key;
  } cases[] = {{"123 456 7890", "1234567890"},    {" 1234567890 ", "1234567890"},
               {"ws://Desk.LAN:9150", "desk.lan"}, {"wss://Desk.Lan", "desk.lan"},
               {"  My-Box  ", "my-box"},          {"10.0.0.5:9150", "10.0.0.5"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(viewerapp::nickKey(c.target), c.key) << c.target;
}

TEST(NickMerge, TheAccountWinsAndOnlyLocalIDsItLacksArePushed) {
  const textMap local{{kID, "A"}, {"2222222222", "Local only"}, {"desk.lan", "Box"}};
  const textMap remote{{kID, "B"}, {"3333333333", "Remote only"}};
  auto m = viewerapp::mergeNicks(local, remote);
  EXPECT_EQ(m.merged, (textMap{{kID, "B"}, {"2222222222", "Local only"}, {"3333333333", "Remote only"},
                               {"desk.lan", "Box"}}));
  EXPECT_EQ(m.toPush, (textMap{{"2222222222", "Local only"}}));
}

TEST(NicksFrom, OnlyNonBlankTextsOfRemoteIDsAreTaken) {
  auto reply = base::Json::parse(R"({"nicks":{"123 456 7890":"  Front desk ","2222222222":5,"3333333333":"",
      "4444444444":"   ","desk.lan":"Box","5555555555":"Ok"}})");
  EXPECT_EQ(viewerapp::nicksFrom(reply), (textMap{{kID, "Front desk"}, {"5555555555", "Ok"}}));
  EXPECT_TRUE(viewerapp::nicksFrom(base::Json::parse(R"({"nicks":[1]})")).empty());
  EXPECT_TRUE(viewerapp::nicksFrom(base::Json::object()).empty());
}

TEST_F(PortalHome, SetNickStoresUnderTheKeyAndTheLookupFollowsEveryWrite) {
  viewerapp::setNick("  Front desk  ", {"123 456 7890", "ws://Desk.LAN:9150"});
  EXPECT_EQ(viewerapp::nickFor("1234567890"), "Front desk");
  EXPECT_EQ(viewerapp::nickFor("desk.lan"), "Front desk");
  EXPECT_EQ(viewerapp::nickFor("  "), "");
  EXPECT_EQ(viewerapp::readPrefsRaw().Nicks, (textMap{{kID, "Front desk"}, {"desk.lan", "Front desk"}}));
  // Another writer of the file (a session saving its copy) empties the
  // cache too, so the lookup never serves a stale name.
  ASSERT_TRUE(viewerapp::savePrefsField([](viewerapp::prefs& p) { p.Nicks["desk.lan"] = "Renamed"; }));
  EXPECT_EQ(viewerapp::nickFor("DESK.lan:1"), "Renamed");
  // Only spaces removes.
  viewerapp::setNick("   ", {"desk.lan"});
  EXPECT_EQ(viewerapp::nickFor("desk.lan"), "");
  EXPECT_EQ(viewerapp::readPrefsRaw().Nicks, (textMap{{kID, "Front desk"}}));
  // Signed out: nothing went to the portal.
  EXPECT_TRUE(portal_.requests().empty());
}

TEST_F(PortalHome, WhileSignedInEveryChangeOfAnIDIsPushedAndAddressesStayHere) {
  signInAnn();
  const std::string key = home().frame().prefs.Account.Key;
  viewerapp::setNick("Front desk", {"123 456 7890", "10.0.0.5:9150"});
  ASSERT_TRUE(eventually([&] { return portal_.nicksOf("ann@example.test") == Json{{kID, "Front desk"}}; }));
  // The same name again is sent again; a removal is sent as an empty name.
  viewerapp::setNick("Front desk", {kID});
  viewerapp::setNick(" ", {kID});
  ASSERT_TRUE(eventually([&] { return portal_.requestsOf("nick").size() == 3; }));
  ASSERT_TRUE(eventually([&] { return portal_.nicksOf("ann@example.test") == Json::object(); }));
  for (const auto& r : portal_.requestsOf("nick")) {
    EXPECT_EQ(r.body["key"], key);
    EXPECT_EQ(r.body["host"], kID);
  }
  EXPECT_EQ(viewerapp::nickFor("10.0.0.5"), "Front desk");
}

TEST_F(PortalHome, AtSignInTheAccountWinsAndTheViewersOwnIDsAreSent) {
  // Named while signed out: kept here, sent nowhere yet.
  viewerapp::setNick("A", {kID});
  viewerapp::setNick("Local only", {"222 222 2222"});
  viewerapp::setNick("Box", {"desk.lan"});
  EXPECT_TRUE(portal_.requests().empty());
  portal_.setNicks("ann@example.test", Json{{kID, "B"}, {"3333333333", "Remote only"}, {"4444444444", 7}});
  signInAnn();
  EXPECT_EQ(viewerapp::readPrefsRaw().Nicks, (textMap{{kID, "B"},
                                                      {"2222222222", "Local only"},
                                                      {"3333333333", "Remote only"},
                                                      {"desk.lan", "Box"}}));
  EXPECT_EQ(viewerapp::nickFor(kID), "B");
  // The push ran on the sign-in's task: done when it returned.
  auto pushed = portal_.requestsOf("nick");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].body["host"], "2222222222");
  EXPECT_EQ(pushed[0].body["nick"], "Local only");
  EXPECT_EQ(portal_.nicksOf("ann@example.test")["2222222222"], "Local only");
}

TEST_F(PortalHome, TheCheckOfAStoredKeyMergesWithoutSendingAny) {
  signInAnn();
  viewerapp::setNick("Mine", {"2222222222"});
  ASSERT_TRUE(eventually([&] { return portal_.requestsOf("nick").size() == 1; }));
  portal_.setNicks("ann@example.test", Json{{kID, "From the portal"}});
  viewerapp::setNick("Not yet sent", {"5555555555"});  // its push may race the merge below
  ASSERT_TRUE(eventually([&] { return portal_.requestsOf("nick").size() == 2; }));
  portal_.setNicks("ann@example.test", Json{{kID, "From the portal"}});
  home().accountRefresh();
  ASSERT_TRUE(home().waitTasks(20s));  // the merge runs on a task of its own
  EXPECT_EQ(viewerapp::readPrefsRaw().Nicks,
            (textMap{{kID, "From the portal"}, {"2222222222", "Mine"}, {"5555555555", "Not yet sent"}}));
  EXPECT_EQ(portal_.requestsOf("nick").size(), 2u);
}

TEST_F(PortalHome, AMergeKeepsANicknameSavedMeanwhile) {
  // The merge reads "nicks" inside its own locked write, so a name written
  // just before it is part of what it merges, never overwritten by an old
  // copy.
  viewerapp::setNick("Fresh", {"6666666666"});
  auto pushed = viewerapp::applyAccountNicks(textMap{{kID, "B"}}, "", true);
  EXPECT_EQ(viewerapp::readPrefsRaw().Nicks, (textMap{{kID, "B"}, {"6666666666", "Fresh"}}));
  EXPECT_EQ(pushed, (textMap{{"6666666666", "Fresh"}}));
  EXPECT_TRUE(portal_.requests().empty());  // no account key: nothing sent
}

}  // namespace
