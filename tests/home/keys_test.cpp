// The Keys page in headless frames over the Local Host API double, in a
// build whose host component runs inside the process: the composer of a
// new number key follows the double's answers, the key list sends exactly
// the write of each control (in click order for one key), and the access
// ledger shows and copies its rows. Clicks press in one frame and release
// in a later one.
#include <gtest/gtest.h>

#include "desk/home/keys_text.hpp"
#include "tests/home/page_rig.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/accessledger.hpp"

namespace {

using namespace hometest;
using namespace viewerapp;

// The only write the double saw since its requests were cleared.
testkit::hostapi::Request onlyWrite(LocalApi& api) {
  std::vector<testkit::hostapi::Request> w;
  for (const auto& q : api.requests())
    if (q.method != "GET") w.push_back(q);
  EXPECT_EQ(w.size(), 1u);
  return w.empty() ? testkit::hostapi::Request{} : w.front();
}

Json numberKey(const std::string& id, const std::string& name, std::vector<std::string> on, const std::string& expiry,
               bool wide = false) {
  static const char* keys[] = {"screen", "input", "files", "delete", "clipboard", "tunnel"};
  Json caps = Json::array();
  for (const char* k : keys)
    caps.push_back(Json{{"key", k}, {"label", k}, {"on", std::find(on.begin(), on.end(), k) != on.end()}});
  Json k{{"id", id},       {"name", name},   {"level", ""},        {"summary", "summary of " + id},
         {"sentence", ""}, {"caps", caps},   {"expiry", expiry},   {"lastUsed", "never used"}};
  if (wide) k["wide"] = true;
  return k;
}

TEST(HomeKeys, TheComposerMakesANumberKeyFromTheHostsProposal) {
  uitext::Set("en");
  pageRig r(true);
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  r.frame();
  EXPECT_TRUE(r.shows("KEYS · 0"));
  EXPECT_TRUE(r.shows("Nothing has been given standing access. Every session will be asked for."));
  EXPECT_TRUE(r.shows("Make a key above when somebody needs to reach this computer without you being asked"));

  // Opening asks for a proposal: the number lands in the field and the
  // double's set (the screen) chooses its level.
  ASSERT_TRUE(r.click(&h.newKeyBtn));
  ASSERT_EQ(h.openRow, "new");
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.PinSeq >= 1 && !f.comp.Rows.empty(); }));
  const std::string pin = h.fs.comp.Pin;
  ASSERT_FALSE(pin.empty());
  EXPECT_EQ(h.compPinEd.text(), pin);
  EXPECT_TRUE(r.shows("Create key · watch"));
  EXPECT_FALSE(r.shows("Make a key above")) << "the hint goes while the composer is open";

  // A level: the switches follow at once, before the host answers, and the
  // host is asked to word the set (members in alphabetical order).
  ASSERT_TRUE(r.click(&h.compLevelBtns[1]));
  EXPECT_EQ(capsOn(h.state->frame().comp.Rows), (std::vector<std::string>{"screen", "input", "clipboard"}));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/capsentence", 1));
  EXPECT_EQ(r.api->requestsTo("POST", "/api/capsentence")[0].body,
            R"({"caps":["screen","input","clipboard"],"folder":""})");
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Wide; }));
  EXPECT_TRUE(r.shows("Create key · help"));
  EXPECT_TRUE(r.shows("Can see the screen, use the mouse and keyboard and share the clipboard."));

  // A switch more: no level matches, the custom word shows.
  ASSERT_TRUE(r.click(&h.compRowBtns[5]));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/capsentence", 2));
  EXPECT_EQ(r.api->requestsTo("POST", "/api/capsentence")[1].body,
            R"({"caps":["screen","input","clipboard","tunnel"],"folder":""})");
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Caps.size() == 4 && f.comp.PresetName.empty(); }));
  EXPECT_TRUE(r.shows("Create key"));
  EXPECT_FALSE(r.shows("Create key ·"));
  EXPECT_TRUE(r.shows("Custom"));

  // Seven days, one more with the stepper (minus at n, plus at n + 1).
  const std::size_t n = h.fs.comp.Lives.size();
  ASSERT_EQ(n, 4u);
  ASSERT_TRUE(r.click(&h.compLifeBtns[1]));
  EXPECT_EQ(h.compDays, 7);
  ASSERT_TRUE(r.click(&h.compLifeBtns[n + 1]));
  EXPECT_EQ(h.compDays, 8);

  h.compNameEd.setText("  the printer ");
  r.api->clearRequests();
  ASSERT_TRUE(r.click(&h.compCreateBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Created == 1 && f.pins.size() == 1; }));
  EXPECT_EQ(onlyWrite(*r.api).body,
            R"({"caps":["screen","input","clipboard","tunnel"],"days":8,"folder":"","name":"the printer","once":false,"pin":")" +
                pin + R"("})");
  // The composer closed and forgot what was typed; the key is listed.
  EXPECT_EQ(h.openRow, "");
  EXPECT_EQ(h.compNameEd.text(), "");
  EXPECT_TRUE(r.shows("Key created. Give the number to the person who needs it — it is not shown again."));
  EXPECT_TRUE(r.shows("KEYS · 1"));
  EXPECT_TRUE(r.shows("the printer"));
  EXPECT_FALSE(r.shows(pin)) << "the number is not shown again";
}

