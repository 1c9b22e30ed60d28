// The Settings and Share pages in headless frames over the Local Host API
// double, and pictures of the Settings, Share and Keys pages in two
// appearance modes for a person to look at. Clicks press in one frame and
// release in a later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "base/scope.hpp"
#include "net/tcp.hpp"
#include "testkit/sockets/owner_table.hpp"
#include "base/strings.hpp"
#include "desk/home/home_parts.hpp"
#include "tests/home/foreign_host.hpp"
#include "tests/home/page_rig.hpp"
#include "tests/uitext/foreign_words.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/session/portal.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/senses/clipsync.hpp"

namespace {

using namespace hometest;
using namespace viewerapp;

TEST(HomeSettings, CredentialsViewersAndTheRandomKey) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageSettings;
  r.frame();
  // Not online yet: the credentials card says what to do; the other cards
  // are drawn from what was last read.
  EXPECT_TRUE(r.shows("Start Share this device before changing Host security."));
  EXPECT_TRUE(r.shows("No one is connected to this device."));
  EXPECT_FALSE(r.fr.rectOf(&h.savePINBtn));

  const auto ann = r.api->addSession("Ann", "direct", 3725);
  const auto bo = r.api->addSession("Bo", "relay", 59);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.sessions.size() == 2; }));
  EXPECT_TRUE(r.shows("Ann · direct · 1h 2m"));
  EXPECT_TRUE(r.shows("Bo · relay · 59s"));
  EXPECT_TRUE(r.shows("Off — local consent is required."));
  EXPECT_TRUE(r.shows("Using default 738261."));

  // Failed PIN attempts.
  struct {
    int fails;
    const char* shown;  // nullptr: no line
  } fails[] = {{1, "1 failed PIN attempt"}, {4, "4 failed PIN attempts — someone is trying to guess it"}, {0, nullptr}};
  for (const auto& f : fails) {
    r.api->setStatus("pinFails", f.fails);
    ASSERT_TRUE(r.until([&](const vyrFrameSnap& s) { return s.host.PinFails == f.fails; }));
    if (f.shown)
      EXPECT_TRUE(r.shows(f.shown)) << f.fails;
    else
      EXPECT_FALSE(r.shows("failed PIN attempt")) << f.fails;
  }

  // Disconnect the first, block the second: the buttons reach the host.
  ASSERT_TRUE(h.viewerBtns.find(ann));
  ASSERT_TRUE(r.click(&h.viewerBtns.find(ann)->kick));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/kick", 1));
  EXPECT_EQ(r.api->requestsTo("POST", "/api/kick")[0].body, R"({"id":)" + std::to_string(ann) + R"(,"block":false})");
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.sessions.size() == 1; }));
  ASSERT_TRUE(r.click(&h.viewerBtns.find(bo)->ban));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/kick", 2));
  EXPECT_NE(r.api->requestsTo("POST", "/api/kick")[1].body.find(R"("block":true)"), std::string::npos);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.sessions.empty() && f.outcome(outcomeAt::viewers).note == "Viewer blocked."; }));
  EXPECT_TRUE(r.shows("Viewer blocked."));

  // Random: a new key of four groups in the field and on the clipboard,
  // shown in clear in the note only while the field still holds it.
  std::string clipboard;
  h.setClipboard = [&](const std::string& t) {
    clipboard = t;
    return true;
  };
  ASSERT_TRUE(r.click(&h.genKeyBtn));
  const std::string key = h.genKey;
  // Four groups of four, joined by dashes.
  EXPECT_TRUE(key.size() == 19 && key[4] == '-' && key[9] == '-' && key[14] == '-' &&
              std::count(key.begin(), key.end(), '-') == 3)
      << key;
  EXPECT_EQ(clipboard, key);
  EXPECT_TRUE(viewerapp::keptFromHosts(key)) << "no session may send the new key to its host";
  EXPECT_EQ(h.hostKeyEd.text(), key);
  EXPECT_TRUE(r.shows(key + " — copied to clipboard, press Save key"));
  h.hostKeyEd.setText(key + "x");
  r.frame();
  EXPECT_FALSE(r.shows("press Save key"));
  h.hostKeyEd.setText(key);
  r.frame();
  EXPECT_TRUE(r.shows("press Save key"));
  r.api->clearRequests();
  ASSERT_TRUE(r.click(&h.saveKeyBtn));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/e2e", 1));
  EXPECT_EQ(r.api->requestsTo("POST", "/api/e2e")[0].body, R"({"pin":")" + key + R"("})");
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.e2eCustom; }));
  // The Host took it: the field and the random key are emptied.
  EXPECT_EQ(h.genKey, "");
  EXPECT_EQ(h.hostKeyEd.text(), "");
  EXPECT_TRUE(r.shows("Custom E2E key enabled."));
  EXPECT_FALSE(r.shows(key)) << "the key is not shown once saved";

  // A clipboard that refuses the key: the note does not claim the copy.
  h.setClipboard = [](const std::string&) { return false; };
  ASSERT_TRUE(r.click(&h.genKeyBtn));
  EXPECT_FALSE(h.genKeyCopied);
  EXPECT_TRUE(r.shows(h.genKey + " — press Save key"));
  EXPECT_FALSE(r.shows("copied to clipboard"));
}

// The state of the end-to-end key is said in the language chosen, the
// built-in key filled into its sentence.
TEST(HomeSettings, TheKeyStateIsSaidInTheLanguageChosen) {
  auto back = base::defer([] { uitext::Set("en"); });
  pageRig r(false);
  r.h->section = pageSettings;
  ASSERT_TRUE(r.online());
  r.frame();
  for (const char* lang : {"en", "mk", "sv", "da", "es"}) {
    SCOPED_TRACE(lang);
    uitext::Set(lang);
    r.frame();
    const std::string said = uitext::FillTexts(uitext::T("Using default %s."), {"738261"});
    EXPECT_TRUE(r.shows(said)) << said;
    if (std::string_view(lang) != "en") {
      EXPECT_FALSE(r.shows("Using default")) << "English under " << lang;
    }
  }
  uitext::Set("da");
  r.frame();
  EXPECT_TRUE(r.shows("Standardnøglen 738261 bruges."));
}

// Disconnect and Block act on the viewer whose row they were drawn on: a
// press whose release comes after the list was read again (that viewer
// gone, another in its place) blocks nobody.
TEST(HomeSettings, ViewerButtonsStayWithTheirViewer) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageSettings;
  const auto ann = r.api->addSession("Ann", "direct", 30);
  const auto bo = r.api->addSession("Bo", "relay", 20);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.sessions.size() == 2; }));
  r.api->clearRequests();
  auto* a = h.viewerBtns.find(ann);
  ASSERT_TRUE(a);
  const gui::PointF at = r.fr.centreOf(&a->ban);
  r.fr.move(at);
  r.fr.press(at);
  r.frame();
  ASSERT_TRUE(r.api->removeSession(ann));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.sessions.size() == 1; }));
  ASSERT_TRUE(h.viewerBtns.find(bo));
  EXPECT_TRUE(r.fr.rectOf(&h.viewerBtns.find(bo)->ban)->contains(at)) << "Bo's Block took Ann's place";
  r.fr.release(at);
  r.frame();
  r.frame();
  ASSERT_TRUE(h.state->waitTasks(30s));
  EXPECT_TRUE(r.api->requestsTo("POST", "/api/kick").empty()) << "Bo was not blocked";
  // Bo's own button blocks Bo.
  ASSERT_TRUE(r.click(&h.viewerBtns.find(bo)->ban));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/kick", 1));
  EXPECT_EQ(r.api->requestsTo("POST", "/api/kick")[0].body, R"({"id":)" + std::to_string(bo) + R"(,"block":true})");
}

