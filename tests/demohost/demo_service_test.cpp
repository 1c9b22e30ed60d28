// The demo host's options that a whole-program run of the viewer needs, as
// a real session model meets them over loopback: a host set up for an
// unattended PIN asks for it, answers a wrong one with "pin-bad" and
// accepts the right one (and never prints it); its echo service, reached
// through a private route of the session, sends every byte back; the
// picture comes once the session is accepted, and never with -no-picture;
// the sessions follow what its Local Host API sets (the PIN, the sharing
// switch, the host chat) and the API says what they do.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <thread>
#include <mutex>

#include "cmd/demo-host/demo_session.hpp"
#include "net/tcp.hpp"
#include "tests/model/fixture.hpp"
#include "testkit/hostapi/local_api.hpp"
#include "viewerapp/home/localhost.hpp"
#include "viewerapp/session/handover.hpp"
#include "viewerapp/session/peer_text.hpp"

using namespace modeltest;
using namespace viewerapp;

namespace {

class DemoServiceTest : public ModelTest {
 protected:
  void serveWith(demohost::sessionOpts o) {
    folder = std::filesystem::temp_directory_path() / ("demo-service-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    files = std::make_shared<testkit::FileHost>(folder);
    demohost::serve(host, files, std::move(o), [this](const std::string& line) {
      std::lock_guard lk(linesMu);
      lines.push_back(line);
    });
  }
  void TearDown() override {
    ModelTest::TearDown();
    if (files) files->stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::vector<std::string> printed() {
    std::lock_guard lk(linesMu);
    return lines;
  }
  static bool needsPin(App& a) {
    std::lock_guard lk(a.mu);
    return a.needPin;
  }
  static std::string pinErrOf(App& a) {
    std::lock_guard lk(a.mu);
    return a.pinErr;
  }

  std::filesystem::path folder;
  std::shared_ptr<testkit::FileHost> files;
  std::mutex linesMu;
  std::vector<std::string> lines;
};

}  // namespace

TEST(DemoPin, MatchesOnlyTheWholePin) {
  const struct {
    const char* sent;
    const char* want;
    bool ok;
  } cases[] = {{"2468", "2468", true}, {"2467", "2468", false}, {"246", "2468", false}, {"24680", "2468", false},
               {"", "2468", false},    {"", "", false},          {" 2468", "2468", false}, {"2468 ", "2468", false},
               {"pin pin", "pin pin", true}};
  for (const auto& c : cases) EXPECT_EQ(demohost::pinMatches(c.sent, c.want), c.ok) << c.sent << " / " << c.want;
}

// The input log: each input message in full, the rest not at all; the
// lines the demo prints keep leaving codes and text out.
TEST_F(DemoServiceTest, TheInputLogHasEveryInputMessageInFull) {
  // Kept by the host's log as long as it writes: the session's end writes
  // to it too.
  struct inputLog {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  auto logged = std::make_shared<inputLog>();
  serveWith({.width = 64, .height = 64, .input = [logged](const std::string& line) {
               std::lock_guard lk(logged->mu);
               logged->lines.push_back(line);
             }});
  auto a = connectedApp();
  a->sendShortcut("KeyQ", {"AltLeft"});
  wire::Msg m;
  m.Kind = "text";
  m.Text = "@\x01€";
  ASSERT_TRUE(a->sendInput(m));
  m = {};
  m.Kind = "button";
  m.Button = 2;
  m.Down = true;
  m.X = 0.5;
  m.Y = 0.25;
  ASSERT_TRUE(a->sendInput(m));
  a->sendCAD();
  ASSERT_TRUE(a->sendQuality(40));
  ASSERT_TRUE(eventually([&] {
    for (const auto& l : printed())
      if (l.find("control quality") != std::string::npos) return true;
    return false;
  }));
  auto linesNow = [&] {
    std::lock_guard lk(logged->mu);
    return logged->lines;
  };
  EXPECT_EQ(linesNow(), (std::vector<std::string>{"session 1: key AltLeft down", "session 1: key KeyQ down",
                                                  "session 1: key KeyQ up", "session 1: key AltLeft up",
                                                  "session 1: text @?€", "session 1: button 2 down 0.500 0.250",
                                                  "session 1: cad"}));
  // The viewer leaves with the button still down: its up (where the pointer
  // was last moved to), then the goodbye.
  const std::size_t before = linesNow().size();
  a->disconnect();
  ASSERT_TRUE(eventually([&] { return linesNow().size() >= before + 2; }));
  const auto end = linesNow();
  ASSERT_EQ(end.size(), before + 2);
  EXPECT_TRUE(end[before].starts_with("session 1: button 2 up ")) << end[before];
  EXPECT_EQ(end[before + 1], "session 1: bye");
  for (const auto& l : printed()) {
    EXPECT_EQ(l.find("KeyQ"), std::string::npos) << l;
    EXPECT_EQ(l.find("@"), std::string::npos) << l;
  }
  const struct {
    const char* kind;
    double x;
    const char* line;
  } other[] = {{"move", 0.125, "move 0.125 0.125"}, {"bye", 0, "bye"}, {"quality", 0, ""}, {"chat", 0, ""}};
  for (const auto& c : other) {
    wire::Msg o;
    o.Kind = c.kind;
    o.X = o.Y = c.x;
    EXPECT_EQ(demohost::inputLine(o), c.line) << c.kind;
  }
}

TEST_F(DemoServiceTest, AWrongPinIsAskedAgainAndTheRightOneAccepted) {
  serveWith({.width = 64, .height = 64, .pin = "24680135"});
  auto a = hostApp();
  a->connect();
  ASSERT_TRUE(eventually([&] { return needsPin(*a) && hasClient(*a); })) << errOf(*a);
  EXPECT_EQ(stateOf(*a), stWaiting);
  a->submitPin("97531864");
  ASSERT_TRUE(eventually([&] { return pinErrOf(*a) == "Wrong PIN — try again."; }));
  EXPECT_TRUE(needsPin(*a));
  EXPECT_NE(stateOf(*a), stConnected);
  a->submitPin("24680135");
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected && !needsPin(*a); })) << errOf(*a);
  EXPECT_TRUE(pinErrOf(*a).empty());
  // The grant comes once the session is accepted.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return !a->accessLine.empty();
  }));
  bool wrongSaid = false, rightSaid = false;
  for (const auto& l : printed()) {
    EXPECT_EQ(l.find("24680135"), std::string::npos) << l;
    EXPECT_EQ(l.find("97531864"), std::string::npos) << l;
    wrongSaid |= l.find("a wrong PIN") != std::string::npos;
    rightSaid |= l.find("the PIN was right") != std::string::npos;
  }
  EXPECT_TRUE(wrongSaid);
  EXPECT_TRUE(rightSaid);
}

