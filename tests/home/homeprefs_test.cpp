// desktop.json: its shape, its protected secrets, older plain values, a
// broken file; the recent targets and the IDs they give to watch.
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/file.hpp"
#include "base/rfc3339.hpp"
#include "tests/viewerapp/prefs_home.hpp"
#include "tests/home/home_rig.hpp"
#include "viewerapp/home/homeprefs.hpp"

namespace {

using namespace hometest;
using viewerapp::vyrHomePrefs;
using viewerapp::vyrRecent;
namespace fs = std::filesystem;

// Gives each test a desktop.json below the base class's home_, a clock that the test controls, and
// a record of the account key handed out. Tests write the file first and then make a state, which
// reads it.
class HomePrefs : public prefstest::PrefsHome {
 protected:
  fs::path desk() const { return home_.config() / "VYR" / "desktop.json"; }
  // A file that is missing or cannot be read gives an empty text, so a comparison fails with a
  // message instead of the test ending in a crash.
  std::string deskText() const {
    auto t = base::readFile(desk(), 1 << 20);
    return t ? *t : std::string();
  }
  // The folder is made first because a test may write the file before any save has created it. A
  // failed ASSERT in here leaves this helper only; the test that called it goes on.
  void writeDesk(const std::string& text) {
    fs::create_directories(desk().parent_path());
    ASSERT_TRUE(base::writeFileAtomic(desk(), text, 0600));
  }
  // The state is given a pointer to the fixture's clock and a callback into the fixture, so it
  // must not be used after the fixture is gone.
  std::shared_ptr<viewerapp::vyrHomeState> newState() {
    viewerapp::homeDeps d;
    d.clock = &clk_;
    d.setAccount = [this](const std::string& k) { accountKey_ = k; };
    return viewerapp::newVYRHomeState([] {}, d);
  }
  base::FakeClock clk_;
  // Starts as a value no test stores, so that an account key handed over as empty can be told from
  // none handed over.
  std::string accountKey_ = "unset";
};

// Seconds and nanoseconds are added first and then cast to the wall clock's own unit, so a
// fraction such as 123456789 ns is not lost before the cast.
base::WallTime at(std::int64_t secs, std::int64_t nanos = 0) {
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(std::chrono::seconds(secs) +
                                                                              std::chrono::nanoseconds(nanos)));
}

