// What a session tab does around the moments a session is locked, unlocked,
// ended and started again: no handover dialog over the PIN card, and the
// PIN typed there reaching only the PIN check; a dialog that opens by
// itself taking neither the keyboard focus nor, for a moment, the presses
// meant for what was under it; the handover dialog gone with the link it
// belongs to; "Give up and leave" sending the typed reason and the tab
// saying that this viewer left; and a new connection never showing the
// previous one's picture. Each against the host double on loopback.
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "gui/editor.hpp"
#include "gui/headless.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/media/pictures.hpp"
#include "tests/views/fixture.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"

// A namespace of its own: the suite's sources are compiled together, and
// other files have helpers of the same names.
namespace session_ends {

using namespace viewtest;
using namespace viewerapp;

namespace {


void shot(const Tab& t, const std::string& name) {
  auto px = t.fr.render(theme::viewerPalette().bg);
  ASSERT_TRUE(px);
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/session-ends-" + name + ".png"));
}

wire::Msg consent(std::string state) {
  wire::Msg m;
  m.Kind = "consent";
  m.State = std::move(state);
  return m;
}

const void* tagOf(vyrkit::vyrInput& field) { return static_cast<gui::Editor*>(&field); }

bool focused(Tab& t, vyrkit::vyrInput& field) { return t.fr.input().focused(tagOf(field)); }

bool needsPin(App& a) {
  std::lock_guard lk(a.mu);
  return a.needPin && a.cli != nullptr;
}

class SessionEnds : public ViewTest {
 protected:
  // Sends a picture from the host and waits until the session holds it.
  static void sendPicture(App& a, const testkit::HostSessionPtr& hs) {
    testkit::ScreenSender tx(hs, {.bitrate = 500'000, .fps = 10, .screenContent = true});
    ASSERT_TRUE(tx.sendPicture(testkit::media::solidPicture(640, 360, {40, 90, 160}), true).has_value());
    ASSERT_TRUE(eventually([&] {
      const auto si = a.scr.imageOp();
      return si.ok && si.image && si.image->width == 640;
    }));
  }
  // Lets the link drop and waits until the automatic reconnect is live.
  void dropAndReconnect(Tab& t, const testkit::HostSessionPtr& hs) {
    const auto mark = clock.requested().size();
    hs->abort();
    ASSERT_TRUE(eventually([&] { return modeltest::sleptFor(clock, 2s, mark) != 0; }));
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t.app) == stConnected; }));
  }
  // A live tab with a second viewer listed and its request waiting, the
  // handover dialog open by itself and past its first moment.
  std::unique_ptr<Tab> askedTab(testkit::HostSessionPtr& hs) {
    auto t = liveTab(hs);
    EXPECT_TRUE(hs->sendCtrl(viewerList({{1, "me", true, 0, true}, {2, "Sam at the front desk", false, 0, false}})));
    EXPECT_TRUE(hs->sendCtrl(askFrom(2, "Sam at the front desk", "my turn")));
    EXPECT_TRUE(eventually([&] { return t->app->hand.Ask().has_value() && t->app->hand.Others() == 1; }));
    t->frames(2);
    EXPECT_TRUE(t->u->pendHandover);
    t->fr.now += 1s;
    t->frame();
    return t;
  }
};

}  // namespace