// Offline, the viewers' and the component's buttons still send; what became
// of the last one shows on the page. The heading stands 18 dp above the
// first card.
TEST(HomeSettings, OfflineButtonsSayWhatBecameOfThem) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageSettings;
  r.api->addSession("Ann", "direct", 30);
  r.api->setDoc("service", Json{{"supported", true}, {"installed", false}, {"running", false}});
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.sessions.size() == 1 && f.service.Supported; }));
  r.api->setDown(true);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.online; }));
  EXPECT_TRUE(r.shows("Start Share this device before changing Host security."));
  struct Case {
    const char* what;
    std::function<gui::Clickable*()> button;
    outcomeAt place;
  } cases[] = {
      {"block", [&] { return &h.viewerBtns.find(h.fs.sessions.at(0).ID)->ban; }, outcomeAt::viewers},
      {"install the service", [&] { return &h.installBtn; }, outcomeAt::component},
  };
  for (const auto& c : cases) {
    r.api->clearRequests();
    ASSERT_TRUE(r.click(c.button())) << c.what;
    ASSERT_TRUE(h.state->waitTasks(30s));
    r.frame();
    const std::string err = h.state->frame().outcome(c.place).err;
    ASSERT_FALSE(err.empty()) << c.what;
    EXPECT_TRUE(r.shows(err)) << c.what << ": " << err;
    {
      std::unique_lock lk(h.state->mu);
      h.state->outcome(c.place).err.clear();
    }
  }

  // The gap under the heading: the first card of this page starts 18 dp
  // further down than the Share page's, whose card follows its heading's
  // own space directly.
  auto cardTop = [&](std::string_view subtitle, gui::Color fill) {
    r.frame();
    float below = -1, top = -1;
    for (const auto& d : r.fr.inspect()) {
      if (d.kind == gui::DrawKind::Text && d.text.starts_with(subtitle)) below = d.bounds.max.y;
      if (below >= 0 && top < 0 && d.kind == gui::DrawKind::RRect && d.color == fill && d.bounds.min.y > below)
        top = d.bounds.min.y;
    }
    EXPECT_GE(below, 0) << subtitle;
    return top - below;
  };
  // The panel's outer edge is its border (the Share page's card has none).
  const float settings = cardTop("The localhost Host panel", theme::homePalette().homeLine);
  h.section = pageShare;
  const float share = cardTop("Your device stays protected.", theme::homePalette().chromeBg);
  EXPECT_NEAR(settings - share, 18, 0.5);
}

// Which of the start-up, menu and service rows show, and their buttons.
TEST(HomeSettings, HostComponentRowsFollowWhatIsSupported) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageSettings;
  struct Case {
    const char* what;
    Json autostart, menu, service;
    std::vector<const char*> shown, hidden;
    std::vector<const gui::Clickable*> buttons, noButtons;
  };
  const Json no{{"supported", false}, {"installed", false}};
  const Case cases[] = {
      {"nothing supported", no, no, no, {"The Host runs in the background while VYR is open."},
       {"Start VYR automatically", "Show VYR in the menu", "User service"}, {}, {&h.installBtn, &h.addMenuBtn}},
      {"the menu only", no, Json{{"supported", true}, {"installed", false}}, no,
       {"Show VYR in the menu", "Not in the application menu"}, {"Start VYR automatically", "User service"},
       {&h.addMenuBtn}, {&h.dropMenuBtn, &h.installBtn}},
      {"start-up covered by the installed service",
       Json{{"supported", true}, {"installed", false}}, no,
       Json{{"supported", true}, {"installed", true}, {"running", false}},
       {"Covered by the user service below.", "Installed, currently stopped."}, {"Enable"},
       {&h.removeBtn}, {&h.installAutoBtn, &h.removeAutoBtn}},
      {"start-up on, service not installed", Json{{"supported", true}, {"installed", true}}, no,
       Json{{"supported", true}, {"installed", false}, {"running", false}},
       {"Enabled — an autostart entry starts the Host when you sign in.",
        "Optional: keep the Host running in the background as a user service."},
       {}, {&h.removeAutoBtn, &h.installBtn}, {&h.installAutoBtn}},
  };
  for (const auto& k : cases) {
    r.api->setDoc("autostart", k.autostart);
    r.api->setDoc("menuentry", k.menu);
    r.api->setDoc("service", k.service);
    ASSERT_TRUE(r.until([&](const vyrFrameSnap& f) {
      return f.online && f.autostart.Supported == k.autostart["supported"].get<bool>() &&
             f.menu.Supported == k.menu["supported"].get<bool>() &&
             f.service.Installed == k.service["installed"].get<bool>() &&
             f.service.Supported == k.service["supported"].get<bool>() &&
             f.autostart.Installed == k.autostart["installed"].get<bool>();
    })) << k.what;
    for (const char* s : k.shown) EXPECT_TRUE(r.shows(s)) << k.what << ": " << s;
    for (const char* s : k.hidden) EXPECT_FALSE(r.shows(s)) << k.what << ": " << s;
    for (const auto* b : k.buttons) EXPECT_TRUE(r.fr.rectOf(b)) << k.what;
    for (const auto* b : k.noButtons) EXPECT_FALSE(r.fr.rectOf(b)) << k.what;
  }
  // The last case's service button installs it.
  r.api->clearRequests();
  ASSERT_TRUE(r.click(&h.installBtn));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/service", 1));
  EXPECT_EQ(r.api->requestsTo("POST", "/api/service")[0].body, R"({"action":"install"})");
}

TEST(HomeShare, SessionCardStatusLineAndChat) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageShare;
  r.api->setStatus("relayToday", "12 MB");
  r.api->setStatus("warnings", Json::array({"Screen recording permission is missing"}));
  r.api->setDoc("service", Json{{"supported", true}, {"installed", false}, {"running", false}});
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.service.Supported; }));
  EXPECT_FALSE(r.shows("is viewing the screen")) << "no session card without viewers";
  EXPECT_TRUE(r.shows("This device can be reached."));
  EXPECT_TRUE(r.shows("desk-7 · this computer"));
  EXPECT_TRUE(r.shows("direct first · relay fallback"));
  EXPECT_TRUE(r.shows("starts with the system · only while VYR is open"));
  EXPECT_TRUE(r.shows("relay today 12 MB"));
  EXPECT_TRUE(r.shows("! Screen recording permission is missing"));
  EXPECT_TRUE(r.shows("Not installed as a service yet"));
  EXPECT_TRUE(r.shows("Messages will appear here while a session is active."));

  // Three viewers, traffic without a split: title, then since, transport,
  // traffic and count.
  r.api->addSession("Ann", "direct", 120);
  r.api->addSession("Bo", "relay", 5);
  r.api->addSession("Cy", "relay", 5);
  r.api->setStatus("bytesUp", 2048);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.host.Viewers == 3 && f.sessions.size() == 3; }));
  EXPECT_TRUE(r.shows("Ann is viewing the screen"));
  EXPECT_TRUE(r.shows(" · direct · 2 KB sent · 3 sessions"));
  EXPECT_TRUE(r.shows("since "));
  // End session ends every listed session.
  ASSERT_TRUE(r.click(&h.endAllBtn));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/kick", 3));
  ASSERT_TRUE(h.state->waitTasks(30s));

  // Control taken, no session listed: the danger title with no since-time.
  r.api->setStatus("inControl", "Eve");
  r.api->addSession("", "", 0);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.host.InControl == "Eve" && f.host.Viewers == 1; }));
  EXPECT_TRUE(r.shows("Eve has full control"));
  EXPECT_FALSE(r.shows("since "));

  // Twelve messages: the last eight, oldest first.
  for (int i = 0; i < 12; ++i) r.api->addChat("Ann", "message " + std::to_string(i));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.chat.Messages.size() == 12; }));
  EXPECT_EQ(h.chatSeen, 12);
  EXPECT_FALSE(r.shows("message 3"));
  EXPECT_TRUE(r.shows("message 4"));
  EXPECT_TRUE(r.shows("message 11"));
  auto t = r.fr.texts();
  auto at = [&](const char* s) { return std::find(t.begin(), t.end(), std::string(s)) - t.begin(); };
  EXPECT_LT(at("message 4"), at("message 11"));
}