TEST_F(HomePrefs, SavedFileHasItsShapeModeAndProtectedSecrets) {
  // The path is worked out by the program and by the fixture separately; if they differed, the
  // checks below would look at the wrong file.
  EXPECT_EQ(viewerapp::vyrHomePrefsFile(), desk());
  vyrHomePrefs p;
  p.LastTarget = "10.0.0.5";
  p.E2EKey = "sesame-1";
  // One entry with a key and one without, as the two are written differently.
  p.Recents = {vyrRecent{"10.0.0.5", at(1714572187, 123456789), "sesame-1"}, vyrRecent{"1234567890", at(1714500000), ""}};
  p.Account = {"ana@example.com", "acct-key-77", "Acme"};
  ASSERT_TRUE(viewerapp::saveVYRHomePrefs(p));

  struct stat stt {};
  ASSERT_EQ(::stat(desk().c_str(), &stt), 0);
  EXPECT_EQ(stt.st_mode & 0777, 0600u);
  const std::string text = deskText();
  // The secrets must not appear in the file as typed; the checks on the parsed values below then
  // show that something marked as protected stands in their place.
  for (const char* secret : {"sesame-1", "acct-key-77"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find("\n  \"lastTarget\": \"10.0.0.5\""), std::string::npos) << text;  // two-space indent

  auto j = base::parseJson(text);
  ASSERT_TRUE(j);
  // The key order is checked on the text (a parsed object sorts its keys).
  EXPECT_LT(text.find("\"lastTarget\""), text.find("\"e2eKey\""));
  EXPECT_LT(text.find("\"e2eKey\""), text.find("\"recents\""));
  EXPECT_LT(text.find("\"recents\""), text.find("\"account\""));
  EXPECT_TRUE((*j)["e2eKey"].get<std::string>().starts_with("vyrsec1:"));
  EXPECT_TRUE((*j)["account"]["key"].get<std::string>().starts_with("vyrsec1:"));
  EXPECT_EQ((*j)["account"]["email"], "ana@example.com");
  ASSERT_EQ((*j)["recents"].size(), 2u);
  EXPECT_TRUE((*j)["recents"][0]["key"].get<std::string>().starts_with("vyrsec1:"));
  EXPECT_FALSE((*j)["recents"][1].contains("key"));  // an empty key is left out
  // The time is compared after parsing, down to the nanosecond, so its written form is free to
  // vary.
  EXPECT_EQ(base::parseRFC3339((*j)["recents"][0]["lastUsed"].get<std::string>()), at(1714572187, 123456789));

  // Loading must turn the protected values back into the plain ones, since the whole record is
  // compared with the one saved.
  EXPECT_EQ(viewerapp::loadVYRHomePrefs(), p);
  // Replaced whole: nothing but the file itself is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(desk().parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(HomePrefs, PlainOlderValuesReadAndAreProtectedAtTheNextSave) {
  // All three secrets are plain here, and "extra" is a key the record does not have; it must not
  // make the file count as broken.
  writeDesk(R"({"lastTarget": "srv", "e2eKey": "old-plain", "recents": [
      {"target": "srv", "lastUsed": "2024-05-01T16:33:07.5+02:30", "key": "recent-plain"}],
    "account": {"email": "a@b.c", "key": "acct-plain", "company": ""}, "extra": 1})");
  auto st = newState();
  auto f = st->frame();
  EXPECT_EQ(f.prefs.E2EKey, "old-plain");
  ASSERT_EQ(f.prefs.Recents.size(), 1u);
  EXPECT_EQ(f.prefs.Recents[0].Key, "recent-plain");
  // The time carries an offset: 16:33:07.5 at +02:30 is 14:03:07.5 UTC, which is 1714572187
  // seconds and a half.
  EXPECT_EQ(f.prefs.Recents[0].LastUsed, at(1714572187, 500000000));
  EXPECT_EQ(accountKey_, "acct-plain");  // handed to the relay client
  EXPECT_EQ(deskText().find("vyrsec1:"), std::string::npos);  // reading writes nothing

  st->remember("srv", "old-plain");
  // Saves happen on another thread, so the file may still hold the old text until this returns.
  ASSERT_TRUE(st->flushSaves(20s));
  const std::string text = deskText();
  // The account key was not touched by remember and is protected all the same, because a save
  // writes the whole record. The recent's old key is not looked for, as remember gave that entry a
  // new one.
  for (const char* secret : {"old-plain", "acct-plain"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(viewerapp::loadVYRHomePrefs().Account.Key, "acct-plain");
}

TEST_F(HomePrefs, ABrokenFileReadsEmptyAndIsKeptUntilADeliberateSave) {
  // This one is valid JSON with a time that cannot be read. The whole file is then refused, so its
  // good lastTarget must not come through either.
  const std::string broken = R"({"lastTarget": "srv", "recents": [{"target": "x", "lastUsed": "yesterday"}]})";
  for (const std::string& text : {std::string("{\"lastTarget\": "), std::string("[1,2]"), broken}) {
    writeDesk(text);
    // Removes the copy kept in the round before, so the one read below can only come from this
    // round's text; removing a file that is not there is no error.
    fs::remove(desk().string() + ".broken");
    auto st = newState();
    auto f = st->frame();
    EXPECT_EQ(f.prefs.LastTarget, "") << text;
    EXPECT_EQ(f.prefs.E2EKey, "738261") << text;  // the built-in default, in memory
    EXPECT_EQ(accountKey_, "") << text;
    EXPECT_EQ(deskText(), text) << "reading must not overwrite";

    // The first save after a failed read puts the unreadable text aside under ".broken" before the
    // new record takes its place.
    st->remember("10.0.0.7", "k");
    ASSERT_TRUE(st->flushSaves(20s));
    auto kept = base::readFile(desk().string() + ".broken", 1 << 20);
    ASSERT_TRUE(kept) << text;
    EXPECT_EQ(*kept, text);
    EXPECT_EQ(viewerapp::loadVYRHomePrefs().LastTarget, "10.0.0.7");
  }
}

// A key of blanks alone counts as blank, and null recents or an empty account are no reason to
// refuse the file: lastTarget is still read. The file keeps its blanks, as the default is not
// written back.
TEST_F(HomePrefs, BlankKeyGivesTheDefaultInMemoryOnly) {
  writeDesk(R"({"lastTarget": "srv", "e2eKey": "  ", "recents": null, "account": {}})");
  auto st = newState();
  EXPECT_EQ(st->frame().prefs.E2EKey, "738261");
  EXPECT_EQ(st->frame().prefs.LastTarget, "srv");
  EXPECT_NE(deskText().find("\"e2eKey\": \"  \""), std::string::npos);
}

TEST_F(HomePrefs, RememberAndForgetKeepOneEntryPerAddressNewestFirst) {
  auto st = newState();
  // An address typed without a port is kept as typed.
  st->remember("10.0.0.5", "");
  ASSERT_TRUE(st->flushSaves(20s));
  auto p = viewerapp::loadVYRHomePrefs();
  EXPECT_EQ(p.LastTarget, "10.0.0.5");
  // The loader returns the empty key as it was saved; the default seen in the other tests is put
  // in by the state, not by the file's reader.
  EXPECT_EQ(p.E2EKey, "");
  ASSERT_EQ(p.Recents.size(), 1u);
  EXPECT_EQ(p.Recents[0].Target, "10.0.0.5");
  EXPECT_EQ(p.Recents[0].LastUsed, clk_.wallNow());
  auto j = base::parseJson(deskText());
  ASSERT_TRUE(j);
  // An empty key is left out of a recent entry, but the top-level e2eKey is written even when
  // empty.
  EXPECT_FALSE((*j)["recents"][0].contains("key"));
  EXPECT_EQ((*j)["e2eKey"], "");

  // The clock is not advanced in this test, so all entries carry the same time and the order must
  // come from the order of the calls.
  for (int i = 1; i <= 6; ++i) st->remember("host" + std::to_string(i), "k" + std::to_string(i));
  st->remember("HOST3:7000", "again");  // same address, another port and case
  ASSERT_TRUE(st->flushSaves(20s));
  p = viewerapp::loadVYRHomePrefs();
  std::vector<std::string> targets;
  for (const auto& r : p.Recents) targets.push_back(r.Target);
  EXPECT_EQ(targets, (std::vector<std::string>{"HOST3:7000", "host6", "host5", "host4", "host2", "host1"}));
  EXPECT_EQ(p.Recents[0].Key, "again");

  // The blanks around the target are ignored, and the frame shows the entry gone before the save
  // has been waited for.
  st->forgetRecent(" host5 ");
  targets.clear();
  for (const auto& r : st->frame().prefs.Recents) targets.push_back(r.Target);
  EXPECT_EQ(targets, (std::vector<std::string>{"HOST3:7000", "host6", "host4", "host2", "host1"}));
  ASSERT_TRUE(st->flushSaves(20s));
  EXPECT_EQ(viewerapp::loadVYRHomePrefs().Recents.size(), 5u);
}

// Each thread has its own copy, false until that thread sets it, so the write callback can tell
// which thread it is running on.
thread_local bool onWindowThread = false;

// Every write of desktop.json goes through one saver, off the caller's
// thread: a connect recorded on the window's thread returns while the disk
// is still busy, and a sign-out that lands meanwhile is never undone by the
// older record of the connect's write.
TEST(HomeSaver, WritesOffTheCallersThreadAndTheLastWriteHasTheNewestRecord) {
  // Guards hold, calls and written, which the test and the saver's thread share. It is not the
  // state's own mutex, which is taken separately below.
  std::mutex mu;
  std::condition_variable cv;
  bool hold = true;
  int calls = 0;
  std::vector<std::pair<bool, vyrHomePrefs>> written;  // (written on the window's thread, the record)
  viewerapp::homeDeps d;
  d.setAccount = [](const std::string&) {};
  // The first write stays on the disk until the test lets it go.
  d.writePrefs = [&](const vyrHomePrefs& p) -> base::Status {
    std::unique_lock lk(mu);
    const int n = calls++;
    // Tells the test that a write has begun. The wait after it releases the lock, so the test can
    // look at calls while this write is held; its time limit keeps a failed test from hanging.
    cv.notify_all();
    if (n == 0) cv.wait_for(lk, 20s, [&] { return !hold; });
    written.emplace_back(onWindowThread, p);
    return {};
  };
  // Declared after the mutex, the condition variable and the list, so it is destroyed before them:
  // its destructor waits for the tasks, which may still use them through the callback.
  homeRig r(d);
  {
    std::unique_lock lk(r.st->mu);
    r.st->prefs.Account = {"ann@example.com", "account-key", "Example"};
  }
  std::atomic<bool> returned{false};
  std::thread ui([&] {
    onWindowThread = true;
    r.st->remember("10.0.0.5", "4321");
    returned = true;
  });
  {
    // The sign-out must land while the first write is held, so the test goes on only once that
    // write has begun.
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return calls >= 1; }));
  }
  // Nothing has let the write go yet, and 5 seconds is well below the 20 it may be held, so a
  // caller that waited for the disk would be caught here.
  EXPECT_TRUE(eventually([&] { return returned.load(); }, 5s)) << "the caller waited for the disk";
  r.st->accountSignOut();  // no portal host: signed out here, nothing sent
  {
    std::lock_guard lk(mu);
    hold = false;
    cv.notify_all();
  }
  ui.join();
  ASSERT_TRUE(r.st->flushSaves(20s));
  // And a forget from the window's thread: written off it as well.
  std::thread ui2([&] {
    // A new thread starts with its own flag at false, so it must be set again or the check on the
    // writing thread would prove nothing.
    onWindowThread = true;
    r.st->forgetRecent("10.0.0.5");
  });
  ui2.join();
  ASSERT_TRUE(r.st->flushSaves(20s));

  std::lock_guard lk(mu);
  // One write each for the connect, the sign-out and the forget, so the second to last is the
  // sign-out's record: the account is gone but the target of the connect is still there.
  ASSERT_EQ(written.size(), 3u);
  for (const auto& [onWindow, p] : written) EXPECT_FALSE(onWindow) << "written on the window's thread";
  const vyrHomePrefs& signedOut = written[written.size() - 2].second;
  EXPECT_TRUE(signedOut.Account.Key.empty()) << "the sign-out was undone by an older record";
  ASSERT_EQ(signedOut.Recents.size(), 1u);
  EXPECT_EQ(signedOut.Recents[0].Target, "10.0.0.5");
  const vyrHomePrefs& last = written.back().second;
  EXPECT_TRUE(last.Recents.empty());
  EXPECT_TRUE(last.Account.Key.empty());
  // Forgetting a recent removes its entry but leaves the last target as it was.
  EXPECT_EQ(last.LastTarget, "10.0.0.5");
}