TEST_F(DemoServiceTest, WithoutAPinTheSessionIsAcceptedAtOnce) {
  serveWith({.width = 64, .height = 64});
  auto a = connectedApp();
  EXPECT_FALSE(needsPin(*a));
}

TEST_F(DemoServiceTest, ThePictureComesOnceAccepted) {
  serveWith({.width = 64, .height = 64});
  auto a = connectedApp();
  EXPECT_TRUE(eventually([&] { return a->scr.size().ok; }));
}

TEST_F(DemoServiceTest, WithoutThePictureEverythingElseComes) {
  // -no-picture: a host whose screen never arrives.
  serveWith({.width = 64, .height = 64, .picture = false});
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return !a->accessLine.empty();
  }));
  // The picture would have begun with the grant; a second more shows none.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(a->scr.size().ok);
  EXPECT_EQ(stateOf(*a), stConnected);
}

TEST_F(DemoServiceTest, ARouteToTheEchoServiceEchoes) {
  demohost::echoService echo("127.0.0.1");
  ASSERT_GT(echo.port(), 0);
  serveWith({.width = 64, .height = 64});
  auto a = connectedApp();
  auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
  ASSERT_TRUE(ln);
  const int local = (*ln)->addr().port;
  (void)(*ln)->close();
  ASSERT_TRUE(a->addTunnel(local, "127.0.0.1:" + std::to_string(echo.port())));
  auto c = net::dialTcp("127.0.0.1", std::uint16_t(local), std::chrono::steady_clock::now() + kPatience);
  ASSERT_TRUE(c) << c.error().message();
  std::string sent(100000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = char('a' + i % 26);
  std::thread writer([&] { (void)(*c)->write(base::asBytes(sent)); });
  std::string got;
  std::array<std::uint8_t, 8192> buf{};
  while (got.size() < sent.size()) {
    auto n = (*c)->read(buf);
    if (!n || *n == 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  writer.join();
  EXPECT_EQ(got, sent);
  (void)(*c)->close();
  a->removeTunnel(local);
}

// The demo host lists its live sessions on its Local Host API, as the
// viewer's Home reads it: Disconnect there ends the session, Block ends it
// and declines that viewer's next session, while another viewer still gets
// in.
TEST_F(DemoServiceTest, SessionsAreListedOnTheLocalHostApiAndEndOrAreBlockedFromIt) {
  auto api = std::make_shared<testkit::hostapi::LocalApi>();
  host.serveLocalApi(api);
  serveWith({.width = 64, .height = 64, .api = api});
  const localHostClient c(host.port(), 4s);
  auto listed = [&] {
    std::vector<vyrHostSession> ss;
    auto r = c.get("/api/sessions");
    if (r) (void)decodeBody(*r, ss);
    return ss;
  };
  auto kick = [&](std::uint64_t id, bool block) {
    auto r = c.send("POST", "/api/kick", {{"id", id}, {"block", block}});
    return r && r->statusCode == 200;
  };

  auto a = makeAppAs(host.ip(), host.port(), "viewer-00000000000000aa");
  a->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
  std::vector<vyrHostSession> ss;
  ASSERT_TRUE(eventually([&] { return (ss = listed()).size() == 1; }));
  EXPECT_EQ(ss[0].Who, viewerDisplayName());
  EXPECT_EQ(ss[0].Transport, "direct");

  // Disconnect: the session ends as ended by the other side, and goes.
  ASSERT_TRUE(kick(ss[0].ID, false));
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stEnded; })) << errOf(*a);
  EXPECT_EQ(errOf(*a), "The other side ended this session.");
  EXPECT_TRUE(eventually([&] { return listed().empty(); }));

  // The same viewer again, then blocked: its next session is declined.
  auto b = makeAppAs(host.ip(), host.port(), "viewer-00000000000000aa");
  b->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*b) == stConnected; })) << errOf(*b);
  ASSERT_TRUE(eventually([&] { return (ss = listed()).size() == 1; }));
  ASSERT_TRUE(kick(ss[0].ID, true));
  ASSERT_TRUE(eventually([&] { return stateOf(*b) == stEnded; })) << errOf(*b);
  auto again = makeAppAs(host.ip(), host.port(), "viewer-00000000000000aa");
  again->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*again) == stDeclined; })) << errOf(*again);
  EXPECT_EQ(errOf(*again), "The person at that machine declined the session.");
  EXPECT_TRUE(listed().empty());
  // Another viewer is not blocked.
  auto other = makeAppAs(host.ip(), host.port(), "viewer-00000000000000bb");
  other->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*other) == stConnected; })) << errOf(*other);
  EXPECT_TRUE(eventually([&] { return listed().size() == 1; }));
}

