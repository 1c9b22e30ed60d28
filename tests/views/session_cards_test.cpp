// The connect form, the connecting and PIN cards, the key and nickname
// dialogs, chat and the tunnel section of a tab: their rules as tables
// (which key a target uses and whether a save reconnects, the local port as
// typed, the full-screen chat panel's width, the route form's shape, the
// save icon's readiness, the nickname's address line), and the views in
// headless frames over a real session model and the host double (their
// texts and colours, what each click does, what reaches the host).
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>

#include "net/tcp.hpp"
#include "relay/relay.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "tests/views/fixture.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/nicks.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/common/placement.hpp"
#include "viewerapp/views/common/nick.hpp"
#include "testkit/host/tunnel_host.hpp"
#include "testkit/sockets/owner_table.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

std::optional<gui::Color> inkOf(const Tab& t, std::string_view part) {
  for (const auto& r : t.fr.inspect())
    if (r.kind == gui::DrawKind::Text && r.text.find(part) != std::string::npos) return r.color;
  return std::nullopt;
}
bool sameRGB(std::optional<gui::Color> a, gui::Color b) { return a && a->r == b.r && a->g == b.g && a->b == b.b; }

void shot(const Tab& t, const std::string& name) {
  auto px = t.fr.render(theme::viewerPalette().bg);
  ASSERT_TRUE(px);
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/cards-" + name + ".png"));
}

// Pixels of the frame near a colour.
int pixelsNear(const Tab& t, gui::Color c, int tol = 12) {
  auto px = t.fr.render(theme::viewerPalette().bg);
  int n = 0;
  for (int y = 0; y < px->height(); ++y)
    for (int x = 0; x < px->width(); ++x) {
      const gui::Color v = px->at(x, y);
      if (std::abs(v.r - c.r) + std::abs(v.g - c.g) + std::abs(v.b - c.b) <= tol) ++n;
    }
  return n;
}

wire::Msg chatFrom(std::string name, std::string text, std::int64_t ts, bool fromHost) {
  wire::Msg m;
  m.Kind = "chat";
  m.Name = std::move(name);
  m.Text = std::move(text);
  m.Ts = ts;
  m.FromHost = fromHost;
  return m;
}

}  // namespace

class SessionCardsTest : public ViewTest {};

// ---- Rules.