TEST_F(SessionEnds, NoHandoverDialogOverThePinCardAndThePinGoesOnlyToThePinCheck) {
  auto sc = host.script();
  sc.consent = "pin";
  host.setScript(sc);
  auto t = std::make_unique<Tab>(hostApp());
  ui& u = *t->u;
  t->app->connect();
  ASSERT_TRUE(eventually([&] { return needsPin(*t->app); }));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  // A second viewer is listed, holding nothing, and asks for control while
  // the PIN card shows (as the demo host's second viewer does); the host
  // even lists this viewer as in control.
  ASSERT_TRUE(hs->sendCtrl(viewerList({{1, "me", true, 0, true}, {2, "Sam at the front desk", false, 0, false}})));
  ASSERT_TRUE(hs->sendCtrl(askFrom(2, "Sam at the front desk", "")));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value(); }));
  t->frames(3);
  ASSERT_TRUE(t->drawn(tagOf(u.pinEd))) << "the PIN card";
  EXPECT_FALSE(t->drawn(&u.modalScrim));
  EXPECT_FALSE(shows(*t, "Who is on this machine"));
  EXPECT_EQ(chooseDialog(u, false), dialogKind::none);
  // The pill opens nothing over the card either.
  if (t->drawn(&u.controlPillBtn)) {
    ASSERT_TRUE(t->click(&u.controlPillBtn));
    EXPECT_FALSE(t->drawn(&u.modalScrim));
  }
  shot(*t, "pin-card-with-a-request");
  // A wrong PIN, then the right one, each clicked into the field, typed and
  // sent with Return; the request is asked again in between.
  for (const std::string pin : {"1357", "2468"}) {
    ASSERT_TRUE(t->click(tagOf(u.pinEd)));
    EXPECT_TRUE(focused(*t, u.pinEd));
    t->fr.type(pin);
    t->frame();
    t->fr.key(gui::Key::Return);
    t->frames(2);
    EXPECT_FALSE(t->drawn(&u.modalScrim)) << pin;
    if (pin == "1357") {
      // The host answers once the PIN has reached it.
      ASSERT_TRUE(eventually([&] { return seen(hs, "pin").size() == 1; }));
      ASSERT_TRUE(hs->sendCtrl(consent("pin-bad")));
      ASSERT_TRUE(hs->sendCtrl(askFrom(2, "Sam at the front desk", "again")));
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(t->app->mu);
        return t->app->pinErr == "Wrong PIN — try again.";
      }));
      t->frames(2);
      EXPECT_FALSE(t->drawn(&u.modalScrim));
      EXPECT_TRUE(t->drawn(tagOf(u.pinEd)));
    }
  }
  flush(*t->app, hs);
  const auto pins = seen(hs, "pin");
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0].Text, "1357");
  EXPECT_EQ(pins[1].Text, "2468");
  EXPECT_TRUE(seen(hs, "viewer-message").empty());
  EXPECT_TRUE(seen(hs, "control-response").empty());
  EXPECT_TRUE(t->app->hand.Lines().empty());
  EXPECT_EQ(u.hoMsgEd.text(), "");
  // Unlocked: the dialog opens by itself now, and takes no keyboard focus.
  ASSERT_TRUE(hs->sendCtrl(consent("accepted")));
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected && !needsPin(*t->app); }));
  t->frames(2);
  EXPECT_TRUE(u.pendHandover);
  EXPECT_TRUE(shows(*t, "Who is on this machine"));
  EXPECT_TRUE(shows(*t, "Sam at the front desk is asking for control"));
  EXPECT_FALSE(focused(*t, u.hoMsgEd));
  shot(*t, "handover-after-unlock");
}