// The status card while the Host is not online: its title and detail by
// the state, the start button, and no start button when the verdict is
// "off".
TEST(HomeShare, OfflineStatusCardTitleDetailAndStart) {
  uitext::Set("en");
  struct reset {
    ~reset() { viewerapp::setShareVerdictProvider(nullptr); }
  } undo;
  // Nothing listens on the Host's port at the Home's first read, which
  // starts the Host.
  auto gone = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(gone);
  localHostSettings nobody;
  nobody.port = (*gone)->addr().port;
  (void)(*gone)->close();
  pageRig r(false, {1280, 2000}, nobody);
  vyrHome& h = *r.h;
  h.section = pageShare;
  // The first read fails, the start fails: not running, with why.
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.online && !f.hostErr.empty(); }));
  EXPECT_TRUE(r.shows("Host component is not running"));
  EXPECT_TRUE(r.shows(kHostMissing));
  EXPECT_TRUE(r.fr.rectOf(&h.startBtn));
  EXPECT_TRUE(r.shows("Start sharing"));
  {
    std::unique_lock lk(h.state->mu);
    h.state->starting = true;
  }
  r.frame();
  EXPECT_TRUE(r.shows("Starting secure Host…"));
  EXPECT_TRUE(r.fr.rectOf(&h.startBtn));
  {
    std::unique_lock lk(h.state->mu);
    h.state->starting = false;
  }
  // A verdict of "off" once the Host is judged unreachable: its text in
  // danger as the title, its reason as the detail, and no start button.
  viewerapp::setShareVerdictProvider([] { return vyrShareVerdict{"off", "Sharing is switched off here", "by policy"}; });
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.share.State == "off"; }));
  EXPECT_TRUE(r.shows("Sharing is switched off here"));
  EXPECT_TRUE(r.shows("by policy"));
  EXPECT_FALSE(r.shows("Host component is not running"));
  EXPECT_FALSE(r.fr.rectOf(&h.startBtn));
  const gui::Color danger = theme::viewerPalette().danger;
  bool inDanger = false;
  for (const auto& d : r.fr.inspect())
    if (d.kind == gui::DrawKind::Text && d.text == "Sharing is switched off here") inDanger |= d.color == danger;
  EXPECT_TRUE(inDanger);
}

// Another user's program takes the Host's port: from the first refused
// read the Home counts the Host as gone, the panel button sends no browser
// there, and the Share page says why in the language chosen, shows
// nothing of that program nor of the Host that had the port (its ID, its
// PIN) and offers no start, which could not listen there; a start's
// failure still shows under the line that names the port's holder. A chat
// message sent from the page stays in its field and the page says why.
TEST(HomeShare, AnotherUsersProgramOnTheHostsPortIsNamed) {
  for (bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "host inside" : "host apart");
    uitext::Set("en");
    auto back = base::defer([] { uitext::Set("en"); });
    pageRig r(embedded);
    std::vector<std::string> opened;
    r.h->openLink = [&](const std::string& u, std::function<void(std::string)>) {
      opened.emplace_back(u);
      return true;
    };
    r.h->section = pageShare;
    r.api->setStatus("pinSet", true);
    ASSERT_TRUE(r.online());
    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.host.PinSet; }));
    EXPECT_TRUE(r.shows("ID\u00a0123\u00a0456\u00a07890"));
    EXPECT_TRUE(r.shows("Unattended PIN is set"));
    const int port = r.srv.port();
    r.srv.stop();
    foreignHost other(port);
    if (!other.why.empty()) GTEST_SKIP() << other.why;
    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.portHeld == portHolder::anotherUser; }));
    // No Host of this user can be behind the port: offline at the first
    // such read, with nothing of the Host that had it.
    EXPECT_FALSE(r.h->state->frame().online);
    EXPECT_FALSE(r.fr.rectOf(&r.h->panelBtn));
    r.h->panelBtn.click();
    r.frame();
    EXPECT_TRUE(opened.empty()) << "the browser was sent to another user's program";

    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.portHeld == portHolder::anotherUser && !f.online; }));
    const std::string portText = std::to_string(port);
    EXPECT_TRUE(r.shows("Another user's program holds the Host's port " + portText +
                        ". VYR does not talk to it and sends it nothing."));
    EXPECT_FALSE(r.shows("555 000 1111"));
    EXPECT_FALSE(r.shows("123 456 7890")) << "the ID of the Host that had the port";
    EXPECT_FALSE(r.shows("Unattended PIN is set")) << "the PIN of the Host that had the port";
    EXPECT_TRUE(r.shows("The Host's port is taken"));
    EXPECT_FALSE(r.shows("Host component is not running"));
    EXPECT_FALSE(r.fr.rectOf(&r.h->startBtn)) << "a start that could not listen on the port is offered";
    EXPECT_FALSE(r.shows("Starting…"));
    EXPECT_FALSE(r.shows("Start sharing"));
    {
      std::unique_lock lk(r.h->state->mu);
      r.h->state->hostErr = kStartPortTaken;
    }
    r.frame();
    EXPECT_TRUE(r.shows("Another user's program holds the Host's port " + portText +
                        ". VYR does not talk to it and sends it nothing."));
    EXPECT_TRUE(r.shows(kStartPortTaken)) << "a start's failure hidden behind the port's holder";
    r.h->hostChatEd.setText("hi");
    ASSERT_TRUE(r.click(&r.h->sendHostChatBtn));
    ASSERT_TRUE(r.h->state->waitTasks(30s));
    r.frame();
    EXPECT_EQ(r.h->hostChatEd.text(), "hi");
    EXPECT_TRUE(r.shows("Another user's program holds the Host's port: nothing was sent."));
    uitext::Set("sv");
    r.frame();
    EXPECT_TRUE(r.shows("Ett program som tillhör en annan användare håller Hostens port " + portText + "."));
    EXPECT_TRUE(r.shows(std::string(uitext::T(kStartPortTaken))));
    EXPECT_NE(uitext::T(kStartPortTaken), std::string_view(kStartPortTaken));
  }
}