TEST(SessionCardRules, LocalPortAsTyped) {
  const struct {
    const char* text;
    std::optional<long long> port;
  } cases[] = {
      {"13389", 13389}, {" 80 ", 80},       {"+443", 443},  {"-5", -5},         {"0", 0},
      {"70000", 70000}, {"", std::nullopt}, {"  ", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"+-5", std::nullopt}, {"12a", std::nullopt}, {"0x50", std::nullopt}, {"8 0", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"٣٣", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLocalPort(c.text), c.port) << "'" << c.text << "'";
}

TEST(SessionCardRules, FullScreenChatWidth) {
  for (float scale : {1.0f, 2.0f}) {
    const gui::Metric m{scale, scale};
    const struct {
      int windowDp, columnDp;
    } cases[] = {{1000, 380}, {700, 320}, {1400, 470}, {300, 300}, {842, 320}, {1237, 470}, {0, 0}};
    for (const auto& c : cases)
      EXPECT_EQ(fsChatWidth(m.dp(float(c.windowDp)), m), m.dp(float(c.columnDp)))
          << c.windowDp << " dp at " << scale;
  }
}

TEST(SessionCardRules, RouteFormStacksBelowItsWidth) {
  const gui::Metric m{1, 1};
  EXPECT_TRUE(tunnelFormStacked(689, m));
  EXPECT_FALSE(tunnelFormStacked(690, m));
  const gui::Metric big{1.5f, 1.5f};
  EXPECT_TRUE(tunnelFormStacked(big.dp(690) - 1, big));
  EXPECT_FALSE(tunnelFormStacked(big.dp(690), big));
}

TEST(SessionCardRules, NicknameAddressLine) {
  const struct {
    const char* host;
    const char* id;
    const char* line;
  } cases[] = {
      {"10.0.0.5", "", "10.0.0.5"},
      {"10.0.0.5", "1234567890", "10.0.0.5 · 1234567890"},
      {"1234567890", "1234567890", "1234567890"},
      {"123 456 7890", "1234567890", "123 456 7890"},  // one ID, however it was typed
      {"Office-PC", "office-pc", "Office-PC"},
  };
  for (const auto& c : cases) EXPECT_EQ(nickAddress(c.host, c.id), c.line) << c.host << " / " << c.id;
  EXPECT_EQ(nickPrivacyLine(false), "Only you see it — it is kept in this viewer, not on the machine.");
  EXPECT_NE(nickPrivacyLine(true).find("with your VYR account"), std::string::npos);
  // Both forms of the line are in every language.
  for (const auto& lang : uitext::Langs()) {
    if (lang.Code == "en") continue;
    uitext::Set(lang.Code);
    for (bool account : {false, true}) {
      const std::string line = nickPrivacyLine(account);
      EXPECT_NE(uitext::T(line), line) << lang.Code << " " << account;
    }
  }
  uitext::Set("en");
}

TEST_F(SessionCardsTest, KeyOriginSaveReadinessAndTheReconnectDecision) {
  const std::string builtin(builtinE2EKey());
  // Nothing stored: every target uses the built-in key.
  EXPECT_EQ(keyOriginLine(""), (keyOrigin{"Using the built-in default key", true}));
  EXPECT_EQ(keyOriginLine("10.0.0.5"), (keyOrigin{"Using the built-in default key", true}));
  EXPECT_FALSE(keySaveReady("", ""));
  EXPECT_FALSE(keySaveReady("", builtin));
  EXPECT_TRUE(keySaveReady("", "OTHER"));
  // A default key of one's own, and a host with its own key.
  ASSERT_TRUE(saveE2EKeyForHost("", "MY-DEFAULT").written);
  ASSERT_TRUE(saveE2EKeyForHost("Office-PC", "OFFICE-KEY").written);
  const struct {
    const char* target;
    keyOrigin origin;
    const char* key;  // the key the save icon compares with
  } cases[] = {
      {"", {"Using your private default key", false}, "MY-DEFAULT"},
      {"10.0.0.5", {"Using your private default key", false}, "MY-DEFAULT"},
      {"Office-PC", {"Unique key saved for this host", false}, "OFFICE-KEY"},
      {"office-pc:9150", {"Unique key saved for this host", false}, "OFFICE-KEY"},  // letter case aside
      {"ws://OFFICE-PC:9150", {"Unique key saved for this host", false}, "OFFICE-KEY"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyOriginLine(c.target), c.origin) << c.target;
    EXPECT_FALSE(keySaveReady(c.target, c.key)) << c.target;
    EXPECT_TRUE(keySaveReady(c.target, "NEW")) << c.target;
  }
  // Saving under another spelling replaces the one key of the host.
  ASSERT_TRUE(saveE2EKeyForHost("office-pc", "NEWER").written);
  EXPECT_EQ(e2eKeys()->keys, (e2eKeyMap{{"office-pc", "NEWER"}}));
  EXPECT_EQ(e2eKeyForHost("Office-PC"), "NEWER");

  const struct {
    bool live;
    const char* target;
    const char* sessionHost;
    bool ownKey;
    bool reconnect;
  } saves[] = {
      {true, "10.0.0.5", "10.0.0.5", false, true},
      {true, "10.0.0.5:9200", "10.0.0.5", false, true},
      {true, "ws://10.0.0.5:9150", "10.0.0.5", false, true},
      {true, "Office-PC", "office-pc", true, true},  // one host in any letter case
      {true, "123 456 7890", "1234567890", false, true},
      {true, "10.0.0.6", "10.0.0.5", false, false},
      {true, "", "10.0.0.5", false, true},   // the default key is this session's key
      {true, "  ", "10.0.0.5", false, true},
      {true, "", "10.0.0.5", true, false},   // the host's own key keeps protecting it
      {false, "10.0.0.5", "10.0.0.5", false, false},
      {false, "", "10.0.0.5", false, false},
  };
  for (const auto& c : saves)
    EXPECT_EQ(keySaveReconnects(c.live, c.target, c.sessionHost, c.ownKey), c.reconnect)
        << c.live << " '" << c.target << "' on " << c.sessionHost << (c.ownKey ? " (own key)" : "");
}

TEST_F(SessionCardsTest, KeyFieldFillingRules) {
  ASSERT_TRUE(saveE2EKeyForHost("", "DEFAULT-KEY").written);
  ASSERT_TRUE(saveE2EKeyForHost("10.1.1.1", "KEY-ONE").written);
  ASSERT_TRUE(saveE2EKeyForHost("1234567890", "KEY-ID").written);
  ASSERT_TRUE(saveE2EKeyForHost("Srv.Example", "KEY-SRV").written);
  // A new tab fills the field on its first frame from its own target.
  {
    Tab t(makeApp("10.1.1.1", 9150));
    t.frame();
    EXPECT_EQ(t.u->e2eKeyEd.text(), "KEY-ONE");
  }
  Tab t(makeApp("", 0));
  {
    std::lock_guard lk(t.app->mu);
    t.app->prefs.E2EPin = "DEFAULT-KEY";
  }
  const struct {
    const char* target;
    const char* typedBefore;  // typed into the key field before the target changes
    const char* key;
  } cases[] = {
      {"", "", "DEFAULT-KEY"},
      {"10.1.1.2", "", ""},  // no key of its own: the hint shows the built-in one
      {"10.1.1.1:7000", "typed", "KEY-ONE"},
      {"123 456 7890", "typed", "KEY-ID"},
      {"srv.example", "", "KEY-SRV"},
      {"", "typed", "DEFAULT-KEY"},
  };
  for (const auto& c : cases) {
    t.u->e2eKeyEd.setText(c.typedBefore);
    t.u->hostEd.setText(c.target);
    t.frame();
    EXPECT_EQ(t.u->e2eKeyEd.text(), c.key) << "'" << c.target << "'";
  }
  // Typing survives while the target stays.
  t.u->e2eKeyEd.setText("typed");
  t.frames(2);
  EXPECT_EQ(t.u->e2eKeyEd.text(), "typed");
}

// ---- The connect form and the connecting card.

TEST_F(SessionCardsTest, ConnectFormTextsErrorAndSaveIcon) {
  auto t = idleTab();
  t->frame();
  for (const char* s : {"SECURE REMOTE VIEWER", "Connect to a remote device", "The session opens here and stays inside VYR.",
                        "REMOTE ID OR LAN ADDRESS", "E2E KEY", "Test connection", "Connect securely"})
    EXPECT_TRUE(shows(*t, s)) << s;
  EXPECT_TRUE(t->drawn(&t->u->e2eKeySaveBtn));
  EXPECT_TRUE(t->drawn(&t->u->eyeBtn));
  // An error text shows in the error card above the fields.
  {
    std::lock_guard lk(t->app->mu);
    t->app->state = stError;
    t->app->errMsg = "wrong end-to-end key";
  }
  t->frame();
  EXPECT_TRUE(shows(*t, "wrong end-to-end key"));
  EXPECT_TRUE(t->drawn(&t->u->logBtn2));
  // Cancelled: state 0 without a text, no card.
  {
    std::lock_guard lk(t->app->mu);
    t->app->state = stNotConnected;
    t->app->errMsg.clear();
  }
  t->frame();
  EXPECT_FALSE(t->drawn(&t->u->logBtn2));
  // The fields stand side by side on a wide card and are stacked on a narrow one.
  auto fieldsSideBySide = [&](Tab& tab) {
    tab.frame();
    auto a = tab.fr.rectOf(static_cast<gui::Editor*>(&tab.u->hostEd));
    auto b = tab.fr.rectOf(static_cast<gui::Editor*>(&tab.u->e2eKeyEd));
    EXPECT_TRUE(a && b);
    return a && b && std::abs(a->min.y - b->min.y) < 2 && b->min.x > a->max.x;
  };
  EXPECT_TRUE(fieldsSideBySide(*t));
  Tab narrow(hostApp(true), {420, 860});
  EXPECT_FALSE(fieldsSideBySide(narrow));
  shot(*t, "connect-form");
}

TEST_F(SessionCardsTest, ConnectingCardFollowsThePhase) {
  auto t = idleTab();
  {
    std::lock_guard lk(t->app->mu);
    t->app->state = stWaiting;
    t->app->connPhase = 2;
    t->app->host = "192.168.7.7";
  }
  t->frame();
  for (const char* s : {"Connecting securely…", "waiting for the user to accept…", "Path found · local network",
                        "Key exchange", "Receiving screen", "Cancel"})
    EXPECT_TRUE(shows(*t, s)) << s;
  {
    std::lock_guard lk(t->app->mu);
    t->app->state = stConnecting;
    t->app->connPhase = 0;
    t->app->host = "vyr.example";
  }
  t->frame();
  EXPECT_TRUE(shows(*t, "Looking for a path…"));
  EXPECT_FALSE(shows(*t, "local network"));
  shot(*t, "connecting");
  // Cancel without a client (a host that never answers the dial) returns
  // to the form without an error.
  {
    std::lock_guard lk(t->app->mu);
    t->app->state = stNotConnected;
    t->app->connPhase = 0;
    t->app->host = host.ip();
  }
  host.silentStreams();
  t->app->background([](App& a) { a.connect(); });
  ASSERT_TRUE(eventually([&] { return t->app->connectingNow(); }));
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return shows(*t, "Connecting securely…");
  }));
  ASSERT_TRUE(t->click(&t->u->disconnectBtn));
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return shows(*t, "Connect securely") && !t->drawn(&t->u->logBtn2);
  }));
  host.acceptStreams();
}