TEST_F(SessionEnds, ADialogThatOpensByItselfTakesNoFocusAndHoldsBackPressesForAMoment) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  // The user is typing a chat line when another viewer asks for control.
  u.tab = secChat;
  t->type(u.chatEd, "hel");
  ASSERT_TRUE(focused(*t, u.chatEd));
  ASSERT_TRUE(hs->sendCtrl(viewerList({{1, "me", true, 0, true}, {2, "Sam", false, 0, false}})));
  ASSERT_TRUE(hs->sendCtrl(askFrom(2, "Sam", "")));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value(); }));
  t->frame();
  ASSERT_TRUE(u.pendHandover);
  t->frame();
  ASSERT_TRUE(t->drawn(&u.hoRefuseBtn));
  // It took no focus: the chat field keeps it, the message field has none.
  EXPECT_TRUE(focused(*t, u.chatEd));
  EXPECT_FALSE(focused(*t, u.hoMsgEd));
  // For its first moment its controls take no press: the message field is
  // not focused by a click and gets no typing; "Keep control" sends nothing.
  ASSERT_TRUE(t->click(tagOf(u.hoMsgEd)));
  EXPECT_FALSE(focused(*t, u.hoMsgEd));
  t->fr.type("2468");
  t->fr.key(gui::Key::Return);
  t->frame();
  EXPECT_EQ(u.hoMsgEd.text(), "");
  ASSERT_TRUE(t->click(&u.hoRefuseBtn));
  flush(*t->app, hs);
  EXPECT_TRUE(seen(hs, "viewer-message").empty());
  EXPECT_TRUE(seen(hs, "control-response").empty());
  EXPECT_TRUE(t->app->hand.Ask().has_value());
  // Half a second on, it takes them.
  t->fr.now += 499ms;
  ASSERT_TRUE(t->click(&u.hoRefuseBtn));
  flush(*t->app, hs);
  EXPECT_TRUE(seen(hs, "control-response").empty()) << "still within the moment";
  t->fr.now += 2ms;
  ASSERT_TRUE(t->click(tagOf(u.hoMsgEd)));
  EXPECT_TRUE(focused(*t, u.hoMsgEd));
  ASSERT_TRUE(t->click(&u.hoRefuseBtn));
  flush(*t->app, hs);
  ASSERT_EQ(seen(hs, "control-response").size(), 1u);
  // A new request while the dialog is open fills it anew: the moment starts again.
  ASSERT_TRUE(hs->sendCtrl(askFrom(2, "Sam", "now?")));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value(); }));
  t->frames(2);
  ASSERT_TRUE(t->click(&u.hoWatchBtn));
  flush(*t->app, hs);
  EXPECT_EQ(seen(hs, "control-response").size(), 1u);
  t->fr.now += 600ms;
  ASSERT_TRUE(t->click(&u.hoWatchBtn));
  flush(*t->app, hs);
  ASSERT_EQ(seen(hs, "control-response").size(), 2u);
  EXPECT_EQ(seen(hs, "control-response")[1].Answer, "watch");
}

TEST_F(SessionEnds, TheMomentIsAPropertyOfEveryDialogThatOpensByItself) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  // The resume prompt: the session offers it, nobody clicked for it.
  {
    std::lock_guard lk(t->app->mu);
    persistedXfer r;
    r.name = "part.bin";
    t->app->files.resumePrompt.push_back(r);
  }
  t->frame();
  ASSERT_TRUE(t->drawn(&u.resumeDiscardBtn));
  ASSERT_TRUE(t->click(&u.resumeDiscardBtn));
  t->frames(2);
  std::this_thread::sleep_for(300ms);  // a discard would run on a background task
  EXPECT_TRUE(t->app->hasResumePrompt());
  t->fr.now += 600ms;
  ASSERT_TRUE(t->click(&u.resumeDiscardBtn));
  EXPECT_TRUE(eventually([&] { return !t->app->hasResumePrompt(); }));
  // The handover dialog opened by the user from the pill takes a press at once.
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  ASSERT_TRUE(u.pendHandover);
  ASSERT_TRUE(t->click(&u.handoverCloseBtn));
  EXPECT_FALSE(u.pendHandover);
  // So does the disconnect question.
  u.pendDisconnect = true;
  t->frame();
  ASSERT_TRUE(t->click(&u.discCancelBtn));
  EXPECT_FALSE(u.pendDisconnect);
  // Each dialog names whether it opens by itself.
  EXPECT_TRUE(opensByItself(u, dialogKind::over));
  EXPECT_TRUE(opensByItself(u, dialogKind::resume));
  EXPECT_FALSE(opensByItself(u, dialogKind::handover));
  for (auto k : {dialogKind::info, dialogKind::log, dialogKind::diag, dialogKind::move, dialogKind::del,
                 dialogKind::text, dialogKind::restart, dialogKind::disconnect, dialogKind::nick, dialogKind::key})
    EXPECT_FALSE(opensByItself(u, k));
}

