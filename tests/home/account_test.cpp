// The portal account: the portal call itself (TLS with the test CA only, the
// reply cap, the time limit, no redirects, no portal without a host), and
// the sign-in, sign-out and check of a stored key against the portal double.
#include <thread>

#include "tests/home/portal_rig.hpp"

namespace {

using namespace porttest;
using namespace hometest;
using viewerapp::accountCall;

// A reply object whose JSON ends after exactly size bytes.
std::string objectOfSize(std::size_t size, const std::string& head = R"({"ok":true,"key":"k-big","pad":")") {
  std::string s = head;
  s.append(size - s.size() - 2, 'x');
  return s + "\"}";
}

TEST_F(PortalHome, PortalCallPostsAJsonObjectOfStringsToTheApiPath) {
  auto r = accountCall({{"action", "whoami"}, {"key", "nope"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 401);
  EXPECT_TRUE(r->obj.is_object());
  auto seen = portal_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/portal/api");
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_EQ(seen[0].body, (Json{{"action", "whoami"}, {"key", "nope"}}));
  EXPECT_EQ(viewerapp::portalSettings{}.limit, std::chrono::seconds(12));
}

TEST_F(PortalHome, NoPortalHostMeansNoCallAtAll) {
  viewerapp::configurePortal({});
  EXPECT_FALSE(accountCall({{"action", "whoami"}, {"key", "k"}}));
  home().accountSignIn("ann@example.test", "s3cret pass");
  EXPECT_TRUE(portal_.requests().empty());
  EXPECT_TRUE(home().frame().prefs.Account.Key.empty());
}

// The portal must prove who it is with a certificate of a trusted CA for
// the very name called; nothing is sent to an impostor.
TEST_F(PortalHome, UntrustedOrMisnamedCertificatesAreRefusedBeforeAnythingIsSent) {
  const testkit::TestPki other = testkit::makeTestPki();
  const testkit::TestPki elsewhere = testkit::makeTestPki({"portal.elsewhere.test"}, {});
  struct tc {
    const char* name;
    const testkit::TestPki& served;
    const testkit::TestPki& trusted;
  } cases[] = {{"a CA the client does not trust", other, pki_},
               {"a certificate for another name", elsewhere, elsewhere}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::portal::PortalServer impostor(c.served);
    impostor.addAccount("ann@example.test", "s3cret pass", "Impostor");
    viewerapp::configurePortal({impostor.host(), rootsOf(c.trusted), viewerapp::kPortalLimit});
    EXPECT_FALSE(accountCall({{"action", "login"}, {"email", "ann@example.test"}, {"password", "s3cret pass"}}));
    EXPECT_TRUE(impostor.requests().empty());
    EXPECT_EQ(impostor.everything().find("s3cret"), std::string::npos);
  }
  // The name the certificate holds works.
  usePortal(portal_.host("localhost"));
  EXPECT_TRUE(accountCall({{"action", "whoami"}, {"key", "k"}}));
}

TEST_F(PortalHome, ARedirectIsAnsweredAsItIsAndNeverFollowed) {
  portal_.script("whoami", redirectTo("https://" + portal_.host() + "/elsewhere"));
  auto r = accountCall({{"action", "whoami"}, {"key", "k"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(portal_.requests().size(), 1u);
}

TEST_F(PortalHome, RepliesAreReadUpTo64KiB) {
  struct tc {
    const char* name;
    Answer a;
    bool object;
  } cases[] = {
      {"an object of exactly 64 KiB", answer(200, objectOfSize(65536)), true},
      {"an object ending within the cap, white space after it", answer(200, R"({"ok":true})", 200000), true},
      {"an object one byte over the cap", answer(200, objectOfSize(65537)), false},
      {"an object of a megabyte", answer(200, objectOfSize(1 << 20)), false},
      {"an array", answer(200, "[1,2,3]"), false},
      {"no JSON at all", answer(200, "<html>portal</html>"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.script("whoami", c.a);
    auto r = accountCall({{"action", "whoami"}, {"key", "k"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->obj.is_object());
    EXPECT_EQ(viewerapp::replyOK(r->obj), c.object);
  }
}

TEST_F(PortalHome, ASilentPortalEndsTheCallAtTheLimit) {
  usePortal(portal_.host(), 300ms);
  portal_.script("whoami", silence());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = accountCall({{"action", "whoami"}, {"key", "k"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::Code::Timeout)) << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
}

TEST(PortalHost, OnlyABareHostWithAnOptionalPortIsAccepted) {
  struct tc {
    const char* v;
    bool ok;
  } cases[] = {{"portal.example.test", true},  {"127.0.0.1:8443", true},  {"[::1]:8443", true},
               {"", false},                    {"https://portal.test", false}, {"portal.test/x", false},
               {"user@portal.test", false},    {"portal.test?x=1", false}, {"portal.test#f", false},
               {"portal test", false}};
  for (const auto& c : cases) EXPECT_EQ(viewerapp::validPortalHost(c.v), c.ok) << c.v;
  viewerapp::prefs p;
  p.PortalHost = " portal.from.prefs ";
  auto env = [](const char* v) { return [v](const char*) { return v; }; };
  EXPECT_EQ(viewerapp::portalHostFrom(p, env(nullptr)), "portal.from.prefs");
  EXPECT_EQ(viewerapp::portalHostFrom(p, env("portal.from.env:9")), "portal.from.env:9");
  std::string problem;
  EXPECT_EQ(viewerapp::portalHostFrom(p, env("https://x/y"), &problem), "");
  EXPECT_NE(problem.find("no portal is used"), std::string::npos);
}

TEST_F(PortalHome, SignInStoresTheAccountSealedAndHandsTheKeyToTheRelayClient) {
  home().accountSignIn("ann@example.test", "s3cret pass");
  auto f = home().frame();
  EXPECT_FALSE(f.acctBusy);
  EXPECT_EQ(f.acctErr, "");
  EXPECT_EQ(f.prefs.Account.Email, "ann@example.test");
  EXPECT_EQ(f.prefs.Account.Company, "Ann's Garage");
  EXPECT_EQ(viewerapp::accountLine(f.prefs.Account), "Ann's Garage");
  const std::string key = f.prefs.Account.Key;
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(portal_.liveKeys(), std::vector<std::string>{key});
  EXPECT_EQ(relay::Account(), key);
  auto login = portal_.requestsOf("login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, (Json{{"action", "login"},
                                 {"email", "ann@example.test"},
                                 {"password", "s3cret pass"},
                                 {"device", viewerapp::deviceName()}}));
  // On disk the key is sealed and the password appears nowhere.
  const std::string text = deskText();
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(saved().Account, f.prefs.Account);
}

TEST_F(PortalHome, TheEmailIsThePortalsWhenItGivesOneElseAsTyped) {
  portal_.script("login", answer(200, R"({"ok":true,"key":"k1","account":{"company":"Co"}})"));
  home().accountSignIn("typed@example.test", "pw");
  EXPECT_EQ(home().frame().prefs.Account, (viewerapp::vyrAccount{"typed@example.test", "k1", "Co"}));
  portal_.script("login", answer(200, R"({"ok":true,"key":"k2","account":{"email":"Real@example.test","company":5}})"));
  home().accountSignIn("typed@example.test", "pw");
  EXPECT_EQ(home().frame().prefs.Account, (viewerapp::vyrAccount{"Real@example.test", "k2", ""}));
  EXPECT_EQ(viewerapp::accountLine(home().frame().prefs.Account), "");
}

TEST_F(PortalHome, EveryFailedSignInEndsInItsMessageAndLeavesTheViewerSignedOut) {
  const std::string unreachable = "Could not reach " + portal_.host() + ".";
  struct tc {
    const char* name;
    std::optional<Answer> a;
    std::string want;
  } cases[] = {
      {"a wrong password", std::nullopt, "Wrong e-mail or password."},
      {"401 whatever the body says", answer(401, R"({"ok":true,"key":"k"})"), "Wrong e-mail or password."},
      {"429", answer(429, R"({"ok":false})"), "Too many attempts — wait fifteen minutes."},
      {"500", answer(500, R"({"ok":true,"key":"k"})"), "The account service is not available right now."},
      {"200 with ok false", answer(200, R"({"ok":false,"key":"k"})"), "The account service is not available right now."},
      {"200 with ok a text", answer(200, R"({"ok":"true","key":"k"})"), "The account service is not available right now."},
      {"200 with ok missing", answer(200, R"({"key":"k"})"), "The account service is not available right now."},
      {"200 with no key", answer(200, R"({"ok":true})"), "The account service is not available right now."},
      {"200 and a non-object", answer(200, R"([{"ok":true,"key":"k"}])"), "The account service is not available right now."},
      {"200 and an oversized object", answer(200, objectOfSize(70000)), "The account service is not available right now."},
      {"a redirect", redirectTo("https://elsewhere.test/"), "The account service is not available right now."},
      {"a silent portal", silence(), unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the silent portal is ended by the limit, so only it gets a short
    // one. The TLS exchange alone took more than 1.5 s on a loaded machine:
    // a call cut off before its request was read also left that case's
    // answer queued, and every later case got the answer of the one before.
    usePortal(portal_.host(), c.a && c.a->silent ? base::Duration(1500ms) : viewerapp::kPortalLimit);
    if (c.a) portal_.script("login", *c.a);
    home().accountSignIn("ann@example.test", c.a ? "s3cret pass" : "wrong");
    auto f = home().frame();
    EXPECT_EQ(f.acctErr, c.want);
    EXPECT_FALSE(f.acctBusy);
    EXPECT_EQ(f.prefs.Account, viewerapp::vyrAccount{});
    EXPECT_EQ(relay::Account(), "");
  }
  // Nothing reachable at all.
  portal_.stop();
  home().accountSignIn("ann@example.test", "s3cret pass");
  EXPECT_EQ(home().frame().acctErr, unreachable);
  EXPECT_FALSE(std::filesystem::exists(desk()));
}

TEST_F(PortalHome, OneSignInAtATimeAndTheHomeStaysReadableMeanwhile) {
  portal_.script("login", silence());
  std::thread first([&] { home().accountSignIn("ann@example.test", "s3cret pass"); });
  ASSERT_TRUE(eventually([&] { return !portal_.requestsOf("login").empty(); }));
  // The frame's read lock is free while the call waits on the network.
  EXPECT_TRUE(home().frame().acctBusy);
  home().accountSignIn("ann@example.test", "s3cret pass");  // returns at once, sends nothing
  EXPECT_EQ(portal_.requestsOf("login").size(), 1u);
  portal_.stop();  // the held call ends
  first.join();
  EXPECT_FALSE(home().frame().acctBusy);
  EXPECT_EQ(home().frame().acctErr, "Could not reach " + portal_.host() + ".");
}

TEST_F(PortalHome, SignOutForgetsTheKeyAtOnceAndTellsThePortalAfterwards) {
  signInAnn();
  const std::string key = home().frame().prefs.Account.Key;
  home().accountSignOut();
  auto f = home().frame();
  EXPECT_EQ(f.prefs.Account, viewerapp::vyrAccount{});
  EXPECT_EQ(relay::Account(), "");
  EXPECT_EQ(saved().Account, viewerapp::vyrAccount{});
  auto out = portal_.requestsOf("logout");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].body, (Json{{"action", "logout"}, {"key", key}}));
  EXPECT_TRUE(portal_.liveKeys().empty());
}

TEST_F(PortalHome, SignOutWithThePortalGoneStillSignsOutAndShowsNothing) {
  signInAnn();
  portal_.stop();
  home().accountSignOut();
  auto f = home().frame();
  EXPECT_TRUE(f.prefs.Account.Key.empty());
  EXPECT_EQ(f.acctErr, "");
  EXPECT_EQ(relay::Account(), "");
  EXPECT_TRUE(saved().Account.Key.empty());
}

TEST_F(PortalHome, TheCheckOfAStoredKeyRefreshesSignsOutOnRevocationOrChangesNothing) {
  signInAnn();
  const viewerapp::vyrAccount signedIn = home().frame().prefs.Account;
  struct tc {
    const char* name;
    std::optional<Answer> a;
    bool stays;
  } cases[] = {
      {"a 500", answer(500, "{}"), true},
      {"200 with ok false", answer(200, R"({"ok":false})"), true},
      {"a silent portal", silence(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the silent portal is ended by the limit, so only it gets a short
    // one. The TLS exchange alone took more than 1.5 s on a loaded machine:
    // a call cut off before its request was read also left that case's
    // answer queued, and every later case got the answer of the one before.
    usePortal(portal_.host(), c.a && c.a->silent ? base::Duration(1500ms) : viewerapp::kPortalLimit);
    portal_.script("whoami", *c.a);
    home().accountRefresh();
    EXPECT_EQ(home().frame().prefs.Account, signedIn);
    EXPECT_EQ(home().frame().acctErr, "");
  }
  // A good answer takes the company, and the stored e-mail stays.
  portal_.script("whoami", answer(200, R"({"ok":true,"account":{"company":"New Co","email":"other@x.test"}})"));
  home().accountRefresh();
  EXPECT_EQ(home().frame().prefs.Account,
            (viewerapp::vyrAccount{signedIn.Email, signedIn.Key, "New Co"}));
  EXPECT_EQ(saved().Account.Company, "New Co");
  // Revoked in the portal: signed out here with the message.
  portal_.revokeKeys("ann@example.test");
  home().accountRefresh();
  auto f = home().frame();
  EXPECT_EQ(f.prefs.Account, viewerapp::vyrAccount{});
  EXPECT_EQ(f.acctErr, "Signed out — this viewer's key was revoked in the portal.");
  EXPECT_EQ(relay::Account(), "");
  EXPECT_EQ(saved().Account, viewerapp::vyrAccount{});
}

TEST_F(PortalHome, AStoredKeyIsUsedAtStartAndCheckedInTheBackground) {
  viewerapp::vyrHomePrefs p;
  p.Account = {"ann@example.test", "stale-key", "Old Co"};
  ASSERT_TRUE(viewerapp::saveVYRHomePrefs(p));
  std::string handed = "unset";
  viewerapp::homeDeps d;
  d.clock = &clk_;
  d.setAccount = [&](const std::string& k) { handed = k; };
  auto st = viewerapp::newVYRHomeState([] {}, d);
  ASSERT_TRUE(st->waitTasks(20s));
  // The portal does not know the key: the check signs the viewer out.
  EXPECT_EQ(handed, "");
  EXPECT_EQ(st->frame().acctErr, "Signed out — this viewer's key was revoked in the portal.");
  auto who = portal_.requestsOf("whoami");
  ASSERT_EQ(who.size(), 1u);
  EXPECT_EQ(who[0].body, (Json{{"action", "whoami"}, {"key", "stale-key"}}));
}

}  // namespace