// Another user's program takes the Host's port after the Host went (whose
// the listener's socket is comes from the owner table, so no root is
// needed). Nothing of the Host that had the port stays on the pages: not
// the error of a write that found no Host ("dial tcp …: connection
// refused"), not its chat, sessions or the rail's key count. When the own
// Host is back, the composer's error about the held port goes as well.
TEST(HomeShare, NothingOfTheOldHostStaysUnderAnotherUsersProgram) {
  uitext::Set("en");
  std::atomic<bool> foreign{false};
  testkit::OwnerTable table([&](const net::Addr& l, const net::Addr& rm, int) -> net::SocketLookup {
    if (foreign) return net::SocketRow{65534, 71, net::kTcpEstablished};
    return net::kernelSocketOwners().find(l, rm);
  });
  localHostSettings api0;
  api0.owners = &table;
  pageRig r(true, {1280, 2000}, api0);
  vyrHome& h = *r.h;
  h.section = pageShare;
  r.api->addChat("Ana", "hello from Ana");
  r.api->addSession("Ana", "direct", 30);
  r.api->setDoc("pins", Json::array({Json{{"id", "k1"}, {"name", "door"}, {"expiry", "never expires"}}}));
  ASSERT_TRUE(r.online());
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.chat.Messages.size() == 1 && f.sessions.size() == 1; }));
  EXPECT_TRUE(r.shows("hello from Ana"));
  EXPECT_TRUE(r.shows("1 key"));

  // The Host goes; a message sent meanwhile finds nobody.
  const int port = r.srv.port();
  r.srv.stop();
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.online; }));
  h.hostChatEd.setText("anyone?");
  ASSERT_TRUE(r.click(&h.sendHostChatBtn));
  ASSERT_TRUE(h.state->waitTasks(30s));
  r.frame();
  const std::string refused = h.state->frame().outcome(outcomeAt::chat).err;
  ASSERT_EQ(refused, kNoHostNote);
  EXPECT_TRUE(r.shows(refused));

  // Another user's program takes the port.
  auto theirs = std::make_shared<LocalApi>();
  foreign = true;
  LocalApiServer other(theirs, static_cast<std::uint16_t>(port));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.portHeld == portHolder::anotherUser; }));
  const auto f = h.state->frame();
  EXPECT_FALSE(r.shows(refused)) << "the error of a write before the program came";
  EXPECT_FALSE(r.shows("hello from Ana")) << "the chat of the Host that had the port";
  EXPECT_TRUE(f.chat.Messages.empty());
  EXPECT_TRUE(f.sessions.empty());
  EXPECT_TRUE(f.pins.empty());
  EXPECT_FALSE(r.shows("1 key")) << "the rail counts the keys of the Host that had the port";
  EXPECT_TRUE(r.shows("Another user's program holds the Host's port " + std::to_string(port)));
  EXPECT_TRUE(theirs->requests().empty());

  // The composer, asked meanwhile, says why it could not ask.
  h.state->openComposer();
  ASSERT_TRUE(h.state->waitTasks(30s));
  ASSERT_NE(h.state->frame().comp.Err.find(kForeignHostNote), std::string::npos) << h.state->frame().comp.Err;
  EXPECT_TRUE(theirs->requests().empty());

  // The port is the own Host's again: that error is no longer the news.
  foreign = false;
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online; }));
  EXPECT_EQ(h.state->frame().comp.Err, "");
  h.section = pageKeys;
  r.frame();
  EXPECT_FALSE(r.shows(std::string(kForeignHostNote)));
}

// Where the owner of the program on the Host's port cannot be told (the
// system forbids the question, the kernel has no TCP socket diagnostics,
// or asking it failed in another way), or that program takes no
// connections or closes them at once, the Share page says so and why, in
// the language chosen, instead of "Host component is not running" and
// "Starting…", and offers no start that could not finish.
TEST(HomeShare, APortWhoseHolderCannotBeToldOrDoesNotAnswerIsSaid) {
  auto ln = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));  // takes no connection
  ASSERT_TRUE(ln);
  const int silentPort = (*ln)->addr().port;
  struct Case {
    const char* what;
    testkit::OwnerTable::Rule rule;  // empty: the kernel
    int port;                        // 0: the rig's Host
    const char* title;
    std::string_view line;  // its %d or first %s: the port
    int err;                // the errno of a check that cannot run
    const char* svTitle;
    testkit::OwnerTable::ListenerRule listener = {};  // empty: the kernel
  } cases[] = {
      {"netlink denied", [](const net::Addr&, const net::Addr&, int) { return testkit::netlinkDenied(EPERM); }, 0,
       "VYR cannot check the Host's port", kUncheckedHostLine, EPERM, "VYR kan inte kontrollera Hostens port"},
      {"no TCP socket diagnostics",
       [](const net::Addr& l, const net::Addr& rm, int) { return testkit::noDiagnostics(l, rm); }, 0,
       "VYR cannot check the Host's port", kUncheckedHostLine, ENOENT, "VYR kan inte kontrollera Hostens port"},
      {"a question the kernel refuses as invalid",
       [](const net::Addr&, const net::Addr&, int) { return testkit::netlinkDenied(EINVAL); }, 0,
       "VYR cannot check the Host's port", kUncheckedHostLine, EINVAL, "VYR kan inte kontrollera Hostens port"},
      {"a program that takes no connection", {}, silentPort, "The Host's port does not answer", kSilentHostLine, 0,
       "Hostens port svarar inte"},
      {"a program that closes every connection at once, its listening socket not found",
       [](const net::Addr&, const net::Addr&, int) -> net::SocketLookup { return net::SocketRow{0, 0, 4}; }, 0,
       "The Host's port is taken", kClosingHostLine, 0, "Hostens port är upptagen",
       [](const net::Addr&) { return net::noSuchSocket("no listener"); }},
      {"a program of this user that closes every connection at once",
       [](const net::Addr&, const net::Addr&, int) -> net::SocketLookup { return net::SocketRow{0, 0, 4}; }, 0,
       "The Host's port is taken", kClosingHostLine, 0, "Hostens port är upptagen",
       [](const net::Addr&) { return testkit::listeningAs(static_cast<std::uint32_t>(::geteuid())); }},
  };
  for (bool embedded : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (embedded ? ", host inside" : ", host apart"));
      uitext::Set("en");
      auto back = base::defer([] { uitext::Set("en"); });
      testkit::OwnerTable table(
          c.rule ? c.rule
                 : [](const net::Addr& l, const net::Addr& rm, int) { return net::kernelSocketOwners().find(l, rm); },
          static_cast<std::uint32_t>(::geteuid()), c.listener);
      localHostSettings api0;
      api0.owners = &table;
      api0.port = c.port;
      pageRig r(embedded, {1280, 2000}, api0);
      r.h->section = pageShare;
      const int port = c.port ? c.port : r.srv.port();
      ASSERT_TRUE(r.until([](const vyrFrameSnap& f) {
        return heldByAProgram(f.portHeld) && !f.online && f.host.ID.empty();
      }));
      for (int i = 0; i < 3; ++i) r.tick();
      r.frame();
      EXPECT_TRUE(r.shows(c.title));
      auto line = [&] {
        return c.line == kUncheckedHostLine
                   ? uitext::FillTexts(uitext::T(c.line), {std::to_string(port), checkFaultText(c.err)})
                   : uitext::FillCounts(uitext::T(c.line), {port});
      };
      // Long lines wrap: the page's texts are read as one.
      auto page = [&] {
        std::string all;
        for (const auto& t : r.fr.texts()) all += t + " ";
        return all;
      };
      EXPECT_NE(page().find(line()), std::string::npos) << line() << "\n" << page();
      if (c.err != 0) {
        EXPECT_NE(page().find(net::errnoName(c.err)), std::string::npos) << "the errno is not said";
      }
      EXPECT_FALSE(r.shows("Host component is not running"));
      EXPECT_FALSE(r.shows("Starting"));
      EXPECT_FALSE(r.fr.rectOf(&r.h->startBtn)) << "a start that could not finish";
      EXPECT_FALSE(r.h->state->frame().starting);
      EXPECT_TRUE(r.api->requests().empty()) << "the program on the port heard something";
      // The rail's Share entry and the footer's status card say what the
      // card says (a narrow line may wrap: the page is read as one).
      auto timesShown = [&](std::string_view t) {
        const std::string all = page();
        int n = 0;
        for (auto at = all.find(t); at != std::string::npos; at = all.find(t, at + t.size())) ++n;
        return n;
      };
      EXPECT_EQ(timesShown(c.title), 3) << page();
      EXPECT_FALSE(r.shows("Not sharing"));
      EXPECT_FALSE(r.shows("Host component offline"));
      uitext::Set("sv");
      r.frame();
      EXPECT_TRUE(r.shows(c.svTitle));
      EXPECT_EQ(timesShown(c.svTitle), 3) << page();
      EXPECT_NE(page().find(line()), std::string::npos) << line() << "\n" << page();
      EXPECT_NE(uitext::T(c.line), c.line) << "not in the Swedish table";
    }
  }
}