TEST_F(SessionEnds, TheHandoverDialogGoesWithTheLinkItBelongsTo) {
  for (const std::string end : {"kicked", "stopped", "dropped"}) {
    SCOPED_TRACE(end);
    testkit::HostSessionPtr hs;
    auto t = askedTab(hs);
    ui& u = *t->u;
    ASSERT_TRUE(t->drawn(&u.hoRefuseBtn));
    // This viewer's own request waits too.
    t->app->RequestControl("");
    ASSERT_TRUE(t->app->hand.Pending());
    if (end == "dropped")
      hs->close();
    else
      ASSERT_TRUE(hs->sendCtrl(consent(end)));
    ASSERT_TRUE(eventually([&] { return !modeltest::hasClient(*t->app); }));
    // The link's end lets go of the client first and of the waiting
    // requests just after, on the task that ends it.
    EXPECT_TRUE(eventually([&] { return !t->app->hand.Ask() && !t->app->hand.Pending(); }));
    t->frames(2);
    EXPECT_FALSE(u.pendHandover);
    EXPECT_FALSE(t->drawn(&u.modalScrim));
    EXPECT_FALSE(shows(*t, "Who is on this machine"));
    if (end != "dropped") {
      EXPECT_TRUE(t->drawn(&u.connectBtn)) << "the connect form is in view";
      if (end == "kicked") shot(*t, "kicked-with-a-request");
    }
    t->app->disconnect();
  }
}

TEST_F(SessionEnds, GiveUpAndLeaveSendsTheReasonAndSaysThisViewerLeft) {
  testkit::HostSessionPtr hs;
  auto t = askedTab(hs);
  ui& u = *t->u;
  // The field as a tab opened for the host's standard port shows it: the
  // host alone.
  std::string ip;
  int port = 0;
  {
    std::lock_guard lk(t->app->mu);
    ip = t->app->host;
    port = t->app->port;
  }
  u.hostEd.setText(ip);
  t->type(u.hoMsgEd, "back in five");
  ASSERT_TRUE(t->click(&u.hoLeaveBtn));
  flush(*t->app, hs);
  EXPECT_EQ(u.hoMsgEd.text(), "");
  // The reason goes first, as a line to the other viewers ("control-response"
  // carries no text), then the answer.
  std::vector<std::string> order;
  for (const auto& m : hs->ctrlSeen())
    if (m.Kind == "viewer-message" || m.Kind == "control-response") order.push_back(m.Kind);
  ASSERT_EQ(order, (std::vector<std::string>{"viewer-message", "control-response"}));
  EXPECT_EQ(seen(hs, "viewer-message")[0].Text, "back in five");
  EXPECT_EQ(seen(hs, "control-response")[0].Answer, "leave");
  EXPECT_EQ(seen(hs, "control-response")[0].From, 2u);
  // The host ends the session as asked: the tab says this viewer left.
  ASSERT_TRUE(hs->sendCtrl(consent("kicked")));
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stEnded; }));
  t->frames(2);
  EXPECT_TRUE(shows(*t, "You gave up control and left this session.")) << allText(*t);
  EXPECT_FALSE(shows(*t, "The other side ended this session."));
  EXPECT_FALSE(u.pendHandover);
  EXPECT_FALSE(t->drawn(&u.modalScrim));
  EXPECT_FALSE(modeltest::reconnecting(*t->app));
  // The user's own choice is a note, not an error: nowhere in the danger
  // colour, no "Details ›" and no card that opens the log.
  const gui::Color danger = theme::viewerPalette().danger;
  int said = 0;
  for (const auto& r : t->fr.inspect())
    if (r.kind == gui::DrawKind::Text && r.text.find("You gave up control") != std::string::npos) {
      ++said;
      EXPECT_FALSE(r.color.r == danger.r && r.color.g == danger.g && r.color.b == danger.b) << "drawn as an error";
    }
  EXPECT_GE(said, 1);
  EXPECT_FALSE(shows(*t, "Details ›"));
  EXPECT_FALSE(t->drawn(&u.logBtn2));
  // The field holds the address the session had, port included, ready for
  // Connect again.
  EXPECT_EQ(u.hostEd.text(), fmt::format("{}:{}", ip, port));
  shot(*t, "left");
  // What the user types there afterwards stays.
  u.hostEd.setText("10.0.0.9");
  t->frames(2);
  EXPECT_EQ(u.hostEd.text(), "10.0.0.9");
}