// ---- The PIN card.

TEST_F(SessionCardsTest, PinCardAsksAndShowsTheHostsAnswer) {
  testkit::SessionScript s = host.script();
  s.consent = "pin";
  host.setScript(s);
  auto t = idleTab();
  t->app->connect();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->needPin;
  }));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  t->frame();
  for (const char* s : {"PROTECTED DEVICE", "Enter the unattended-access PIN",
                        "The PIN is sent only through the encrypted session.", "Unlock session", "•••"})
    EXPECT_TRUE(shows(*t, s)) << s;
  // Masked like the key.
  EXPECT_EQ(t->u->pinEd.mask, vyrkit::kSecretMask);
  // The host says the PIN is wrong: the card stays and says so, in the danger colour.
  wire::Msg bad;
  bad.Kind = "consent";
  bad.State = "pin-bad";
  ASSERT_TRUE(hs->sendCtrl(bad));
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return shows(*t, "Wrong PIN — try again.");
  }));
  EXPECT_TRUE(sameRGB(inkOf(*t, "Wrong PIN"), theme::viewerPalette().danger));
  shot(*t, "pin-wrong");
  // Typed and sent with Enter; the error goes with the submission.
  t->type(t->u->pinEd, "43219876");
  t->fr.key(gui::Key::Return);
  t->frame();
  ASSERT_TRUE(eventually([&] { return !seen(hs, "pin").empty(); }));
  EXPECT_EQ(seen(hs, "pin").back().Text, "43219876");
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return !shows(*t, "Wrong PIN");
  }));
  // Accepted: the workspace.
  wire::Msg ok;
  ok.Kind = "consent";
  ok.State = "accepted";
  ASSERT_TRUE(hs->sendCtrl(ok));
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return !t->u->pinPending && !t->drawn(&t->u->pinBtn);
  }));
  // No PIN in the log.
  for (const auto& l : t->app->logSnapshot()) EXPECT_EQ(l.find("43219876"), std::string::npos) << l;
}

// ---- The key and nickname dialogs.