TEST(HomeKeys, TheComposerShowsTheHostsRefusalsAndKeepsWhatWasTyped) {
  uitext::Set("en");
  pageRig r(true);
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  ASSERT_TRUE(r.click(&h.newKeyBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.PinSeq >= 1; }));

  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string shown;
  } cases[] = {
      {"refused without words", 409, "", "the host refused: 409 Conflict"},
      {"refused with the host's words", 400, "  a number key is 4 or more digits \n", "a number key is 4 or more digits"},
  };
  h.compNameEd.setText("door");
  for (const auto& k : cases) {
    Script s;
    s.status = k.status;
    s.body = k.body;
    r.api->script("POST", "/api/pins", s);
    ASSERT_TRUE(r.click(&h.compCreateBtn)) << k.what;
    ASSERT_TRUE(r.until([&](const vyrFrameSnap& f) { return f.comp.Err == k.shown && !f.comp.Busy; })) << k.what;
    EXPECT_TRUE(r.shows(k.shown)) << k.what;
    EXPECT_EQ(h.openRow, "new") << k.what;
    EXPECT_EQ(h.compNameEd.text(), "door") << k.what;
  }
  r.api->clearScripts();

  // A date option: the picker opens at now plus its day; Create sends the
  // moment and no days.
  ASSERT_TRUE(r.click(&h.compLifeBtns[2]));
  ASSERT_TRUE(h.compCal.Time().second);
  const std::string until = untilWire(h.compCal.Time().first);
  r.api->clearRequests();
  ASSERT_TRUE(r.click(&h.compCreateBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Created == 1; }));
  auto body = Json::parse(onlyWrite(*r.api).body);
  EXPECT_EQ(body["days"], 0);
  EXPECT_EQ(body["once"], false);
  EXPECT_EQ(body["until"], until);

  // The host's own reason for having no number, and a reply that is not a
  // composer, both land in the error line.
  Script noPin;
  noPin.status = 200;
  noPin.contentType = "application/json";
  noPin.body = R"({"pin":"","pinError":"every number is taken"})";
  r.api->script("GET", "/api/capsentence", noPin);
  ASSERT_TRUE(r.click(&h.newKeyBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Err == "every number is taken"; }));
  EXPECT_TRUE(r.shows("every number is taken"));
  Script junk;
  junk.status = 502;
  junk.body = "<html>";
  r.api->script("GET", "/api/capsentence", junk);
  ASSERT_TRUE(r.click(&h.genBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Err.starts_with("could not generate a number: "); }));
}