// An end the user did not choose is still said as an error, with its
// details a click away.
TEST_F(SessionEnds, AnEndByTheOtherSideStaysAnError) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  ASSERT_TRUE(hs->sendCtrl(consent("kicked")));
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stEnded; }));
  t->frames(2);
  EXPECT_TRUE(shows(*t, "The other side ended this session."));
  EXPECT_TRUE(shows(*t, "Details ›"));
  EXPECT_TRUE(t->drawn(&u.logBtn2));
}

// In full screen a field the user clicks takes the typing, with a host that
// sends no picture too: the picture takes the keyboard focus once, when
// full screen starts or in the first frame the picture takes keys, and
// never from a field the user clicked.
TEST_F(SessionEnds, InFullScreenTheFieldTheUserClicksTakesTheTyping) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);  // the host sends no picture
  ui& u = *t->u;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      t->frame();
      u.isFullscreen = u.wantFullscreen;  // the window follows the tab's wish
    }
  };
  ASSERT_TRUE(t->click(&u.fsBtn));
  frames(3);
  ASSERT_TRUE(u.isFullscreen);
  EXPECT_FALSE(t->drawn(u.screenTag.get())) << "no picture, so nothing over it takes keys";
  // The chat panel over the full-screen view; its composer clicked, typed
  // into and sent with Return.
  ASSERT_TRUE(t->click(&u.fsChatBtn));
  ASSERT_TRUE(u.fsChatOpen);
  ASSERT_TRUE(t->click(tagOf(u.chatEd)));
  frames(3);
  EXPECT_TRUE(focused(*t, u.chatEd));
  t->fr.type("hello from full screen");
  frames(1);
  EXPECT_EQ(u.chatEd.text(), "hello from full screen");
  t->fr.key(gui::Key::Return);
  frames(1);
  // A chat line goes out on a task of its own, not on the ordered lane.
  ASSERT_TRUE(eventually([&] { return seen(hs, "chat").size() == 1; }));
  EXPECT_EQ(seen(hs, "chat")[0].Text, "hello from full screen");
  // The picture comes now: the field the user clicked keeps the focus.
  sendPicture(*t->app, hs);
  frames(3);
  ASSERT_TRUE(t->drawn(u.screenTag.get()));
  EXPECT_TRUE(focused(*t, u.chatEd));
  t->fr.type("still here");
  frames(1);
  EXPECT_EQ(u.chatEd.text(), "still here");
  shot(*t, "full-screen-composer");
  // A new connection, full screen again before its picture, nothing
  // clicked: the picture takes the focus in the first frame it is there.
  u.chatEd.setText("");
  t->app->disconnect();
  frames(2);
  t->app->connect();
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected; }));
  auto hs2 = host.nextSession(kPatience);
  ASSERT_TRUE(hs2);
  frames(2);
  ASSERT_TRUE(t->click(&u.fsBtn));
  frames(3);
  ASSERT_TRUE(u.isFullscreen);
  ASSERT_FALSE(t->drawn(u.screenTag.get()));
  sendPicture(*t->app, hs2);
  frames(2);
  EXPECT_TRUE(t->fr.input().focused(u.screenTag.get()));
}