TEST_F(SessionCardsTest, KeyDialogShowsTheOriginAndSavesWithoutDroppingAnotherHostsSession) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ASSERT_TRUE(t->click(&t->u->keyBtn));
  ASSERT_TRUE(t->u->pendKey);
  t->frame();
  EXPECT_TRUE(shows(*t, "Encryption key"));
  EXPECT_TRUE(shows(*t, "Using the built-in default key"));
  EXPECT_TRUE(sameRGB(inkOf(*t, "Using the built-in default key"), theme::viewerPalette().danger));
  shot(*t, "key-dialog");
  // The host gets its own key (the host double's: the reconnect succeeds).
  const std::string key(builtinE2EKey());
  t->u->e2eKeyEd.setText(key);
  const std::size_t sessions = host.sessions().size();
  ASSERT_TRUE(t->click(&t->u->e2eKeySaveBtn));
  EXPECT_TRUE(modeltest::logHas(*t->app, "reconnecting to apply the new key…"));
  ASSERT_TRUE(eventually([&] { return host.sessions().size() == sessions + 1; }));
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected && modeltest::hasClient(*t->app); }));
  // A default key saved now leaves this session alone: its host has a key of its own.
  t->frame();
  t->u->pendKey = true;
  t->u->hostEd.setText("");
  t->frame();
  t->u->e2eKeyEd.setText("A-NEW-DEFAULT");
  const std::size_t before = host.sessions().size();
  ASSERT_TRUE(t->click(&t->u->e2eKeySaveBtn));
  EXPECT_TRUE(modeltest::logHas(*t->app, "default encryption key updated — applies to hosts without their own key"));
  EXPECT_TRUE(shows(*t, "Using your private default key"));
  t->frames(3);
  EXPECT_EQ(host.sessions().size(), before);
  EXPECT_TRUE(modeltest::hasClient(*t->app));
  EXPECT_TRUE(t->u->pendKey);  // Save alone never closes it
  for (const auto& l : t->app->logSnapshot()) EXPECT_EQ(l.find("A-NEW-DEFAULT"), std::string::npos) << l;
  ASSERT_TRUE(t->click(&t->u->keyCloseBtn));
  EXPECT_FALSE(t->u->pendKey);
}

TEST_F(SessionCardsTest, NicknameDialogSavesRemovesAndSaysWhereItIsKept) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  {
    std::lock_guard lk(t->app->mu);
    t->app->remoteID = "1234567890";
    t->app->remoteName = "DESK-7";
  }
  ASSERT_TRUE(t->click(&t->u->nickBtn));
  ASSERT_TRUE(t->u->pendNick);
  t->frame();
  EXPECT_TRUE(shows(*t, "Nickname for this computer"));
  EXPECT_TRUE(shows(*t, "Host name: DESK-7"));
  EXPECT_TRUE(shows(*t, nickAddress(t->app->host, "1234567890")));
  EXPECT_TRUE(shows(*t, "kept in this viewer, not on the machine"));
  EXPECT_FALSE(t->drawn(&t->u->nickRemoveBtn));  // no nickname yet
  // Enter saves and closes; stored under the host and the ID.
  t->type(t->u->nickEd, "  Front desk ");
  t->fr.key(gui::Key::Return);
  t->frame();
  EXPECT_FALSE(t->u->pendNick);
  EXPECT_EQ(nickFor(t->app->host), "Front desk");
  EXPECT_EQ(nickFor("123 456 7890"), "Front desk");
  // Signed in: the line says the account keeps it too.
  relay::SetAccount("acct-test");
  ASSERT_TRUE(t->click(&t->u->nickBtn));
  EXPECT_EQ(t->u->nickEd.text(), "Front desk");
  t->frame();
  EXPECT_TRUE(shows(*t, "with your VYR account"));
  EXPECT_TRUE(t->drawn(&t->u->nickRemoveBtn));
  shot(*t, "nick-dialog");
  relay::SetAccount("");
  // Spaces only remove it.
  t->u->nickEd.setText("   ");
  ASSERT_TRUE(t->click(&t->u->nickSaveBtn));
  EXPECT_FALSE(t->u->pendNick);
  EXPECT_EQ(nickFor(t->app->host), "");
  // Remove nickname, and Close that keeps it.
  setNick("Back office", nickTargets(*t->app));
  ASSERT_TRUE(t->click(&t->u->nickBtn));
  t->u->nickEd.setText("changed");
  ASSERT_TRUE(t->click(&t->u->nickCloseBtn));
  EXPECT_EQ(nickFor(t->app->host), "Back office");
  ASSERT_TRUE(t->click(&t->u->nickBtn));
  ASSERT_TRUE(t->click(&t->u->nickRemoveBtn));
  EXPECT_FALSE(t->u->pendNick);
  EXPECT_EQ(nickFor("1234567890"), "");
}

// ---- Chat.