// A Host that does not answer: a chat message sent from the Share page,
// a PIN and a key saved on the Settings page stay in their fields, and the
// Share page says why nothing went. Once the Host is back the failure is
// no longer shown, and what it takes leaves its field. A note of success
// goes when the Host goes.
TEST(HomeShare, AWriteThatReachesNoHostIsSaidAndLosesNothing) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  ASSERT_TRUE(r.online());
  r.api->setDown(true);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.online; }));

  // Nothing reaches a Host that is away: every field keeps what was typed.
  h.section = pageShare;
  h.hostChatEd.setText("  hello there ");
  ASSERT_TRUE(r.click(&h.sendHostChatBtn));
  ASSERT_TRUE(h.state->waitTasks(30s));
  r.frame();
  const std::string err = h.state->frame().outcome(outcomeAt::chat).err;
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(h.hostChatEd.text(), "  hello there ");
  EXPECT_TRUE(r.shows(err)) << "the Share page says why the message did not go";
  h.section = pageSettings;
  r.frame();
  struct Field {
    vyrkit::vyrInput* field;
    gui::Clickable* save;
    const char* text;
  } fields[] = {{&h.pinEd, &h.savePINBtn, "2468"}, {&h.hostKeyEd, &h.saveKeyBtn, "ABCD-EFGH-JKLM-NPQR"}};
  for (const auto& f : fields) {
    f.field->setText(f.text);
    // The save buttons are drawn only while the Host answers: pressed as
    // the dispatch sees a click of them.
    f.save->click();
    r.frame();
    ASSERT_TRUE(h.state->waitTasks(30s));
    r.frame();
    EXPECT_EQ(f.field->text(), f.text) << "nothing was sent, yet the field was emptied";
  }
  EXPECT_TRUE(r.api->requestsTo("POST", "/api/pin").empty());

  // The Host is back: the failure goes; what it takes leaves the field.
  r.api->setDown(false);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online; }));
  EXPECT_EQ(h.state->frame().outcome(outcomeAt::chat).err, "");
  EXPECT_FALSE(r.shows(err)) << "a failure to reach the Host shown under a Host that answers";
  for (const auto& f : fields) {
    ASSERT_TRUE(r.click(f.save));
    ASSERT_TRUE(h.state->waitTasks(30s));
    r.frame();
    EXPECT_EQ(f.field->text(), "");
  }
  EXPECT_EQ(r.api->requestsTo("POST", "/api/pin").size(), 1u);
  h.section = pageShare;
  ASSERT_TRUE(r.click(&h.sendHostChatBtn));
  ASSERT_TRUE(h.state->waitTasks(30s));
  r.frame();
  EXPECT_EQ(h.hostChatEd.text(), "");
  ASSERT_EQ(r.api->requestsTo("POST", "/api/chat").size(), 1u);
  EXPECT_EQ(r.api->requestsTo("POST", "/api/chat")[0].body, R"({"text":"hello there"})");
  EXPECT_TRUE(r.shows("Message sent."));

  // Gone again: the note of what the Host did goes with it.
  r.api->setDown(true);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.online; }));
  EXPECT_EQ(h.state->frame().outcome(outcomeAt::chat).note, "");
  EXPECT_FALSE(r.shows("Message sent."));
}

// Two quick saves of one setting while the Host is held up before it reads
// the first: the Host takes them in the order they were saved, and what
// the Home says is what became of the last one, which is what the Host
// holds at the end.
TEST(HomeSettings, TwoQuickSavesReachASlowHostInTheOrderMade) {
  struct Case {
    const char* what;
    vyrkit::vyrInput vyrHome::*field;
    gui::Clickable vyrHome::*save;
    const char* path;
    const char *first, *second;
    const char* note;  // of the second; empty: the Host refused it
    const char* err;
  } cases[] = {
      {"two PINs", &vyrHome::pinEd, &vyrHome::savePINBtn, "/api/pin", "1111", "2222", "Unattended PIN updated.", ""},
      {"a PIN, then one the Host refuses", &vyrHome::pinEd, &vyrHome::savePINBtn, "/api/pin", "1111", "12", "",
       "host returned 400 Bad Request"},
      {"two keys", &vyrHome::hostKeyEd, &vyrHome::saveKeyBtn, "/api/e2e", "AAAA-BBBB-CCCC-DDDD",
       "EEEE-FFFF-GGGG-HHHH", "End-to-end key updated.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uitext::Set("en");
    pageRig r(false);
    vyrHome& h = *r.h;
    h.section = pageSettings;
    ASSERT_TRUE(r.online());
    // The first save is taken only once the test lets it go, after the
    // second was made and had time to reach the Host, were it sent.
    base::Signal letGo;
    auto freed = base::defer([letGo] { letGo.fire(); });  // also when the test stops early
    Script held;
    held.delayOnly = true;
    held.takenLate = true;
    held.holdUntil = letGo;
    held.times = 1;
    r.api->script("POST", c.path, held);
    (h.*c.field).setText(c.first);
    ASSERT_TRUE(r.click(&(h.*c.save)));
    (h.*c.field).setText(c.second);
    ASSERT_TRUE(r.click(&(h.*c.save)));
    std::this_thread::sleep_for(300ms);
    letGo.fire();
    ASSERT_TRUE(h.state->flushSaves(30s));
    ASSERT_TRUE(h.state->waitTasks(30s));
    r.frame();
    r.frame();
    const auto taken = r.api->requestsTo("POST", c.path);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].body, std::string(R"({"pin":")") + c.first + R"("})");
    EXPECT_EQ(taken[1].body, std::string(R"({"pin":")") + c.second + R"("})") << "the older one was taken last";
    const auto f = h.state->frame();
    EXPECT_EQ(f.outcome(outcomePlace(c.path)).note, c.note);
    EXPECT_EQ(f.outcome(outcomePlace(c.path)).err, c.err);
    EXPECT_TRUE(r.shows(*c.note ? c.note : c.err));
    EXPECT_EQ((h.*c.field).text(), *c.note ? "" : c.second) << "what the Host refused stays in the field";
  }
}

// A chat message on its way is not sent a second time by a second Send (the
// field holds it until the Host took it).
TEST(HomeShare, AChatMessageOnItsWayIsSentOnce) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageShare;
  ASSERT_TRUE(r.online());
  Script slow;
  slow.delayOnly = true;
  slow.delay = 1500ms;
  slow.times = 1;
  r.api->script("POST", "/api/chat", slow);
  h.hostChatEd.setText("once");
  ASSERT_TRUE(r.click(&h.sendHostChatBtn));
  ASSERT_TRUE(r.click(&h.sendHostChatBtn));
  ASSERT_TRUE(h.state->waitTasks(30s));
  r.frame();
  EXPECT_EQ(r.api->requestsTo("POST", "/api/chat").size(), 1u);
  EXPECT_EQ(h.hostChatEd.text(), "");
}