// The PIN card, Ctrl+Alt+F, the PIN, then the handover dialog that another
// viewer's request opened over the full-screen picture: its field takes the
// reason typed for "Give up and leave", and the reason reaches the host.
TEST_F(SessionEnds, InFullScreenTheHandoverFieldTakesTheReasonAfterThePin) {
  auto sc = host.script();
  sc.consent = "pin";
  host.setScript(sc);
  auto t = std::make_unique<Tab>(hostApp());
  ui& u = *t->u;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      t->frame();
      u.isFullscreen = u.wantFullscreen;
    }
  };
  t->app->connect();
  ASSERT_TRUE(eventually([&] { return needsPin(*t->app); }));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  frames(2);
  ASSERT_TRUE(t->click(tagOf(u.pinEd)));
  t->fr.key(gui::Key::F, gui::ModCtrl | gui::ModAlt);
  frames(2);
  ASSERT_TRUE(u.isFullscreen);
  ASSERT_TRUE(hs->sendCtrl(viewerList({{1, "me", true, 0, true}, {2, "Sam at the front desk", false, 0, false}})));
  ASSERT_TRUE(hs->sendCtrl(askFrom(2, "Sam at the front desk", "my turn")));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value(); }));
  ASSERT_TRUE(t->click(tagOf(u.pinEd)));
  t->fr.type("2468");
  frames(1);
  t->fr.key(gui::Key::Return);
  frames(2);
  ASSERT_TRUE(eventually([&] { return seen(hs, "pin").size() == 1; }));
  ASSERT_TRUE(hs->sendCtrl(consent("accepted")));
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected && !needsPin(*t->app); }));
  sendPicture(*t->app, hs);
  frames(3);
  ASSERT_TRUE(u.pendHandover);
  ASSERT_TRUE(t->drawn(&u.hoLeaveBtn));
  t->fr.now += 1s;  // past the moment in which the dialog that opened by itself takes no press
  ASSERT_TRUE(t->click(tagOf(u.hoMsgEd)));
  frames(3);
  EXPECT_TRUE(focused(*t, u.hoMsgEd));
  t->fr.type("back in five");
  frames(2);
  EXPECT_EQ(u.hoMsgEd.text(), "back in five");
  shot(*t, "full-screen-handover-reason");
  ASSERT_TRUE(t->click(&u.hoLeaveBtn));
  flush(*t->app, hs);
  ASSERT_EQ(seen(hs, "viewer-message").size(), 1u);
  EXPECT_EQ(seen(hs, "viewer-message")[0].Text, "back in five");
  ASSERT_EQ(seen(hs, "control-response").size(), 1u);
  EXPECT_EQ(seen(hs, "control-response")[0].Answer, "leave");
}

// A link that drops and comes back to a host started anew: the pill and
// the dialog show only what the new link's host says, not the viewers and
// lines of the old one.
TEST_F(SessionEnds, ANewLinkShowsOnlyTheViewersAndLinesItsHostSends) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  ASSERT_TRUE(hs->sendCtrl(viewerList({{1, "me", true, 0, true}, {2, "Sam at the front desk", false, 0, false}})));
  wire::Msg line;
  line.Kind = "viewer-message";
  line.Name = "Sam at the front desk";
  line.Text = "I'm at the desk here";
  ASSERT_TRUE(hs->sendCtrl(line));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Others() == 1 && t->app->hand.Lines().size() == 1; }));
  t->frames(2);
  EXPECT_TRUE(shows(*t, "+1"));
  dropAndReconnect(*t, hs);
  auto hs2 = host.nextSession(kPatience);
  ASSERT_TRUE(hs2);
  t->frames(2);
  EXPECT_FALSE(shows(*t, "+1")) << allText(*t);
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  ASSERT_TRUE(u.pendHandover);
  EXPECT_TRUE(shows(*t, "Only you. The host has reported no other viewer.")) << allText(*t);
  EXPECT_FALSE(shows(*t, "Sam at the front desk"));
  EXPECT_FALSE(shows(*t, "BETWEEN VIEWERS"));
  // What the new host sends shows.
  ASSERT_TRUE(hs2->sendCtrl(viewerList({{5, "me", true, 0, true}, {6, "Kim", false, 0, false}})));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Others() == 1; }));
  t->frames(2);
  EXPECT_TRUE(shows(*t, "Kim"));
  EXPECT_FALSE(shows(*t, "Sam at the front desk"));
  shot(*t, "new-link-viewers");
}

