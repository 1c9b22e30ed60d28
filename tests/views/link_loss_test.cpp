// A live session whose link drops, as its tab shows it: the tab says in its
// own words, in the user's language, that the connection dropped and that it
// is reconnecting, with the attempt and the seconds until it starts (the
// link's own words go to the session log); it keeps its work on show (the
// panes as they were, the shelf with the download interrupted, never the
// empty connect form) until the session is back, and Disconnect ends the
// reconnecting. Against the host double on loopback, the reconnect loop's
// waits on the fake clock.
#include <filesystem>

#include "tests/views/fixture.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"

// A namespace of its own: the suite's sources are compiled together.
namespace link_loss {

using namespace viewtest;
using namespace viewerapp;

namespace {

void shot(const Tab& t, const std::string& name) {
  auto px = t.fr.render(theme::viewerPalette().bg);
  ASSERT_TRUE(px);
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/link-loss-" + name + ".png"));
}

std::vector<std::string> remoteNames(const Tab& t) {
  std::vector<std::string> out;
  for (const auto& e : t.u->remoteVis.out) out.push_back(e.Name);
  return out;
}

// The raw words the link ended with, as the session log has them.
std::string loggedEnd(App& a) {
  for (const auto& l : a.logSnapshot())
    if (l.starts_with("session ended: ")) return l.substr(std::string_view("session ended: ").size());
  return {};
}

class LinkLoss : public ViewTest {
 protected:
  // A live tab showing its Files section with a remote folder of two files
  // and, on the shelf, a download of the first that the host never serves.
  std::unique_ptr<Tab> busyTab(testkit::HostSessionPtr& hs) {
    auto t = liveTab(hs);
    awaitAcceptanceListing(hs);
    t->u->tab = secFiles;
    t->u->menuDocks[secFiles] = dockSide;  // the shelf in the side column
    wire::Msg l;
    l.Kind = "fs-listing";
    l.Path = "/srv";
    l.Parent = "/";
    {
      std::lock_guard lk(t->app->mu);
      l.ID = t->app->files.remoteSeq;
    }
    l.Entries = {{"first.bin", false, 4000, 1700000000, 0, 0, false}, {"second.txt", false, 10, 1700000000, 0, 0, false}};
    EXPECT_TRUE(hs->sendCtrl(l));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(t->app->mu);
      return t->app->files.remotePath == "/srv";
    }));
    (void)t->app->enqueueDownloadTo("/srv", "first.bin", (home_.home() / "first.bin").string(), 4000, 0, "");
    EXPECT_TRUE(eventually([&] { return !seen(hs, "fs-get").empty(); })) << "the download never began";
    t->frames(3);
    return t;
  }
};

}  // namespace

TEST_F(LinkLoss, ADroppedLinkIsSaidInWordsAndTheTabKeepsItsWork) {
  uitext::Set("en");
  testkit::HostSessionPtr hs;
  auto t = busyTab(hs);
  ui& u = *t->u;
  ASSERT_EQ(remoteNames(*t), (std::vector<std::string>{"first.bin", "second.txt"}));
  ASSERT_TRUE(shows(*t, "first.bin"));

  const auto mark = clock.requested().size();
  hs->abort();
  ASSERT_TRUE(eventually([&] { return modeltest::sleptFor(clock, 2s, mark) != 0; })) << "no reconnect loop";
  ASSERT_TRUE(eventually([&] { return !loggedEnd(*t->app).empty(); }));
  t->frames(2);
  // Said in the tab's words, with the attempt and when it starts; the
  // link's own words only in the log.
  EXPECT_TRUE(shows(*t, "The connection to the remote machine dropped — reconnecting. Attempt 1 of 15 in 2 s."))
      << allText(*t);
  EXPECT_FALSE(shows(*t, loggedEnd(*t->app))) << loggedEnd(*t->app);
  // The work stays on show: the panes as they were, the download on the
  // shelf as interrupted, and no connect form.
  EXPECT_FALSE(t->drawn(&u.connectBtn)) << "the connect form replaced the workspace";
  EXPECT_EQ(remoteNames(*t), (std::vector<std::string>{"first.bin", "second.txt"}));
  EXPECT_TRUE(eventually([&] {
    t->frame();
    return shows(*t, "interrupted");
  })) << allText(*t);
  shot(*t, "reconnecting");
  // The seconds count down: the tab asks for a frame when the next is due.
  ASSERT_TRUE(t->fr.state().redrawAt.has_value());
  EXPECT_LE(*t->fr.state().redrawAt, t->fr.now + 1s);
  clock.advance(1s);
  t->frame();
  EXPECT_TRUE(shows(*t, "Attempt 1 of 15 in 1 s.")) << allText(*t);
  // In the user's language.
  uitext::Set("sv");
  t->frame();
  EXPECT_TRUE(shows(*t, "Anslutningen till fjärrmaskinen bröts — återansluter. Försök 1 av 15 om 1 s.")) << allText(*t);
  uitext::Set("en");

  // The host is there again: the attempt brings the session back and the
  // tab says no more of the drop.
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected; }));
  hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  t->frames(2);
  EXPECT_FALSE(shows(*t, "reconnecting")) << allText(*t);
  EXPECT_FALSE(shows(*t, "Attempt")) << allText(*t);
  EXPECT_FALSE(t->drawn(&u.connectBtn));
  shot(*t, "back");

  // Dropped again, and the user ends the reconnecting with Disconnect: the
  // connect form comes, with nothing to say.
  const auto mark2 = clock.requested().size();
  hs->abort();
  ASSERT_TRUE(eventually([&] { return modeltest::sleptFor(clock, 2s, mark2) != 0; }));
  t->frames(2);
  ASSERT_TRUE(shows(*t, "reconnecting")) << allText(*t);
  ASSERT_TRUE(t->click(&u.disconnectBtn));
  ASSERT_TRUE(eventually([&] { return !modeltest::reconnecting(*t->app); }));
  t->frames(2);
  EXPECT_TRUE(t->drawn(&u.connectBtn));
  EXPECT_FALSE(shows(*t, "reconnecting")) << allText(*t);
  EXPECT_EQ(host.sessions().size(), 2u) << "dialled again after Disconnect";
}

}  // namespace link_loss