// The second viewer the demo host plays lists each real viewer as what it
// joined as: one that joined to control has control and is asked for it
// now and then; one that joined to watch (as after handing control over)
// is listed as watching, control stays with the second viewer, and nobody
// asks a watching viewer to give up what it does not have.
TEST_F(DemoServiceTest, TheSecondViewerListsARealViewerAsWhatItJoinedAs) {
  serveWith({.width = 64,
             .height = 64,
             .visitor = demohost::visitorOpts{.name = "Sam", .askEvery = std::chrono::milliseconds(300)},
             .picture = false});
  struct Case {
    bool control;           // the viewer joins to control
    bool selfHasControl;    // the host's list says of it
    bool visitorHasControl;
    bool askedOfIt;         // the second viewer asks it for control
  } cases[] = {{true, true, false, true}, {false, false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control ? "joined to control" : "joined to watch");
    auto a = hostApp(c.control);
    a->connect();
    ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
    ASSERT_TRUE(eventually([&] { return a->hand.Viewers().size() == 2; }));
    const auto viewers = a->hand.Viewers();
    for (const auto& v : viewers) {
      if (v.Self)
        EXPECT_EQ(v.Control, c.selfHasControl);
      else
        EXPECT_EQ(v.Control, c.visitorHasControl) << v.Name;
    }
    if (c.askedOfIt) {
      EXPECT_TRUE(eventually([&] { return a->hand.Ask().has_value(); }));
    } else {
      // Ten times the second viewer's interval: a request would have come.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      EXPECT_FALSE(a->hand.Ask().has_value());
    }
    if (!c.control) {
      // Asking gets control from it after a moment, and the list says so.
      a->RequestControl("");
      ASSERT_TRUE(eventually([&] {
        for (const auto& v : a->hand.Viewers())
          if (v.Self) return v.Control;
        return false;
      }));
      EXPECT_TRUE(a->controlAllowed());
    }
    a->disconnect();
  }
}