// An answer goes to the request the dialog showed, never to one that took
// its place: neither when the request changes between the press and the
// release of the answer, nor when it changes after the click and before
// the answer is sent.
TEST_F(SessionEnds, AnAnswerGoesOnlyToTheRequestTheDialogShowed) {
  testkit::HostSessionPtr hs;
  auto t = askedTab(hs);
  ui& u = *t->u;
  auto askIs = [&](std::uint64_t from) {
    return eventually([&] {
      const auto a = t->app->hand.Ask();
      return a && a->From == from;
    });
  };
  // Clicked for Sam's request; Kim's replaces it before the session sends.
  base::Signal gate;
  t->app->sendOrdered("", [&gate](App&) { (void)gate.waitFor(kPatience); });
  ASSERT_TRUE(t->click(&u.hoRefuseBtn));
  ASSERT_TRUE(hs->sendCtrl(askFrom(3, "Kim", "urgent")));
  ASSERT_TRUE(askIs(3));
  gate.fire();
  flush(*t->app, hs);
  EXPECT_TRUE(seen(hs, "control-response").empty()) << "Kim's request was answered without being seen";
  ASSERT_TRUE(t->app->hand.Ask());
  EXPECT_EQ(t->app->hand.Ask()->From, 3u);
  // Pressed while Kim's request shows, released after Sam's took its place.
  t->frames(2);
  t->fr.now += 1s;
  t->frame();
  const gui::PointF p = t->fr.centreOf(&u.hoWatchBtn);
  t->fr.move(p);
  t->fr.press(p);
  t->frame();
  ASSERT_TRUE(hs->sendCtrl(askFrom(2, "Sam at the front desk", "my turn")));
  ASSERT_TRUE(askIs(2));
  t->frame();
  t->fr.release(p);
  t->frame();
  flush(*t->app, hs);
  EXPECT_TRUE(seen(hs, "control-response").empty()) << "an answer went to a request that came during the press";
  // Sam's request, in view for a moment, is answered.
  t->fr.now += 1s;
  ASSERT_TRUE(t->click(&u.hoWatchBtn));
  flush(*t->app, hs);
  ASSERT_EQ(seen(hs, "control-response").size(), 1u);
  EXPECT_EQ(seen(hs, "control-response")[0].Answer, "watch");
  EXPECT_EQ(seen(hs, "control-response")[0].From, 2u);
}