TEST(HomeKeys, AFolderChoiceWaitsForThePersonAndCanBeGivenUp) {
  uitext::Set("en");
  {
    // The choice outlasts the writes' limit (2 s here) and still counts.
    // The limit also bounds the composer's own reads, so it is not made so
    // short that a loaded machine misses it on opening the composer.
    localHostSettings s;
    s.writeTimeout = 2s;
    s.pickTimeout = 30s;
    pageRig r(true, {1280, 2000}, s);
    ASSERT_TRUE(r.online());
    vyrHome& h = *r.h;
    h.section = pageKeys;
    ASSERT_TRUE(r.click(&h.newKeyBtn));
    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.FolderPick; }));
    // The folder row comes with file access.
    ASSERT_TRUE(r.click(&h.compRowBtns[2]));
    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Caps.size() == 2; }));
    r.api->setPickedFolder("/home/ann/Shared");
    Script slow;
    slow.delayOnly = true;
    slow.delay = 4s;
    r.api->script("GET", "/api/folderpick", slow);
    ASSERT_TRUE(r.click(&h.compFolderBtn));
    EXPECT_TRUE(h.state->frame().comp.Busy);
    r.frame();
    EXPECT_TRUE(r.shows("Working…"));
    ASSERT_TRUE(r.api->awaitHits("POST", "/api/capsentence", 2));
    ASSERT_TRUE(h.state->waitTasks(30s));
    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Folder == "/home/ann/Shared" && !f.comp.Busy; }));
    EXPECT_EQ(r.api->requestsTo("POST", "/api/capsentence").back().body, R"({"caps":["screen","files"],"folder":"/home/ann/Shared"})");
    EXPECT_EQ(h.fs.comp.Err, "");
    // A dialog closed without a choice changes nothing and says nothing.
    r.api->clearScripts();
    r.api->setPickedFolder("");
    const auto posts = r.api->hits("POST", "/api/capsentence");
    ASSERT_TRUE(r.click(&h.compFolderBtn));
    ASSERT_TRUE(h.state->waitTasks(30s));
    EXPECT_EQ(r.api->hits("POST", "/api/capsentence"), posts);
    EXPECT_EQ(h.state->frame().comp.Folder, "/home/ann/Shared");
    EXPECT_EQ(h.state->frame().comp.Err, "");
    // A refused choice shows the status line.
    Script no;
    no.status = 403;
    no.body = " ";
    r.api->script("GET", "/api/folderpick", no);
    ASSERT_TRUE(r.click(&h.compFolderBtn));
    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Err == "the host refused: 403 Forbidden"; }));
  }
  {
    // Given up: the person closes the composer; the choice ends at its
    // limit and frees the composer for the next time.
    localHostSettings s;
    s.pickTimeout = 500ms;
    pageRig r(true, {1280, 2000}, s);
    ASSERT_TRUE(r.online());
    vyrHome& h = *r.h;
    h.section = pageKeys;
    ASSERT_TRUE(r.click(&h.newKeyBtn));
    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.FolderPick; }));
    ASSERT_TRUE(r.click(&h.compRowBtns[2]));
    Script never;
    never.delayOnly = true;
    never.delay = 5s;
    r.api->script("GET", "/api/folderpick", never);
    ASSERT_TRUE(r.click(&h.compFolderBtn));
    ASSERT_TRUE(r.click(&h.compCancelBtn));
    EXPECT_EQ(h.openRow, "");
    ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.comp.Busy && !f.comp.Err.empty(); }));
    EXPECT_FALSE(r.shows("NEW KEY"));
  }
}

TEST(HomeKeys, ALateReplyToAnOlderSetIsDropped) {
  uitext::Set("en");
  pageRig r(true);
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  ASSERT_TRUE(r.click(&h.newKeyBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.Rows.size() == 6; }));
  // The first change's answer comes late; the second's at once.
  Script slow;
  slow.delayOnly = true;
  slow.delay = 1500ms;
  slow.times = 1;
  r.api->script("POST", "/api/capsentence", slow);
  ASSERT_TRUE(r.click(&h.compRowBtns[4]));  // clipboard on
  ASSERT_TRUE(r.click(&h.compRowBtns[0]));  // screen off
  EXPECT_EQ(capsOn(h.state->frame().comp.Rows), (std::vector<std::string>{"clipboard"}));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/capsentence", 2));
  ASSERT_TRUE(h.state->waitTasks(30s));
  const auto c = h.state->frame().comp;
  EXPECT_EQ(c.Caps, (std::vector<std::string>{"clipboard"}));
  EXPECT_EQ(c.Sentence, "Can share the clipboard.");
  EXPECT_EQ(capsOn(c.Rows), (std::vector<std::string>{"clipboard"}));
}