// With more viewers asked for, the second viewer's list names them too, as
// watching: a host with a big audience, as the viewer counts it. (Twenty
// thousand: a hundred thousand took over the test's patience under the
// address sanitizer on a busy machine; the viewer's own tests take lists of
// that size.)
TEST_F(DemoServiceTest, TheSecondViewerCanListABigAudience) {
  serveWith({.width = 64,
             .height = 64,
             .visitor = demohost::visitorOpts{.name = "Sam", .moreViewers = 20000},
             .picture = false});
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] { return a->hand.Others() == 20001; })) << a->hand.Others();
  EXPECT_EQ(a->hand.Viewers().size(), kPeerListItems);
  EXPECT_EQ(a->hand.More(), 20002 - kPeerListItems);
}

// What the viewer's Home sets on the demo host's Local Host API is what its
// sessions do, and its status says what they do: a PIN set there is asked
// of the next session (a wrong one counted), and asks nothing once turned
// off; a message of the host chat reaches every viewer let in, and a
// viewer's line shows in the host chat; "inControl" names the viewer that
// holds control; with sharing stopped the sessions that run end as stopped
// by the host and a new one is refused before it starts, until sharing is
// on again.
TEST_F(DemoServiceTest, TheSessionsDoWhatTheLocalHostApiSetsAndItSaysWhatTheyDo) {
  auto api = std::make_shared<testkit::hostapi::LocalApi>();
  host.serveLocalApi(api);
  serveWith({.width = 64, .height = 64, .picture = false, .api = api});
  const localHostClient c(host.port(), 4s);
  auto post = [&](const char* path, base::OrderedJson body) {
    auto r = c.send("POST", path, body);
    return r && r->statusCode == 200;
  };
  auto status = [&] {
    vyrHostStatus s;
    if (auto r = c.get("/api/status")) (void)decodeBody(*r, s);
    return s;
  };
  auto hostChat = [&] {
    vyrHostChat ch;
    if (auto r = c.get("/api/chat")) (void)decodeBody(*r, ch);
    return ch;
  };
  auto heard = [](App& a, const std::string& text, bool fromHost) {
    std::lock_guard lk(a.mu);
    for (const auto& l : a.chat)
      if (l.text == text && l.fromHost == fromHost) return true;
    return false;
  };

  // The PIN set in the Home is asked; a wrong one counts.
  ASSERT_TRUE(post("/api/pin", {{"pin", "2468"}}));
  EXPECT_TRUE(status().PinSet);
  auto a = hostApp();
  a->connect();
  ASSERT_TRUE(eventually([&] { return needsPin(*a) && hasClient(*a); })) << errOf(*a);
  a->submitPin("1357");
  ASSERT_TRUE(eventually([&] { return pinErrOf(*a) == "Wrong PIN — try again."; }));
  EXPECT_TRUE(eventually([&] { return status().PinFails == 1; }));
  a->submitPin("2468");
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
  // Who holds control is said: the viewer that joined to control.
  EXPECT_TRUE(eventually([&] { return status().InControl == viewerDisplayName(); })) << status().InControl;

  // Turned off: the next session is let in at once.
  ASSERT_TRUE(post("/api/pin", {{"pin", ""}}));
  auto b = connectedApp();
  EXPECT_FALSE(needsPin(*b));

  // The host chat reaches both viewers, and a viewer's line the host chat.
  ASSERT_TRUE(post("/api/chat", {{"text", "Hello from the desk"}}));
  EXPECT_TRUE(eventually([&] { return heard(*a, "Hello from the desk", true); }));
  EXPECT_TRUE(eventually([&] { return heard(*b, "Hello from the desk", true); }));
  a->sendChat("thanks");
  EXPECT_TRUE(eventually([&] {
    for (const auto& m : hostChat().Messages)
      if (m.Text == "thanks" && !m.FromHost) return true;
    return false;
  }));

  // Sharing stopped: both end as stopped by the host, and a new session is
  // refused before it starts.
  ASSERT_TRUE(post("/api/share", {{"on", false}}));
  for (App* x : {a.get(), b.get()}) {
    ASSERT_TRUE(eventually([&] { return stateOf(*x) == stEnded; })) << errOf(*x);
    EXPECT_EQ(errOf(*x), "That device stopped sharing. It will be reachable again when the person there starts sharing.");
  }
  const std::size_t served = host.sessions().size();
  auto d = hostApp();
  d->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*d) == stError; })) << String(stateOf(*d));
  EXPECT_NE(errOf(*d).find("not sharing"), std::string::npos) << errOf(*d);
  EXPECT_EQ(host.sessions().size(), served) << "a session was served while sharing was off";
  EXPECT_TRUE(eventually([&] { return status().InControl.empty() && status().Viewers == 0; }));
  // On again: sessions are taken.
  ASSERT_TRUE(post("/api/share", {{"on", true}}));
  auto e = connectedApp();
  EXPECT_EQ(stateOf(*e), stConnected);
}