// "Session disconnected." tells what became of a viewer; once another
// viewer is listed it no longer tells how things are, and goes.
TEST(HomeSettings, ASessionNoteGoesWhenANewViewerComes) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageSettings;
  const auto ann = r.api->addSession("Ann", "direct", 30);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.sessions.size() == 1; }));
  ASSERT_TRUE(r.click(&h.viewerBtns.find(ann)->kick));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.sessions.empty(); }));
  EXPECT_TRUE(r.shows("Session disconnected."));
  // A read with nobody new keeps it.
  r.tick();
  r.tick();
  r.frame();
  EXPECT_TRUE(r.shows("Session disconnected."));
  r.api->addSession("Cy", "relay", 1);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.sessions.size() == 1; }));
  EXPECT_EQ(h.state->frame().outcome(outcomeAt::viewers).note, "");
  EXPECT_FALSE(r.shows("Session disconnected."));
  EXPECT_TRUE(r.shows("Cy · relay"));
}

// "Viewer blocked." tells what the Host did; once the Host is gone it is no
// longer how things are, and goes.
TEST(HomeSettings, ANoteOfTheHostGoesWithTheHost) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageSettings;
  const auto bo = r.api->addSession("Bo", "relay", 30);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.sessions.size() == 1; }));
  ASSERT_TRUE(r.click(&h.viewerBtns.find(bo)->ban));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.sessions.empty() && f.outcome(outcomeAt::viewers).note == "Viewer blocked."; }));
  EXPECT_TRUE(r.shows("Viewer blocked."));
  r.api->setDown(true);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.online; }));
  EXPECT_EQ(h.state->frame().outcome(outcomeAt::viewers).note, "");
  EXPECT_FALSE(r.shows("Viewer blocked.")) << "a note of a Host that is gone";
}

// End session with hundreds of sessions listed: they are ended one after
// the other on one task, in the order listed, and the lists are read again
// once, not once per session; the Home's threads stay few meanwhile.
TEST(HomeShare, EndSessionEndsHundredsOnOneTask) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  h.section = pageShare;
  constexpr int kSessions = 600;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < kSessions; ++i) ids.push_back(r.api->addSession("viewer " + std::to_string(i), "relay", 5));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.sessions.size() == kSessions; }));
  ASSERT_TRUE(r.fr.rectOf(&h.endAllBtn));
  r.api->clearRequests();
  auto threads = [] {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
      if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return 0;
  };
  const int before = threads();
  std::atomic<bool> done{false};
  std::atomic<int> most{before};
  std::thread watch([&] {
    while (!done) {
      most = std::max(most.load(), threads());
      std::this_thread::sleep_for(1ms);
    }
  });
  const bool clicked = r.click(&h.endAllBtn);
  const bool ended = h.state->waitTasks(120s);
  done = true;
  watch.join();
  ASSERT_TRUE(clicked);
  ASSERT_TRUE(ended);
  const auto kicks = r.api->requestsTo("POST", "/api/kick");
  ASSERT_EQ(kicks.size(), std::size_t(kSessions));
  for (int i = 0; i < kSessions; ++i)
    ASSERT_EQ(kicks[std::size_t(i)].body, R"({"id":)" + std::to_string(ids[std::size_t(i)]) + R"(,"block":false})") << i;
  // The monitor's own ticks may read the full lists once or twice as well.
  EXPECT_LE(r.api->hits("GET", "/api/permissions"), 3) << "the lists were read again per session";
  EXPECT_LE(most.load(), before + 8) << "threads went from " << before << " to " << most.load();
  EXPECT_EQ(h.state->frame().outcome(outcomeAt::viewers).note, "Session ended.");
}

// The session card's line (since when, how, what it cost, how many) and
// the rail's Share summary speak the user's language; the ID in the rail
// is never split over two lines, however the summary wraps.
TEST(HomeShare, TheSessionLineAndTheRailSpeakTheUsersLanguageAndKeepTheIDWhole) {
  auto back = base::defer([] { uitext::Set("en"); });
  struct Case {
    const char* lang;
    int viewers;
    int width;  // of the window
  } cases[] = {{"en", 1, 1280}, {"en", 2, 1000}, {"sv", 2, 1280}, {"mk", 3, 900},
               {"da", 1, 1100}, {"es", 2, 1280}, {"es", 12, 820}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + ", " + std::to_string(c.viewers) + " viewers, " + std::to_string(c.width) +
                 " px");
    uitext::Set(c.lang);
    pageRig r(false, {c.width, 1400});
    vyrHome& h = *r.h;
    h.section = pageShare;
    for (int i = 0; i < c.viewers; ++i) r.api->addSession("Ann " + std::to_string(i), "direct", 600 + i);
    r.api->setStatus("bytesUp", 2048);
    ASSERT_TRUE(r.online());
    ASSERT_TRUE(r.until([&](const vyrFrameSnap& f) {
      return f.sessions.size() == std::size_t(c.viewers) && f.host.Viewers == c.viewers;
    }));
    const std::vector<std::string> texts = r.fr.texts();
    auto drawn = [&](std::string_view piece) {
      return std::any_of(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.find(piece) != std::string::npos; });
    };
    // The fixed parts of "since %s" and "%s sent" as the language writes them.
    const std::string since(uitext::T("since %s")), sent(uitext::T("%s sent"));
    EXPECT_TRUE(drawn(since.substr(0, since.find("%s")))) << "no session line in the language";
    EXPECT_TRUE(drawn(sent.substr(sent.find("%s") + 2)));
    if (c.viewers > 1) {
      EXPECT_TRUE(drawn(uitext::FillCounts(uitext::T("%d sessions"), {c.viewers})));
    }
    if (std::string_view(c.lang) != "en") {
      EXPECT_FALSE(drawn("since ")) << "English in the session line";
      EXPECT_FALSE(drawn(" sent")) << "English in the session line";
    }
    // Each drawn line is a text run of its own: the ID's digits all stand
    // on one of them, whatever spaces join them. (The Settings page, where
    // the rail alone shows the ID.)
    h.section = pageSettings;
    r.frame();
    int whole = 0, parts = 0;
    for (std::string t : r.fr.texts()) {
      for (std::size_t at; (at = t.find("\u00a0")) != std::string::npos;) t.replace(at, 2, " ");
      if (t.find("123 456 7890") != std::string::npos)
        ++whole;
      else if (t.find("7890") != std::string::npos || t.find("123 456") != std::string::npos)
        ++parts;
    }
    EXPECT_GE(whole, 1) << "the rail shows no whole ID";
    EXPECT_EQ(parts, 0) << "a line ends inside the ID: " << ::testing::PrintToString(r.fr.texts());
  }
}