// A change of the set whose answer comes after a later step of the composer
// failed: the answer still lays out the rows, but the error line keeps the
// later failure rather than being wiped by the earlier success.
TEST(HomeKeys, AnOlderAnswerLeavesALaterErrorStanding) {
  uitext::Set("en");
  pageRig r(true);
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  ASSERT_TRUE(r.click(&h.newKeyBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.FolderPick; }));
  base::Signal letGo;
  auto freed = base::defer([letGo] { letGo.fire(); });  // also when the test stops early
  r.api->script("POST", "/api/capsentence", Script::heldOnceUntil(letGo));
  ASSERT_TRUE(r.click(&h.compRowBtns[2]));  // files on: the folder row comes
  Script no;
  no.status = 403;
  no.body = " ";
  r.api->script("GET", "/api/folderpick", no);
  ASSERT_TRUE(r.click(&h.compFolderBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.comp.Busy && f.comp.Err == "the host refused: 403 Forbidden"; }));
  letGo.fire();
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/capsentence", 1));
  ASSERT_TRUE(h.state->waitTasks(30s));
  r.frame();
  const auto c = h.state->frame().comp;
  EXPECT_EQ(c.Caps.size(), 2u);
  EXPECT_EQ(c.Err, "the host refused: 403 Forbidden");
  EXPECT_TRUE(r.shows("the host refused: 403 Forbidden"));
}

// Every control of an open row, with the request it sends and its note.
TEST(HomeKeys, EveryRowControlSendsItsWrite) {
  uitext::Set("en");
  pageRig r(true);
  r.api->setDoc("pins", Json::array({numberKey("k1", "   ", {"screen"}, "never expires")}));
  Json dev = numberKey("d1", "", {"screen", "files"}, "one use");
  dev["folder"] = "/srv/share";
  r.api->setDoc("permissions", Json::array({dev}));
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.comp.Lives.empty(); }));
  EXPECT_TRUE(r.shows("KEYS · 2"));
  EXPECT_TRUE(r.shows("Unattended PIN")) << "a blank name";
  EXPECT_TRUE(r.shows("d1")) << "a device key without a name shows its id";

  auto k1 = [&]() -> keyRowBtns& { return h.keyBtns.of({false, "k1"}); };
  auto d1 = [&]() -> keyRowBtns& { return h.keyBtns.of({true, "d1"}); };
  ASSERT_TRUE(r.click(&k1().edit));
  EXPECT_EQ(h.openRow, "k1");
  EXPECT_TRUE(r.shows("a number they type"));
  const int lifeNever = 3, lifeOnce = 0, lifeDays = 1, lifeDate = 2;
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string method, path, body, note;
  };
  const Case cases[] = {
      {"level", [&] { ASSERT_TRUE(r.click(&k1().levels[1])); }, "PUT", "/api/pins",
       R"({"id":"k1","caps":["screen","input","clipboard"],"folder":""})", "This key now opens: help."},
      {"one use", [&] { ASSERT_TRUE(r.click(&k1().lives[lifeOnce])); }, "PUT", "/api/pins",
       R"({"id":"k1","life":"once"})", "This key now lasts: one use."},
      {"forever", [&] { ASSERT_TRUE(r.click(&k1().lives[lifeNever])); }, "PUT", "/api/pins",
       R"({"id":"k1","life":"forever"})", "This key now lasts: forever."},
      {"seven days", [&] { ASSERT_TRUE(r.click(&k1().lives[lifeDays])); }, "PUT", "/api/pins",
       R"({"id":"k1","life":"days","days":7})", "This key now lasts: 7 days."},
      {"one day more", [&] { ASSERT_TRUE(r.click(&k1().lives[7])); }, "PUT", "/api/pins",
       R"({"id":"k1","life":"days","days":8})", "This key now lasts 8 days."},
      {"one day less", [&] { ASSERT_TRUE(r.click(&k1().lives[6])); }, "PUT", "/api/pins",
       R"({"id":"k1","life":"days","days":7})", "This key now lasts 7 days."},
      {"plus at the top sends the top again", [&] {
         h.rowDays = 365;
         ASSERT_TRUE(r.click(&k1().lives[7]));
       }, "PUT", "/api/pins", R"({"id":"k1","life":"days","days":365})", "This key now lasts 365 days."},
      {"the capability switch of a device key keeps its folder", [&] {
         ASSERT_TRUE(r.click(&d1().edit));
         ASSERT_TRUE(r.click(&d1().caps[2]));
       }, "PUT", "/api/permissions", R"({"id":"d1","caps":["screen"],"folder":"/srv/share"})",
       "This key now opens: screen."},
      // Remove asks once more: the second press removes.
      {"remove a device key", [&] {
         ASSERT_TRUE(r.click(&d1().remove));
         ASSERT_TRUE(r.click(&d1().remove));
       }, "POST", "/api/permissions", R"({"id":"d1"})", "Key removed."},
      {"remove a number key", [&] {
         ASSERT_TRUE(r.click(&k1().remove));
         ASSERT_TRUE(r.click(&k1().remove));
       }, "DELETE", "/api/pins", R"({"id":"k1"})", "Key removed."},
  };
  for (const auto& k : cases) {
    r.api->clearRequests();
    k.act();
    ASSERT_TRUE(h.state->waitTasks(30s)) << k.what;
    const auto q = onlyWrite(*r.api);
    EXPECT_EQ(q.method, k.method) << k.what;
    EXPECT_EQ(q.path, k.path) << k.what;
    EXPECT_EQ(q.body, k.body) << k.what;
    EXPECT_EQ(q.contentType, "application/json") << k.what;
    EXPECT_EQ(h.state->frame().outcome(outcomeAt::keys).note, k.note) << k.what;
    r.frame();
    // The date option: after the stepper cases, while k1 is still there.
    if (std::string_view(k.what) == "plus at the top sends the top again") {
      r.api->clearRequests();
      ASSERT_TRUE(r.click(&k1().lives[lifeDate]));
      ASSERT_TRUE(h.state->waitTasks(30s));
      EXPECT_TRUE(r.api->requestsTo("PUT", "/api/pins").empty()) << "choosing the date option sends nothing";
      ASSERT_EQ(h.rowDateFor, "k1");
      ASSERT_TRUE(r.click(&h.rowCal.hourUp));
      ASSERT_TRUE(h.state->waitTasks(30s));
      const auto t = h.rowCal.Time().first;
      EXPECT_EQ(onlyWrite(*r.api).body, R"({"id":"k1","until":")" + untilWire(t) + R"("})");
      EXPECT_EQ(h.state->frame().outcome(outcomeAt::keys).note, "This key now lasts until " + untilSpoken(t) + ".");
    }
  }
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.pins.empty() && f.grants.empty(); }));
  EXPECT_TRUE(r.shows("KEYS · 0"));
}