// "inControl" follows control as it moves: a viewer that joined to watch
// holds none, and with the second viewer beside it, control is the second
// viewer's until it is asked back.
TEST_F(DemoServiceTest, TheLocalHostApiNamesWhoHoldsControl) {
  auto api = std::make_shared<testkit::hostapi::LocalApi>();
  host.serveLocalApi(api);
  serveWith({.width = 64,
             .height = 64,
             .visitor = demohost::visitorOpts{.name = "Sam", .askEvery = std::chrono::milliseconds(300)},
             .picture = false,
             .api = api});
  const localHostClient c(host.port(), 4s);
  auto inControl = [&] {
    vyrHostStatus s;
    if (auto r = c.get("/api/status")) (void)decodeBody(*r, s);
    return s.InControl;
  };
  auto a = hostApp(true);
  a->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
  ASSERT_TRUE(eventually([&] { return inControl() == viewerDisplayName(); })) << inControl();
  // The second viewer asks; the answer hands control over.
  ASSERT_TRUE(eventually([&] { return a->hand.Ask().has_value(); }));
  a->AnswerControlRequest(kAnswerWatch);
  EXPECT_TRUE(eventually([&] { return inControl() == "Sam"; })) << inControl();
  // Asked back, it comes back after a moment.
  a->RequestControl("");
  EXPECT_TRUE(eventually([&] { return inControl() == viewerDisplayName(); })) << inControl();
  a->disconnect();
  EXPECT_TRUE(eventually([&] { return inControl().empty(); })) << inControl();
}
