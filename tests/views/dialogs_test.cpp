// The dialogs as the per-frame cycle treats them: the one dialog drawn by
// priority, what a click on the scrim closes, the name field's focus, and
// a click on the card that never reaches the scrim.
#include "tests/views/fixture.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

using setter = void (*)(ui&);
struct pending {
  dialogKind kind;
  setter set;
};
const pending kOrder[] = {
    {dialogKind::info, [](ui& u) { u.pendInfo = std::make_shared<sideInfo>(); }},
    {dialogKind::log, [](ui& u) { u.showLog = true; }},
    {dialogKind::diag, [](ui& u) { u.showDiag = true; }},
    {dialogKind::move, [](ui& u) { u.pendMv = std::make_shared<pendMove>(); }},
    {dialogKind::del, [](ui& u) { u.pendDel = std::make_shared<pendDelete>(); }},
    {dialogKind::over, [](ui& u) { u.pendOver = std::make_shared<pendOverwrite>(); }},
    {dialogKind::text, [](ui& u) { u.pendText = std::make_shared<pendTextInput>(); }},
    {dialogKind::restart, [](ui& u) { u.pendRestart = true; }},
    {dialogKind::disconnect, [](ui& u) { u.pendDisconnect = true; }},
    {dialogKind::nick, [](ui& u) { u.pendNick = true; }},
    {dialogKind::key, [](ui& u) { u.pendKey = true; }},
    {dialogKind::handover, [](ui& u) { u.pendHandover = true; }},
};

}  // namespace

TEST(Dialogs, TheHighestPendingDialogIsChosen) {
  for (std::size_t i = 0; i < std::size(kOrder); ++i) {
    for (std::size_t j = 0; j < std::size(kOrder); ++j) {
      ui u;
      kOrder[i].set(u);
      kOrder[j].set(u);
      EXPECT_EQ(chooseDialog(u, true), kOrder[std::min(i, j)].kind) << i << " " << j;
    }
    ui alone;
    kOrder[i].set(alone);
    EXPECT_EQ(chooseDialog(alone, false), kOrder[i].kind);
  }
  ui none;
  EXPECT_EQ(chooseDialog(none, false), dialogKind::none);
  EXPECT_EQ(chooseDialog(none, true), dialogKind::resume);
}

class DialogsTest : public ViewTest {};

TEST_F(DialogsTest, WhatAScrimClickCloses) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  auto scrim = [&] {
    t->frame();
    ASSERT_TRUE(t->drawn(&u.modalScrim));
    t->clickAt({3, 3});
  };
  // Its own order, not the drawing order: the key dialog goes, the log stays.
  u.showLog = true;
  u.pendKey = true;
  scrim();
  EXPECT_FALSE(u.pendKey);
  EXPECT_TRUE(u.showLog);
  // The information dialog first.
  u.pendInfo = std::make_shared<sideInfo>();
  scrim();
  EXPECT_FALSE(u.pendInfo);
  EXPECT_TRUE(u.showLog);
  // Then the file dialogs, the restart confirmation and the log together;
  // never the test, the disconnect confirmation or the nickname dialog.
  u.pendDel = std::make_shared<pendDelete>();
  u.pendMv = std::make_shared<pendMove>();
  u.pendText = std::make_shared<pendTextInput>();
  u.pendRestart = true;
  u.showDiag = true;
  u.pendDisconnect = true;
  u.pendNick = true;
  scrim();
  EXPECT_FALSE(u.pendDel || u.pendMv || u.pendText || u.pendRestart || u.showLog);
  EXPECT_TRUE(u.showDiag && u.pendDisconnect && u.pendNick);
  u.showDiag = u.pendDisconnect = u.pendNick = false;
  // The handover dialog closes while another viewer's request waits; the
  // request is left unanswered, and does not open the dialog again while
  // it waits.
  wire::Msg ask;
  ask.Kind = "control-request";
  ask.From = 2;
  ask.Name = "Second viewer";
  ASSERT_TRUE(hs->sendCtrl(ask));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value(); }));
  t->frame();
  EXPECT_TRUE(u.pendHandover);  // a waiting request opens it
  t->fr.now += 1s;              // past the moment in which it takes no press
  scrim();
  EXPECT_FALSE(u.pendHandover);
  t->frames(2);
  EXPECT_FALSE(u.pendHandover);
  EXPECT_TRUE(t->app->hand.Ask());
  EXPECT_TRUE(seen(hs, "control-response").empty());
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  ASSERT_TRUE(u.pendHandover);
  t->fr.now += 1s;  // its answers take a press once the request has been in view a moment
  ASSERT_TRUE(t->click(&u.hoRefuseBtn));
  ASSERT_TRUE(eventually([&] { return !t->app->hand.Ask().has_value(); }));
  ASSERT_TRUE(eventually([&] { return !seen(hs, "control-response").empty(); }));
  EXPECT_EQ(seen(hs, "control-response")[0].Answer, "refuse");
  scrim();
  EXPECT_FALSE(u.pendHandover);
}

TEST_F(DialogsTest, APressOnTheCardNeverReachesTheScrim) {
  auto t = idleTab();
  t->u->pendRestart = true;
  t->frame();
  ASSERT_TRUE(t->drawn(&t->u->modalScrim));
  // The middle of the card, between its texts and buttons.
  auto ok = t->fr.rectOf(&t->u->restartOkBtn);
  ASSERT_TRUE(ok);
  t->clickAt({640, ok->min.y - 4});
  EXPECT_TRUE(t->u->pendRestart);
  t->clickAt({3, 3});
  EXPECT_FALSE(t->u->pendRestart);
}

TEST_F(DialogsTest, TheNameFieldTakesTheFocusAndGivesItBack) {
  auto t = idleTab();
  t->frame();
  bool focused = false;
  gui::Editor* field = &t->u->textEd;
  t->before = [&](gui::Context& c) { focused = c.focused(field); };
  t->u->pendText = std::make_shared<pendTextInput>();
  t->frames(2);
  EXPECT_TRUE(focused);
  t->press(t->u->textCancelBtn);
  t->frames(2);
  EXPECT_FALSE(focused);
  EXPECT_FALSE(t->u->pendText);
}