// Remove asks once more, and every control acts on the key it was drawn
// for: a press on one key's button whose release comes after the list was
// read again (the key gone, another in its place) touches no other key.
TEST(HomeKeys, RemoveAsksOnceMoreAndControlsStayWithTheirKey) {
  uitext::Set("en");
  pageRig r(true);
  r.api->setDoc("pins", Json::array({numberKey("a", "first", {"screen"}, "never expires"),
                                     numberKey("b", "second", {"screen"}, "never expires")}));
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.pins.size() == 2; }));
  auto key = [&](const char* id) -> keyRowBtns& { return h.keyBtns.of({false, id}); };
  auto writes = [&] {
    EXPECT_TRUE(h.state->waitTasks(30s));
    std::size_t n = 0;
    for (const auto& q : r.api->requests()) n += q.method != "GET";
    return n;
  };
  r.api->clearRequests();

  // A first press arms the key: nothing is sent, its buttons ask.
  ASSERT_TRUE(r.click(&key("a").remove));
  EXPECT_EQ(writes(), 0u) << "one press removes nothing";
  EXPECT_TRUE(r.shows("Remove?"));
  EXPECT_EQ(h.armedKey, (keyRef{false, "a"}));
  // Arming another key moves the question; its footer asks as well.
  ASSERT_TRUE(r.click(&key("b").remove));
  ASSERT_TRUE(r.click(&key("b").edit));
  r.frame();
  EXPECT_TRUE(r.shows("Remove key?"));
  ASSERT_TRUE(r.click(&key("a").remove));
  EXPECT_EQ(writes(), 0u);
  // The second press on the armed key removes that key and only it.
  ASSERT_TRUE(r.click(&key("a").remove));
  ASSERT_EQ(writes(), 1u);
  EXPECT_EQ(onlyWrite(*r.api).body, R"({"id":"a"})");
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.pins.size() == 1; }));
  EXPECT_FALSE(r.shows("Remove?")) << "the removed key took its question with it";

  // The double click that used to remove the next key: b is armed; a press
  // on its Remove, then c comes first in the list before the release.
  r.api->setDoc("pins", Json::array({numberKey("b", "second", {"screen"}, "never expires")}));
  ASSERT_TRUE(r.click(&key("b").remove));
  r.api->clearRequests();
  r.frame();
  const gui::PointF at = r.fr.centreOf(&key("b").remove);
  r.fr.move(at);
  r.fr.press(at);
  r.frame();
  r.api->setDoc("pins", Json::array({numberKey("c", "third", {"screen"}, "never expires"),
                                     numberKey("b", "second", {"screen"}, "never expires")}));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.pins.size() == 2 && f.pins[0].ID == "c"; }));
  r.fr.release(at);
  r.frame();
  r.frame();
  EXPECT_EQ(writes(), 0u) << "the release over another key's button removes nothing";
  EXPECT_EQ(h.armedKey, (keyRef{false, "b"})) << "nor arms that other key";
  EXPECT_EQ(r.api->doc("pins").size(), 2u);

  // And a key that went between press and release takes its click along.
  r.api->clearRequests();
  ASSERT_TRUE(r.click(&key("c").remove));  // armed
  const gui::PointF c = r.fr.centreOf(&key("c").remove);
  r.fr.move(c);
  r.fr.press(c);
  r.frame();
  r.api->setDoc("pins", Json::array({numberKey("b", "second", {"screen"}, "never expires")}));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.pins.size() == 1; }));
  r.fr.release(c);
  r.frame();
  r.frame();
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(r.api->doc("pins").size(), 1u) << "b is still there";
}