// A host that changes its request faster than the moment in which a new
// request's answers take no press: only those answers wait; the field,
// Send and Close work, and Close leaves the request unanswered. Closed, the
// dialog stays closed while requests keep waiting, and the tab takes its
// presses; the pill opens it again.
TEST_F(SessionEnds, AHostThatKeepsChangingItsRequestHoldsBackOnlyItsAnswers) {
  testkit::HostSessionPtr hs;
  auto t = askedTab(hs);
  ui& u = *t->u;
  std::uint64_t next = 3;
  // The next request, every 200 ms of the tab's time.
  auto churn = [&] {
    const std::uint64_t from = next++;
    ASSERT_TRUE(hs->sendCtrl(askFrom(from, "Viewer " + std::to_string(from), "now")));
    ASSERT_TRUE(eventually([&] {
      const auto a = t->app->hand.Ask();
      return a && a->From == from;
    }));
    t->frame();
    t->fr.now += 200ms;
  };
  churn();
  ASSERT_TRUE(t->click(tagOf(u.hoMsgEd)));
  EXPECT_TRUE(focused(*t, u.hoMsgEd));
  churn();
  t->fr.type("one moment please");
  t->frame();
  EXPECT_EQ(u.hoMsgEd.text(), "one moment please");
  churn();
  ASSERT_TRUE(t->click(&u.hoSendBtn));
  for (auto* answer : {&u.hoRefuseBtn, &u.hoWatchBtn, &u.hoLeaveBtn}) {
    churn();
    ASSERT_TRUE(t->click(answer));
  }
  flush(*t->app, hs);
  ASSERT_EQ(seen(hs, "viewer-message").size(), 1u);
  EXPECT_EQ(seen(hs, "viewer-message")[0].Text, "one moment please");
  EXPECT_TRUE(seen(hs, "control-response").empty());
  // Close closes it, and the request is left unanswered.
  churn();
  ASSERT_TRUE(t->click(&u.handoverCloseBtn));
  EXPECT_FALSE(u.pendHandover);
  for (int i = 0; i < 4; ++i) churn();
  EXPECT_FALSE(u.pendHandover);
  EXPECT_FALSE(t->drawn(&u.modalScrim));
  EXPECT_TRUE(t->app->hand.Ask());
  // The tab takes its presses.
  churn();
  ASSERT_TRUE(t->click(&u.chatTabBtn));
  EXPECT_EQ(u.tab, secChat);
  ASSERT_TRUE(t->click(&u.screenTabBtn));
  EXPECT_EQ(u.tab, secScreen);
  flush(*t->app, hs);
  EXPECT_TRUE(seen(hs, "control-response").empty());
  // The pill opens it again, with the request that waits now.
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  EXPECT_TRUE(u.pendHandover);
  EXPECT_TRUE(shows(*t, "Viewer " + std::to_string(next - 1) + " is asking for control")) << allText(*t);
  // Closed by the scrim the same way; once no request waits, the next one
  // opens it by itself again.
  t->clickAt({3, 3});
  EXPECT_FALSE(u.pendHandover);
  wire::Msg granted;
  granted.Kind = "control-granted";
  ASSERT_TRUE(hs->sendCtrl(granted));
  ASSERT_TRUE(eventually([&] { return !t->app->hand.Ask(); }));
  t->frame();
  ASSERT_TRUE(hs->sendCtrl(askFrom(20, "Lee", "")));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value(); }));
  t->frame();
  EXPECT_TRUE(u.pendHandover);
}

TEST_F(SessionEnds, ANewConnectionNeverShowsThePreviousPicture) {
  auto t = std::make_unique<Tab>(hostApp());
  ui& u = *t->u;
  t->app->connect();
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected; }));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  {
    testkit::ScreenSender tx(hs, {.bitrate = 500'000, .fps = 10, .screenContent = true});
    ASSERT_TRUE(tx.sendPicture(testkit::media::solidPicture(640, 360, {40, 90, 160}), true).has_value());
  }
  ASSERT_TRUE(eventually([&] {
    const auto si = t->app->scr.imageOp();
    return si.ok && si.image && si.image->width == 640;
  }));
  t->frames(2);
  ASSERT_TRUE(t->drawn(u.screenTag.get())) << "host A's picture and its input area";
  // Disconnected, then connected to host B, which sends no picture.
  t->app->disconnect();
  t->frame();
  testkit::HostDouble b;
  u.hostEd.setText("127.0.0.1:" + std::to_string(b.port()));
  t->press(u.connectBtn);
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected; }));
  ASSERT_TRUE(b.nextSession(kPatience));
  t->frames(2);
  EXPECT_FALSE(t->drawn(u.screenTag.get())) << "no input area over a picture of host A";
  EXPECT_TRUE(shows(*t, "Waiting for the remote screen…")) << allText(*t);
  EXPECT_FALSE(u.picShown);
  shot(*t, "new-host-no-picture");
  t->app->disconnect();
}

}  // namespace session_ends