TEST_F(SessionCardsTest, ChatRowsAreMarkedByFlagAndTheFrameSharesTheLines) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  std::string me;
  {
    std::lock_guard lk(t->app->mu);
    me = t->app->chatName;
  }
  // The host's line under this viewer's name is the host's; a foreign name
  // with control characters is drawn display-safe; no time, no time shown.
  ASSERT_TRUE(hs->sendCtrl(chatFrom(me, "from the desk", 0, true)));
  ASSERT_TRUE(hs->sendCtrl(chatFrom("Eve\u202e", "hi\x01there", 1700000000, false)));
  ASSERT_TRUE(eventually([&] { return t->app->chat.size() == 2; }));
  ASSERT_TRUE(t->click(&t->u->chatTabBtn));
  EXPECT_TRUE(shows(*t, me + " (host)"));
  EXPECT_FALSE(shows(*t, me + " (you)"));
  EXPECT_TRUE(sameRGB(inkOf(*t, me + " (host)"), theme::viewerPalette().ok));
  EXPECT_TRUE(shows(*t, chatTime(1700000000)));
  EXPECT_EQ(allText(*t).find("\u202e"), std::string::npos);
  EXPECT_EQ(allText(*t).find('\x01'), std::string::npos);
  // A message goes to the host and is listed when it comes back: the user's own.
  t->type(t->u->chatEd, "  hello desk ");
  t->fr.key(gui::Key::Return);
  t->frame();
  EXPECT_EQ(t->u->chatEd.text(), "");
  ASSERT_TRUE(eventually([&] { return t->app->chat.size() == 3; }));
  EXPECT_TRUE(t->app->chat.back().self);
  EXPECT_EQ(t->app->chat.back().text, "hello desk");
  t->frame();
  EXPECT_TRUE(shows(*t, me + " (you)"));
  EXPECT_TRUE(sameRGB(inkOf(*t, me + " (you)"), theme::viewerPalette().accent));
  // The frame's lines are the session's own list, shared.
  frameSnap f = steps::snapshot(*t->u, *t->app);
  {
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(f.chat.get(), t->app->chat.shared().get());
  }
  // A later line makes a new list; the frame's copy stays as it was.
  ASSERT_TRUE(hs->sendCtrl(chatFrom("Desk", "one more", 0, true)));
  ASSERT_TRUE(eventually([&] { return t->app->chat.size() == 4; }));
  EXPECT_EQ(f.chat->size(), 3u);
  shot(*t, "chat");
}

TEST_F(SessionCardsTest, ALongChatLineIsDrawnWholeAndWrapped) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  // Some 1,800 characters of words, far past one line and past 256.
  std::string text;
  for (int i = 1; i <= 300; ++i) text += fmt::format("w{:04} ", i);
  text += "the-end";
  ASSERT_TRUE(hs->sendCtrl(chatFrom("Desk", text, 0, true)));
  ASSERT_TRUE(eventually([&] { return t->app->chat.size() == 1; }));
  ASSERT_TRUE(t->click(&t->u->chatTabBtn));
  std::string drawn;
  int lines = 0;
  for (const auto& x : t->fr.texts())
    if (x.starts_with("w0")) {
      drawn += x + " ";
      ++lines;
    }
  EXPECT_GT(lines, 1) << "not wrapped";
  for (int i : {1, 42, 256, 300}) EXPECT_NE(drawn.find(fmt::format("w{:04}", i)), std::string::npos) << i;
  EXPECT_TRUE(shows(*t, "the-end"));
}

TEST_F(SessionCardsTest, AMessageTypedWithoutAConnectionStaysForTheNextSession) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secChat;
  t->frame();
  // The client goes between the frame's look at the session and the send.
  t->app->disconnect();
  t->u->chatEd.setText("still here");
  t->u->chatSendBtn.click();
  t->frame();
  EXPECT_EQ(t->u->chatEd.text(), "still here");
  EXPECT_TRUE(seen(hs, "chat").empty());
  // Back on the same host, the composer holds it, and Send sends it.
  t->app->connect();
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected; }));
  auto again = host.nextSession(kPatience);
  ASSERT_TRUE(again);
  t->frame();
  EXPECT_EQ(t->u->chatEd.text(), "still here");
  ASSERT_TRUE(t->click(&t->u->chatSendBtn));
  ASSERT_TRUE(eventually([&] { return !seen(again, "chat").empty(); }));
  auto sent = seen(again, "chat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Text, "still here");
}

TEST_F(SessionCardsTest, FullScreenChatPanelTakesTheInputOverThePicture) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs, true, {1000, 700});
  t->u->isFullscreen = true;
  t->u->fsChatBtn.click();
  t->frame();
  ASSERT_TRUE(t->u->fsChatOpen);
  t->frame();
  auto r = t->fr.rectOf(t->u->fsChatTag.get());
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->max.x - r->min.x, 380 - 24, 1.0);
  EXPECT_NEAR(r->max.x, 1000 - 12, 1.0);
  EXPECT_TRUE(t->drawn(&t->u->chatSendBtn));
  EXPECT_TRUE(pixelsNear(*t, gui::Color{18, 20, 27, 255}, 6) > 1000);
  // Close, and leaving full screen, close it.
  ASSERT_TRUE(t->click(&t->u->fsChatCloseBtn));
  EXPECT_FALSE(t->u->fsChatOpen);
  t->u->fsChatBtn.click();
  t->frame();
  EXPECT_TRUE(t->u->fsChatOpen);
  t->u->isFullscreen = false;
  t->frame();
  EXPECT_FALSE(t->u->fsChatOpen);
}

// ---- The tunnel section.