// A double click on Remove, as a mouse makes one (the second press 30 to
// 300 ms after the first release), only arms the key: the confirming press
// must be a click of its own. A click after the double-click time removes
// it, and only it. The same for the Remove in an open key's footer.
TEST(HomeKeys, ADoubleClickOnRemoveOnlyArmsIt) {
  uitext::Set("en");
  pageRig r(true);
  Json pins = Json::array();
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g"}) pins.push_back(numberKey(id, id, {"screen"}, "never expires"));
  r.api->setDoc("pins", pins);
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.pins.size() == 7; }));
  auto key = [&](const std::string& id) -> keyRowBtns& { return h.keyBtns.of({false, id}); };
  auto removals = [&] {
    EXPECT_TRUE(h.state->waitTasks(30s));
    return r.api->requestsTo("DELETE", "/api/pins");
  };
  struct Case {
    const char* id;
    std::chrono::milliseconds gap;
    bool footer;
  } cases[] = {{"a", 30ms, false}, {"b", 150ms, false}, {"c", 300ms, false}, {"d", 30ms, true}, {"e", 300ms, true}};
  std::size_t left = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.footer ? " footer " : " head ") + std::to_string(c.gap.count()) + " ms");
    r.api->clearRequests();
    if (c.footer) {
      ASSERT_TRUE(r.click(&key(c.id).edit));
      ASSERT_TRUE(r.fr.rectOf(&key(c.id).footRemove));
    }
    gui::Clickable& remove = c.footer ? key(c.id).footRemove : key(c.id).remove;
    ASSERT_TRUE(doubleClickOn(r, &remove, c.gap));
    EXPECT_TRUE(removals().empty()) << "a double click removed the key";
    EXPECT_EQ(h.armedKey, (keyRef{false, c.id})) << "armed by its first click";
    EXPECT_TRUE(r.shows(c.footer ? "Remove key?" : "Remove?"));
    // A click of its own, after the double-click time.
    ASSERT_TRUE(r.click(&remove));
    const auto gone = removals();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].body, std::string(R"({"id":")") + c.id + R"("})");
    --left;
    ASSERT_TRUE(r.until([&](const vyrFrameSnap& f) { return f.pins.size() == left; }));
    EXPECT_EQ(r.api->doc("pins").size(), left);
  }
}