TEST(HomeTargets, DefaultPortAndWatchedIDs) {
  struct row {
    const char* typed;
    const char* want;
  };
  // Ten digits, with or without spaces, are an ID and stay as typed; eleven are taken for a host
  // name and get the port. A port already given is kept, and a bare IPv6 address is left alone.
  const row rows[] = {
      {" 10.0.0.5 ", "10.0.0.5:9150"}, {"10.0.0.5:22", "10.0.0.5:22"}, {"123 456 7890", "123 456 7890"},
      {"1234567890", "1234567890"},    {"fe80::1", "fe80::1"},        {"", ""},
      {"office-pc", "office-pc:9150"}, {"12345678901", "12345678901:9150"},
  };
  for (const auto& r : rows) EXPECT_EQ(viewerapp::withDefaultPort(r.typed), r.want) << r.typed;

  std::vector<vyrRecent> rs = {{"123 456 7890", {}, ""}, {"1234567890", {}, ""}, {"10.0.0.5", {}, ""},
                               {"0987654321", {}, ""}};
  // The spaced and the plain form are one ID, given once and without spaces; the IP address is not
  // an ID and is skipped. The order of the list is kept.
  EXPECT_EQ(viewerapp::presenceIDs(rs), (std::vector<std::string>{"1234567890", "0987654321"}));
  rs.clear();
  for (int i = 0; i < 60; ++i) rs.push_back({std::to_string(1000000000 + i), {}, ""});
  auto ids = viewerapp::presenceIDs(rs);
  // Of 60 different IDs the first 50 are given, so the last is 1000000000 + 49.
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), "1000000000");
  EXPECT_EQ(ids.back(), "1000000049");
}

}  // namespace