TEST(HomeShare, TrafficAndDetailTexts) {
  vyrHostStatus s;
  s.BytesUp = 2048;
  EXPECT_EQ(dataDetail(s), "2 KB sent");
  s.DirectBytes = 1024;
  EXPECT_EQ(dataDetail(s), "2 KB sent · direct 1 KB · relay 0 B");
  vyrHostStatus none;
  none.Viewers = 1;
  EXPECT_EQ(sessionDetail(none, {vyrHostSession{1, "Ann", "", 0}}, 1'800'000'000), "");
  EXPECT_EQ(startMode({true, true, true}, {}), "as a service");
  EXPECT_EQ(startMode({true, true, false}, {}), "as a service · stopped");
  EXPECT_EQ(startMode({}, {true, true, false}), "after sign-in");
  EXPECT_EQ(startMode({}, {}), "only while VYR is open");
}

// Texts of the Host and of the portal carry control characters and marks
// that reorder a line: every page, the rail and its footer draw them made
// safe (nothing of ours has such characters either).
TEST(HomePages, EveryOutsideTextIsDrawnDisplaySafe) {
  uitext::Set("en");
  viewerapp::configurePortal({"portal.example.test", nullptr, viewerapp::kPortalLimit});
  auto noPortal = base::defer([] { viewerapp::configurePortal({}); });
  pageRig r(false);
  vyrHome& h = *r.h;
  const std::string evil = "\u202e\x1b[31m";
  r.api->setStatus("id", "1234567\x1b" "89");  // ten bytes: the rail groups it
  r.api->setStatus("name", "desk" + evil);
  r.api->setStatus("share", Json{{"state", "off"}, {"text", "Off" + evil + "here"}, {"reason", "policy" + evil}});
  r.api->setStatus("warnings", Json::array({"warn" + evil}));
  r.api->setStatus("account", "acct" + evil);
  r.api->setStatus("relayToday", "1 MB" + evil);
  r.api->addSession("Ann" + evil, "direct" + evil, 30);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.sessions.size() == 1; }));
  {
    std::unique_lock lk(h.state->mu);
    h.state->prefs.Account = {"ann@example.test", "key", "Ann" + evil + "'s Garage"};
  }
  for (auto page : {pageConnect, pageShare, pageSettings}) {
    h.section = page;
    r.frame();
    r.frame();
    for (const auto& t : r.fr.texts())
      EXPECT_EQ(t, base::displaySafe(t, std::size_t(1) << 20)) << "page " << page << " draws an unsafe text";
    // What the safe form leaves is still there.
    EXPECT_TRUE(r.shows("Off[31mhere")) << page;  // the rail and the footer
    if (page == pageConnect) {
      EXPECT_TRUE(r.shows("Ann[31m's Garage"));
    }
    if (page == pageShare) {
      EXPECT_TRUE(r.shows("1234567" "89"));
    }
  }
  EXPECT_TRUE(r.shows("ID\u00a0123\u00a0456\u00a0789"));
}

// Every word the Home shows is in the user's language: in Macedonian, a
// word of Latin letters on a page is one the Macedonian table keeps so, a
// unit, or a text of the host's (here all in Cyrillic, as a host in that
// language writes them); anything else went round the tables.
TEST(HomePages, EveryWordOfTheHomeIsInTheUsersLanguage) {
  pageRig r(true, {1280, 2400});
  // The language the viewer's settings choose (the Home reads them once,
  // which would otherwise take English back).
  viewerapp::useLang("mk");
  auto english = base::defer([] { viewerapp::useLang("en"); });
  r.api->setStatus("name", "маса-7");
  r.api->setStatus("shareSwitch", true);
  r.api->setStatus("sharing", true);
  r.api->setStatus("pinSet", true);
  r.api->setDoc("service", Json{{"supported", true}, {"installed", false}, {"running", false}});
  r.api->setDoc("autostart", Json{{"supported", true}, {"installed", true}});
  r.api->setDoc("menuentry", Json{{"supported", true}, {"installed", false}});
  r.api->addSession("лаптопот на Ана", "директно", 930);
  r.api->setStatus("bytesUp", 5 << 20);
  r.api->addChat("Ана", "Го гледам екранот.");
  Json cs = Json::array();
  for (const char* k : {"screen", "input"})
    cs.push_back(Json{{"key", k}, {"label", "екран"}, {"on", true}, {"heavy", false}});
  r.api->setDoc("pins", Json::array({Json{{"id", "p1"},
                                         {"name", "печатач"},
                                         {"summary", "гледање"},
                                         {"sentence", "Може да го гледа екранот."},
                                         {"caps", cs},
                                         {"expiry", "еднаш"},
                                         {"lastUsed", "вчера"}}}));
  Json rows = Json::array();
  rows.push_back(Json{{"kind", "grant"}, {"at", 1772892300}, {"viewer", {{"name", "лаптоп"}, {"ip", "10.0.0.7"}}},
                      {"host", {{"user", "ана"}, {"name", "маса-7"}}}, {"caps", {"screen", "input"}}});
  r.api->setDoc("access-log", Json{{"rows", rows}});
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) {
    return f.online && f.pins.size() == 1 && f.access.size() == 1 && f.sessions.size() == 1;
  }));
  vyrHome& h = *r.h;
  // What the host double itself says, in English, as a host of that
  // language would: its share verdict and the composer's levels, lifespans
  // and capabilities with the sentence for them. The Home shows a host's
  // texts as they come.
  const std::vector<std::string> hostSays = {
      "This device can be reached.", "sees the screen only", "sees, types and shares the clipboard",
      "everything, files and network too", "works once", "then it expires", "you pick the moment",
      "until you remove it", "Until a date", "One use", "7 days", "Forever", "See the screen",
      "Use the mouse and keyboard", "Open and copy files", "Change and delete files", "Share the clipboard",
      "Reach the local network", "Can see the screen.",
      "Can see the screen, use the mouse and keyboard, open and copy files, change and delete files, share the "
      "clipboard and reach the local network.",
      "Watch", "watch", "Help", "Full"};
  auto expectOurWords = [&] {
    const auto found = uitexttest::foreignWords(r.fr.texts(), {}, hostSays);
    EXPECT_TRUE(found.empty()) << "drawn, not in the language:" << uitexttest::listed(found);
  };
  for (auto page : {pageConnect, pageShare, pageSettings, pageKeys}) {
    SCOPED_TRACE(page);
    h.section = page;
    r.clk.advance(3s);
    r.frame();
    r.frame();
    expectOurWords();
  }
  // The composer of a new key, with the files capability on (its folder
  // choice shows).
  ASSERT_TRUE(r.click(&h.newKeyBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.PinSeq >= 1 && !f.comp.Lives.empty(); }));
  r.frame();
  expectOurWords();
  ASSERT_GE(h.compLevelBtns.size(), 3u);
  ASSERT_TRUE(r.click(&h.compLevelBtns[2]));  // the widest level: files too
  r.frame();
  EXPECT_TRUE(r.shows(uitext::T("Files:"))) << "no folder choice to look at";
  expectOurWords();
  // A host with no standing access given: the Keys page says so.
  ASSERT_TRUE(r.click(&h.compCancelBtn));
  r.api->setDoc("pins", Json::array());
  r.api->setDoc("permissions", Json::array());
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.pins.empty() && f.grants.empty(); }));
  EXPECT_TRUE(r.shows(uitext::T("Nothing has been given standing access. Every session will be asked for.")));
  expectOurWords();
}

// A Host that sends a great many warnings or viewers gets a few of them
// drawn and a line that says how many more there are.
TEST(HomePages, LongListsOfTheHostAreCut) {
  uitext::Set("en");
  pageRig r(false);
  vyrHome& h = *r.h;
  Json warnings = Json::array();
  for (int i = 0; i < 1000; ++i) warnings.push_back("warning " + std::to_string(i));
  r.api->setStatus("warnings", warnings);
  for (int i = 0; i < 50; ++i) r.api->addSession("viewer " + std::to_string(i), "relay", 5);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.sessions.size() == 50; }));
  auto count = [&](std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& t : r.fr.texts()) n += t.starts_with(prefix);
    return n;
  };
  h.section = pageShare;
  r.frame();
  EXPECT_EQ(count("! warning "), 6u);
  EXPECT_TRUE(r.shows("… and 994 more warnings, not shown here."));
  h.section = pageSettings;
  r.frame();
  EXPECT_EQ(count("viewer "), 20u);
  EXPECT_TRUE(r.shows("… and 30 more viewers, not shown here."));
  EXPECT_LE(h.viewerBtns.size(), 50u);
  uitext::Set("es");
  r.frame();
  EXPECT_TRUE(r.shows("… y 30 visores más, que no se muestran aquí."));
  uitext::Set("en");
}