// The line with this computer's ID keeps its place while the Host answers,
// with or without an ID: the composer's Create button stays where the hand
// is about to press it.
TEST(HomeKeys, TheComposerDoesNotJumpWhenTheIDGoesOrComes) {
  uitext::Set("en");
  pageRig r(true);
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  ASSERT_TRUE(r.click(&h.newKeyBtn));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.comp.PinSeq >= 1 && !f.comp.Rows.empty(); }));
  ASSERT_TRUE(r.fr.rectOf(&h.compCreateBtn));
  const gui::RectF at = *r.fr.rectOf(&h.compCreateBtn);
  EXPECT_TRUE(r.shows("123 456 7890") || r.shows("1234567890"));
  for (const char* id : {"", "1234567890"}) {
    SCOPED_TRACE(std::string("id \"") + id + "\"");
    r.api->setStatus("id", id);
    ASSERT_TRUE(r.until([&](const vyrFrameSnap& f) { return f.online && f.host.ID == id; }));
    ASSERT_TRUE(r.fr.rectOf(&h.compCreateBtn));
    EXPECT_EQ(r.fr.rectOf(&h.compCreateBtn)->min.y, at.min.y) << "the Create button moved";
  }
}

// At most forty keys are drawn; the heading counts them all and a line
// says how many are not shown.
TEST(HomeKeys, ALongListIsCutAndSaysHowMuchIsLeftOut) {
  uitext::Set("en");
  pageRig r(true);
  Json pins = Json::array();
  for (int i = 0; i < 500; ++i) pins.push_back(numberKey("k" + std::to_string(i), "key " + std::to_string(i), {"screen"}, ""));
  r.api->setDoc("pins", pins);
  ASSERT_TRUE(r.online());
  r.h->section = pageKeys;
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.pins.size() == 500; }));
  EXPECT_TRUE(r.shows("KEYS · 500"));
  EXPECT_TRUE(r.shows("key 39"));
  EXPECT_FALSE(r.shows("key 40"));
  EXPECT_TRUE(r.shows("… and 460 more keys, not shown here."));
  EXPECT_LE(r.h->keyBtns.size(), 40u) << "controls only for the keys drawn";
  uitext::Set("da");
  r.frame();
  EXPECT_TRUE(r.shows("… og 460 nøgler mere, som ikke vises her."));
  uitext::Set("en");
}

// Two changes of one key: the second goes out only after the first has
// been answered, so the host ends where the screen does.
TEST(HomeKeys, WritesToOneKeyGoOutInClickOrder) {
  uitext::Set("en");
  pageRig r(true);
  r.api->setDoc("pins", Json::array({numberKey("k1", "door", {"screen"}, "never expires")}));
  ASSERT_TRUE(r.online());
  vyrHome& h = *r.h;
  h.section = pageKeys;
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.comp.Levels.empty(); }));
  auto k1 = [&]() -> keyRowBtns& { return h.keyBtns.of({false, "k1"}); };
  ASSERT_TRUE(r.click(&k1().edit));
  Script slow;
  slow.delayOnly = true;
  slow.delay = 1200ms;
  slow.times = 1;
  r.api->script("PUT", "/api/pins", slow);
  ASSERT_TRUE(r.click(&k1().levels[2]));  // Full, answered late
  ASSERT_TRUE(r.click(&k1().levels[0]));  // Watch
  ASSERT_TRUE(r.api->awaitHits("PUT", "/api/pins", 2));
  ASSERT_TRUE(h.state->waitTasks(30s));
  const auto puts = r.api->requestsTo("PUT", "/api/pins");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_NE(puts[0].body.find("tunnel"), std::string::npos);
  EXPECT_EQ(puts[1].body, R"({"id":"k1","caps":["screen"],"folder":""})");
  EXPECT_GE(puts[1].at - puts[0].at, 1000ms) << "the second waited for the first's answer";
  EXPECT_EQ(r.api->doc("pins")[0]["level"], "Watch");
  EXPECT_EQ(h.state->frame().outcome(outcomeAt::keys).note, "This key now opens: watch.");

  // A refused change shows the host's words and leaves the key as it was.
  Script no;
  no.status = 400;
  no.body = "a key lasts 1 to 365 days\n";
  r.api->script("PUT", "/api/pins", no);
  ASSERT_TRUE(r.click(&k1().lives[1]));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.outcome(outcomeAt::keys).err.empty(); }));
  EXPECT_EQ(h.fs.outcome(outcomeAt::keys).err, "a key lasts 1 to 365 days");
  EXPECT_TRUE(r.shows("a key lasts 1 to 365 days"));
  EXPECT_EQ(h.fs.pins[0].Expiry, "never expires");
}