// In the narrow column beside the picture, where the form stacks, the
// local-port field keeps the room its hint needs, in every language; in
// the wide form the fields keep their shares of one to two.
TEST_F(SessionCardsTest, TheRouteFormNeverCutsThePortHint) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  auto hintBox = [&](std::string_view hint) -> std::optional<gui::DrawRecord> {
    for (const auto& r : t->fr.inspect())
      if (r.kind == gui::DrawKind::Text && r.text == hint) return r;
    return std::nullopt;
  };
  for (const auto& lang : uitext::Langs()) {
    uitext::Set(lang.Code);
    SCOPED_TRACE(std::string(lang.Code));
    for (int dock : {dockSide, dockBar}) {
      t->u->menuDocks[secTunnel] = dock;
      t->frames(2);
      const auto r = hintBox(uitext::T("Local port"));
      ASSERT_TRUE(r) << dock;
      if (r->clipped) {
        EXPECT_GE(r->clip.max.x + 0.5f, r->bounds.max.x) << dock << ": the hint is cut";
        EXPECT_LE(r->clip.min.x - 0.5f, r->bounds.min.x) << dock;
      }
      const auto target = hintBox("127.0.0.1:3389");
      ASSERT_TRUE(target);
      if (dock == dockBar) {
        // Wide: the target field is about twice the port field.
        const float portW = r->clip.max.x - r->clip.min.x, targetW = target->clip.max.x - target->clip.min.x;
        EXPECT_NEAR(targetW / portW, 2.2f, 0.3f) << portW << " " << targetW;
      }
    }
  }
  uitext::Set("en");
  t->u->menuDocks[secTunnel] = dockSide;
  t->frames(2);
  shot(*t, "tunnel-narrow");
}


TEST_F(SessionCardsTest, TunnelSectionEmptyStateRoutesAndTheirCount) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  t->frame();
  for (const char* s : {"OPEN A PRIVATE ROUTE", "Reach a service through the remote device", "No private routes open",
                        "Open route"})
    EXPECT_TRUE(shows(*t, s)) << s;
  std::vector<int> ports;
  for (int i = 0; i < 2; ++i) {
    auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
    ASSERT_TRUE(ln);
    ports.push_back((*ln)->addr().port);
    (void)(*ln)->close();
  }
  for (int p : ports) {
    t->u->tunLocalEd.setText(std::to_string(p));
    t->u->tunTargetEd.setText("10.9.9.9:3389");
    ASSERT_TRUE(t->click(&t->u->tunAddBtn));
    EXPECT_EQ(t->u->tunErr, "");
    EXPECT_EQ(t->u->tunLocalEd.text(), std::to_string(p));
  }
  t->frame();
  EXPECT_TRUE(shows(*t, "ACTIVE ROUTES"));
  EXPECT_TRUE(shows(*t, "2 OPEN"));
  EXPECT_TRUE(shows(*t, fmt::format("localhost:{}", ports[0])));
  EXPECT_TRUE(shows(*t, "→  10.9.9.9:3389"));
  // A port this session already routes.
  t->u->tunTargetEd.setText("3389");
  ASSERT_TRUE(t->click(&t->u->tunAddBtn));
  EXPECT_EQ(t->u->tunErr, fmt::format("Local port {} is already used by a tunnel.", ports[1]));
  EXPECT_TRUE(sameRGB(inkOf(*t, "already used by a tunnel"), theme::viewerPalette().danger));
  EXPECT_EQ(t->u->tunTargetEd.text(), "3389");
  shot(*t, "tunnel");
  for (int p : ports) t->app->removeTunnel(p);
}

// A route whose listener stopped shows it: the reason in the danger colour,
// and its dot too.
TEST_F(SessionCardsTest, ARouteThatStoppedListeningSaysWhy) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
  ASSERT_TRUE(ln);
  const int port = (*ln)->addr().port;
  (void)(*ln)->close();
  ASSERT_TRUE(t->app->addTunnel(port, "10.9.9.9:3389"));
  t->frame();
  EXPECT_FALSE(shows(*t, "failed"));
  const gui::Color danger = theme::viewerPalette().danger;
  const int dangerBefore = pixelsNear(*t, danger);
  net::TcpListenerPtr listener;
  {
    std::lock_guard lk(t->app->tun.tunMu);
    listener = t->app->tun.tunnels[0]->ln;
  }
  {
    auto u = listener->socket().use();
    ASSERT_EQ(::shutdown(u.fd(), SHUT_RDWR), 0);  // its accept() now fails for good
  }
  const std::string why = "failed: net: accept: invalid argument";
  ASSERT_TRUE(eventually([&] { return t->app->tunnelSnapshot()[0].status == why; }));
  t->frame();
  EXPECT_TRUE(shows(*t, why));
  EXPECT_TRUE(sameRGB(inkOf(*t, why), danger));
  EXPECT_GT(pixelsNear(*t, danger), dangerBefore + 20) << "the reason and the dot are drawn in the danger colour";
  EXPECT_TRUE(shows(*t, fmt::format("localhost:{}", port)));
  shot(*t, "tunnel-failed");
  t->app->removeTunnel(port);
}

namespace {

int closedPort() {
  auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
  EXPECT_TRUE(ln);
  const int p = (*ln)->addr().port;
  (void)(*ln)->close();
  return p;
}

}  // namespace