// How many pixels of the box are close to the colour.
int near(const gui::Pixels& px, gui::RectF box, gui::Color c) {
  int n = 0;
  for (int y = std::max(0, int(box.min.y)); y < std::min(px.height(), int(box.max.y)); ++y)
    for (int x = std::max(0, int(box.min.x)); x < std::min(px.width(), int(box.max.x)); ++x) {
      const gui::Color p = px.at(x, y);
      if (std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b) < 24) ++n;
    }
  return n;
}

// The Settings, Share and Keys pages (composer open, a key for every
// lifespan with one open on its date picker, the ledger) in a dark and a
// light mode, written as PNG files; the page has the mode's colours and a
// wide key is drawn in the danger colour.
TEST(HomePages, PicturesOfSettingsShareAndKeysInTwoModes) {
  uitext::Set("en");
  pageRig r(true, {1280, 2400});
  auto back = base::defer([] { theme::Set(theme::Nightshine); });
  r.api->setStatus("shareSwitch", true);
  r.api->setStatus("sharing", true);
  r.api->setStatus("receipt", "Ann's laptop may see the screen until you stop it.");
  r.api->setStatus("pinSet", true);
  r.api->setDoc("service", Json{{"supported", true}, {"installed", false}, {"running", false}});
  r.api->setDoc("autostart", Json{{"supported", true}, {"installed", true}});
  r.api->setDoc("menuentry", Json{{"supported", true}, {"installed", false}});
  r.api->addSession("Ann's laptop", "direct", 930);
  r.api->setStatus("bytesUp", 5 << 20);
  r.api->setStatus("direct_bytes", 5 << 20);
  r.api->addChat("Ann", "I can see your screen now.");
  Json caps = Json::array();
  auto key = [](const char* id, const char* name, std::vector<std::string> on, const char* expiry, bool wide) {
    static const char* keys[] = {"screen", "input", "files", "delete", "clipboard", "tunnel"};
    static const char* labels[] = {"See the screen", "Use the mouse and keyboard", "Open and copy files",
                                   "Change and delete files", "Share the clipboard", "Reach the local network"};
    Json cs = Json::array();
    for (int i = 0; i < 6; ++i)
      cs.push_back(Json{{"key", keys[i]}, {"label", labels[i]}, {"on", std::find(on.begin(), on.end(), keys[i]) != on.end()},
                        {"heavy", i % 2 == 1}});
    Json k{{"id", id}, {"name", name}, {"summary", wide ? "Help access" : "Watch access"},
           {"sentence", wide ? "Can see the screen and use the mouse and keyboard." : "Can see the screen."},
           {"caps", cs}, {"expiry", expiry}, {"lastUsed", "used yesterday"}};
    if (wide) k["wide"] = true;
    return k;
  };
  r.api->setDoc("pins", Json::array({key("p1", "the printer", {"screen"}, "one use", false),
                                     key("p2", "front desk", {"screen", "input", "clipboard"}, "never expires", true),
                                     key("p3", "Ann", {"screen"}, "until 2031-06-01 09:00", false)}));
  r.api->setDoc("permissions", Json::array({key("d1", "Bo's phone", {"screen", "files"}, "until 2031-01-01 10:00", false)}));
  Json rows = Json::array();
  rows.push_back(Json{{"kind", "grant"}, {"at", 1772892300}, {"viewer", {{"name", "support-laptop"}, {"ip", "10.0.0.7"}}},
                      {"host", {{"user", "ann"}, {"name", "desk-7"}}}, {"caps", {"screen", "input"}}, {"path", "punch"}});
  rows.push_back(Json{{"kind", "session"}, {"at", 1772892400}, {"viewer", {{"name", "support-laptop"}}},
                      {"how", "key"}, {"caps", {"screen"}}, {"closed", 1772893000}, {"path", "relay"}});
  rows.push_back(Json{{"kind", "revoke"}, {"at", 1772899000}, {"viewer", {{"name", "support-laptop"}}},
                      {"host", {{"user", "ann"}}}});
  r.api->setDoc("access-log", Json{{"rows", rows}});
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) {
    return f.online && f.pins.size() == 3 && f.access.size() == 3 && f.sessions.size() == 1 && f.menu.Supported;
  }));
  vyrHome& h = *r.h;
  // The Keys page: the composer open and the last number key open on its
  // date picker (the key list shows one option chosen per key).
  h.section = pageKeys;
  ASSERT_TRUE(r.click(&h.newKeyBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.PinSeq >= 1 && !f.comp.Lives.empty(); }));
  h.compNameEd.setText("the printer");
  ASSERT_TRUE(r.click(&h.compLifeBtns[1]));

  for (int mode : {int(theme::Nightshine), int(theme::Sunshine)}) {
    h.applyTheme(mode);
    const auto& surf = mode == int(theme::Nightshine) ? theme::kDarkTable : theme::kLightTable;
    for (auto page : {pageSettings, pageShare, pageKeys}) {
      h.section = page;
      r.clk.advance(3s);  // past the toast
      r.frame();
      r.frame();
      auto px = r.fr.render(gui::Color::rgb(0x000000));
      EXPECT_EQ(px->at(1275, 2395), surf[0]) << mode << " " << page;
      const char* name = page == pageSettings ? "settings" : page == pageShare ? "share" : "keys";
      ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/home-" + name + "-mode" + std::to_string(mode) + ".png"));
      if (page == pageKeys) {
        // The wide key (second row) draws its name and border in danger;
        // the first does not.
        auto edit0 = r.fr.rectOf(&h.keyBtns.of({false, "p1"}).edit), edit1 = r.fr.rectOf(&h.keyBtns.of({false, "p2"}).edit);
        ASSERT_TRUE(edit0 && edit1);
        const gui::Color danger = theme::viewerPalette().danger;
        const gui::RectF band0{{0, edit0->min.y - 14}, {edit0->min.x, edit0->max.y + 14}};
        const gui::RectF band1{{0, edit1->min.y - 14}, {edit1->min.x, edit1->max.y + 14}};
        EXPECT_GT(near(*px, band1, danger), 4 * near(*px, band0, danger) + 20) << mode;
        EXPECT_TRUE(r.shows("NEW KEY"));
        EXPECT_TRUE(r.shows("ACCESS LEDGER · 3"));
      }
    }
  }
  // A key row open on each lifespan in turn, for the pictures.
  h.applyTheme(int(theme::Nightshine));
  h.section = pageKeys;
  ASSERT_TRUE(r.click(&h.compCancelBtn));
  ASSERT_TRUE(r.click(&h.keyBtns.of({false, "p3"}).edit));
  ASSERT_TRUE(r.click(&h.keyBtns.of({false, "p3"}).lives[2]));  // the date option opens its picker, sends nothing
  r.clk.advance(3s);
  r.frame();
  auto px = r.fr.render(gui::Color::rgb(0x000000));
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/home-keys-row-date.png"));
  EXPECT_EQ(h.rowDateFor, "p3");
}

}  // namespace