// The list says so when it could not read the keys; it never shows that as
// "nothing granted".
TEST(HomeKeys, AnUnreadListIsNeverShownAsEmpty) {
  uitext::Set("en");
  pageRig r(true);
  r.api->setDoc("pins", Json::array({numberKey("k1", "door", {"screen"}, "until 2031-01-01 10:00", true)}));
  Script down;
  down.status = 503;
  r.api->script("GET", "/api/permissions", down);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.pinsKnown && !f.pins.empty(); }));
  r.h->section = pageKeys;
  r.frame();
  EXPECT_TRUE(r.shows("Could not read what has been granted."));
  EXPECT_FALSE(r.shows("KEYS · "));
  EXPECT_FALSE(r.shows("Nothing has been given standing access."));
  EXPECT_TRUE(r.shows("door"));
  EXPECT_TRUE(r.shows("summary of k1 · until 2031-01-01 10:00 · never used"));
}

std::vector<vyrAccessRow> ledgerRows(int n) {
  std::vector<vyrAccessRow> rows;
  for (int i = 0; i < n; ++i) {
    vyrAccessRow a;
    a.Kind = i % 2 ? "session" : "grant";
    a.At = 1'800'000'000 + i * 60;
    a.Viewer.Name = "viewer-" + std::to_string(i);
    a.Host.User = "ann";
    a.Caps = {"screen"};
    rows.push_back(a);
  }
  return rows;
}

Json ledgerJson(const std::vector<vyrAccessRow>& rows) {
  Json out = Json::array();
  for (const auto& a : rows)
    out.push_back(Json{{"kind", a.Kind},
                       {"at", a.At},
                       {"viewer", {{"name", a.Viewer.Name}}},
                       {"host", {{"user", a.Host.User}}},
                       {"caps", a.Caps}});
  return Json{{"rows", out}, {"days", 365}, {"path", "access.log"}};
}

TEST(HomeKeys, TheLedgerShowsFortyRowsAndCopiesThemAll) {
  uitext::Set("en");
  pageRig r(true);
  const auto rows = ledgerRows(41);
  r.api->setDoc("access-log", ledgerJson(rows));
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return f.online && f.access.size() == 41; }));
  vyrHome& h = *r.h;
  h.section = pageKeys;
  r.frame();
  EXPECT_TRUE(r.shows("ACCESS LEDGER · 41"));
  EXPECT_TRUE(r.shows("… and 1 more — Copy has them all."));
  EXPECT_TRUE(r.shows("viewer-39"));
  EXPECT_FALSE(r.shows("viewer-40"));
  ASSERT_TRUE(r.click(&h.accessCopyBtn));
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(r.fr.now.time_since_epoch()).count();
  EXPECT_EQ(r.fr.clipboard, accessExport(rows, "desk-7", now));
  EXPECT_EQ(r.fr.clipboardMime, "application/text");
  EXPECT_NE(r.fr.clipboard.find("viewer-40"), std::string::npos);
  EXPECT_EQ(std::count(r.fr.clipboard.begin(), r.fr.clipboard.end(), '\n'), 2 + 2 * 41);

  // A ledger the host cannot read now: no rows, and it says so.
  Script down;
  down.status = 503;
  r.api->script("GET", "/api/access-log", down);
  ASSERT_TRUE(r.until([](const vyrFrameSnap& f) { return !f.accessKnown; }));
  EXPECT_TRUE(r.shows("ACCESS LEDGER · 0"));
  EXPECT_TRUE(r.shows("The ledger could not be read."));
}

// Not in a build with the host inside: the Keys page only says how to get
// there, and nothing of the list is drawn.
TEST(HomeKeys, OnlyBuildsWithTheHostInsideShowTheKeys) {
  uitext::Set("en");
  pageRig r(false);
  ASSERT_TRUE(r.online());
  r.h->section = pageKeys;
  r.frame();
  EXPECT_TRUE(r.shows("Start sharing to see and manage who can reach this computer."));
  EXPECT_FALSE(r.fr.rectOf(&r.h->newKeyBtn));
  EXPECT_FALSE(r.shows("ACCESS LEDGER"));
}

}  // namespace