// The form says why a route was refused in the user's words and language,
// and a refusal stays only while it is true: "already used by a tunnel"
// goes once no route has that port.
TEST_F(SessionCardsTest, TheRouteFormSaysItsRefusalsInTheUsersWords) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  t->frame();
  // A port another program listens on, taken for real.
  auto other = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
  ASSERT_TRUE(other);
  const int taken = (*other)->addr().port;
  // What the system says to a normal user for a privileged port, and for
  // an address it cannot give, as it says them (errno, then its text).
  {
    std::lock_guard lk(t->app->tun.tunMu);
    t->app->tun.listen = [](const net::Addr& at) -> base::Result<net::TcpListenerPtr> {
      if (at.port == 80) return base::fail(base::errnoError("listen tcp " + at.toString(), EACCES));
      if (at.port == 81) return base::fail(base::errnoError("listen tcp " + at.toString(), EADDRNOTAVAIL));
      return net::listenTcp(at);
    };
  }
  struct Case {
    const char* lang;
    int port;
    std::string says;
  } cases[] = {
      {"en", 80, "Only an administrator may open local port 80 on this computer — pick a higher port, such as 13389."},
      {"sv", 80,
       "Bara en administratör får öppna den lokala porten 80 på den här datorn — välj en högre port, till exempel 13389."},
      {"en", taken,
       fmt::format("Local port {} is in use by another program on this computer — pick another port.", taken)},
      {"da", taken,
       fmt::format("Den lokale port {} bruges af et andet program på denne computer — vælg en anden port.", taken)},
      {"en", 81, "Local port 81 could not be opened: cannot assign requested address"},
      {"es", 0, "El puerto local debe estar entre 1 y 65535."},
      {"mk", -1, "Локалната порта мора да биде број (на пр. 13389)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.lang, c.port));
    uitext::Set(c.lang);
    t->u->tunLocalEd.setText(c.port < 0 ? "abc" : std::to_string(c.port));
    t->u->tunTargetEd.setText("3389");
    ASSERT_TRUE(t->click(&t->u->tunAddBtn));
    EXPECT_EQ(t->u->tunErr, c.says);
    EXPECT_TRUE(shows(*t, c.says)) << allText(*t);
    EXPECT_EQ(t->u->tunTargetEd.text(), "3389");
    for (const auto& s : t->fr.texts()) EXPECT_EQ(s.find("listen tcp"), std::string::npos) << s;
  }
  uitext::Set("en");
  shot(*t, "tunnel-refusal");
  // A port this session routes: said while the route is there, gone with
  // the last route on it.
  const int p = closedPort();
  t->u->tunLocalEd.setText(std::to_string(p));
  t->u->tunTargetEd.setText("3389");
  ASSERT_TRUE(t->click(&t->u->tunAddBtn));
  EXPECT_EQ(t->u->tunErr, "");
  t->u->tunTargetEd.setText("3390");
  ASSERT_TRUE(t->click(&t->u->tunAddBtn));
  const std::string routed = fmt::format("Local port {} is already used by a tunnel.", p);
  EXPECT_EQ(t->u->tunErr, routed);
  t->frames(2);
  EXPECT_TRUE(shows(*t, routed));
  ASSERT_TRUE(t->click(&t->u->tunCloseBtns[p]));
  ASSERT_TRUE(eventually([&] { return t->app->tunnelSnapshot().empty(); }));
  t->frames(2);
  EXPECT_FALSE(shows(*t, "already used by a tunnel")) << allText(*t);
  EXPECT_EQ(t->u->tunErr, "");
  (void)(*other)->close();
  std::lock_guard lk(t->app->tun.tunMu);
  t->app->tun.listen = nullptr;
}

// As a normal user the kernel itself refuses a privileged port, and the form
// says so in the same words.
TEST_F(SessionCardsTest, APrivilegedPortIsRefusedByTheKernelInTheUsersWords) {
  if (geteuid() == 0) GTEST_SKIP() << "root may open any port; the seam above stands in for the kernel's refusal";
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  t->frame();
  t->u->tunLocalEd.setText("80");
  t->u->tunTargetEd.setText("3389");
  ASSERT_TRUE(t->click(&t->u->tunAddBtn));
  EXPECT_EQ(t->u->tunErr,
            "Only an administrator may open local port 80 on this computer — pick a higher port, such as 13389.");
}

// A route's row says what became of its connections: the remote device
// could not open the target, or did not answer (the dot turns to the
// warning colour), and how many connections were refused here, for each
// reason apart; where whose they were cannot be checked on this system,
// that is said with its reason in the warning colour, its dot too (they
// may have been the user's own).
TEST_F(SessionCardsTest, ARouteRowSaysWhatBecameOfItsConnections) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  const int port = closedPort();
  ASSERT_TRUE(t->app->addTunnel(port, "127.0.0.1:7999"));
  t->frame();
  const auto& vp = theme::viewerPalette();
  const int warnBefore = pixelsNear(*t, vp.warn);
  const int okBefore = pixelsNear(*t, vp.ok);  // the listening route's dot among them
  struct Case {
    const char* what;
    int fromOthers, closedEarly, unchecked, uncheckedErr, tooMany, unopened;
    bool unanswered;
    std::vector<std::string> says, notSaid;
    bool warnDot;
    const char* refusedInk;  // the part of the muted line of refusals; nullptr: none
  } cases[] = {
      {"all well", 0, 0, 0, 0, 0, 0, false, {}, {"could not open", "did not answer", "refused"}, false, nullptr},
      {"the target could not be opened", 0, 0, 0, 0, 0, 2, false, {"The remote device could not open 127.0.0.1:7999."},
       {"did not answer"}, true, nullptr},
      {"no answer", 0, 0, 0, 0, 0, 1, true, {"The remote device did not answer when asked to open 127.0.0.1:7999."},
       {"could not open"}, true, nullptr},
      {"refused here, each reason apart", 70, 4, 0, 0, 0, 0, false,
       {"Connections refused: 70 from another user's program, 4 closed before they could be checked."},
       {"could not open", "cannot check"}, false, "Connections refused: 70"},
      {"too many open", 0, 0, 0, 0, 12, 0, false, {"Connections refused: 12 over the limit of 128 open at once."},
       {"could not open"}, false, "Connections refused: 12"},
      {"whose they are cannot be checked", 0, 0, 3, EPERM, 0, 0, false,
       {"Connections refused: 3 — VYR cannot check whose program they come from: this system does not let VYR ask "
        "whose a connection is (error EPERM: "},
       {"not from a program of yours", "from another user's program"}, true, nullptr},
      {"both", 3, 0, 0, 0, 0, 1, false,
       {"The remote device could not open 127.0.0.1:7999.", "Connections refused: 3 from another user's program."},
       {}, true, "Connections refused: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lk(t->app->tun.tunMu);
      auto& r = *t->app->tun.tunnels[0];
      r.fromOthers = c.fromOthers;
      r.closedEarly = c.closedEarly;
      r.unchecked = c.unchecked;
      r.uncheckedErr = c.uncheckedErr;
      r.tooMany = c.tooMany;
      r.unopened = c.unopened;
      r.unanswered = c.unanswered;
    }
    t->frames(2);
    // Long notes wrap: the route's texts are read as one.
    const std::string all = allText(*t);
    for (const auto& s : c.says) EXPECT_NE(all.find(s), std::string::npos) << s << "\n" << all;
    for (const auto& s : c.notSaid) EXPECT_EQ(all.find(s), std::string::npos) << s;
    EXPECT_TRUE(shows(*t, fmt::format("localhost:{}", port)));
    if (c.unopened > 0) {
      EXPECT_TRUE(sameRGB(inkOf(*t, "The remote device"), vp.warn));
    }
    if (c.refusedInk) {
      EXPECT_TRUE(sameRGB(inkOf(*t, c.refusedInk), theme::homePalette().homeMuted));
    }
    if (c.unchecked > 0) {
      EXPECT_TRUE(sameRGB(inkOf(*t, "VYR cannot check"), vp.warn));
    }
    if (c.warnDot) {
      EXPECT_GT(pixelsNear(*t, vp.warn), warnBefore + 20) << "the dot and the line in the warning colour";
      EXPECT_LT(pixelsNear(*t, vp.ok), okBefore - 20) << "the dot stayed green";
    } else {
      EXPECT_LE(pixelsNear(*t, vp.warn), warnBefore + 5);
      EXPECT_GE(pixelsNear(*t, vp.ok), okBefore - 5) << "the dot lost its green";
    }
  }
  shot(*t, "tunnel-troubles");
  t->app->removeTunnel(port);
}

// The same for real: connections a route refuses because the kernel cannot
// be asked whose they are reach its row in the warning colour (never as
// "not from a program of yours" beside a green dot), and so does one
// refused because the route carries 128 already.
TEST_F(SessionCardsTest, ARouteRowCountsWhatItRefusedForReal) {
  std::shared_ptr<testkit::TunnelHost> echo;
  host.onSession([&](testkit::HostSession& s) { echo = testkit::TunnelHost::attach(s, {}); });
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  const auto& vp = theme::viewerPalette();
  auto dial = [](int port) {
    auto c = net::dialTcp(net::Addr(net::IP::loopbackV4(), std::uint16_t(port)), std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : nullptr;
  };
  auto ended = [](const net::TcpConnPtr& c) {
    std::uint8_t b[1];
    (void)c->setReadDeadline(std::chrono::steady_clock::now() + 20s);
    auto n = c->read(b);
    return !n || *n == 0;
  };
  testkit::OwnerTable denied([](const net::Addr&, const net::Addr&, int) { return testkit::netlinkDenied(EPERM); });
  {
    std::lock_guard lk(t->app->tun.tunMu);
    t->app->tun.owners = &denied;
  }
  const int port = closedPort();
  ASSERT_TRUE(t->app->addTunnel(port, "127.0.0.1:7999"));
  for (int i = 0; i < 3; ++i) {
    auto c = dial(port);
    ASSERT_TRUE(c);
    EXPECT_TRUE(ended(c)) << "carried though whose it is cannot be told";
  }
  ASSERT_TRUE(eventually([&] { return t->app->tunnelSnapshot()[0].unchecked == 3; }));
  t->frames(2);
  EXPECT_TRUE(shows(*t, "Connections refused: 3 — VYR cannot check whose program")) << allText(*t);
  EXPECT_FALSE(shows(*t, "not from a program of yours"));
  EXPECT_TRUE(sameRGB(inkOf(*t, "Connections refused"), vp.warn));
  shot(*t, "tunnel-unchecked");
  t->app->removeTunnel(port);
  {
    std::lock_guard lk(t->app->tun.tunMu);
    t->app->tun.owners = nullptr;
  }

  const int full = closedPort();
  ASSERT_TRUE(t->app->addTunnel(full, "127.0.0.1:7999"));
  std::vector<net::TcpConnPtr> held;
  for (int i = 0; i < viewerapp::kTunnelStreamsPerRoute; ++i) {
    held.push_back(dial(full));
    ASSERT_TRUE(held.back());
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->tun.tunMu);
    return t->app->tun.tunnels[0]->streams.load() == viewerapp::kTunnelStreamsPerRoute;
  }));
  auto over = dial(full);
  ASSERT_TRUE(over);
  EXPECT_TRUE(ended(over)) << "the 129th connection was kept";
  ASSERT_TRUE(eventually([&] { return t->app->tunnelSnapshot()[0].tooMany == 1; }));
  t->frames(2);
  EXPECT_TRUE(shows(*t, "Connections refused: 1 over the limit of 128 open at once.")) << allText(*t);
  for (auto& c : held) (void)c->close();
  t->app->removeTunnel(full);
}
