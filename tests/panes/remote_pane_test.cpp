// The remote pane against the host double over a real loopback session:
// listing and going up, which listings are taken, the watchdog of a listing
// that never comes (on the fake clock), and creating, renaming, deleting and
// completing on the host, with their notes and log lines.
#include <atomic>
#include <condition_variable>

#include "base/scope.hpp"
#include "tests/panes/fixture.hpp"
#include "viewerapp/files/panes.hpp"

namespace panestest {
namespace {

class RemotePane : public HostPanesTest {
 protected:
  static bool settled(App& a) {
    std::lock_guard lk(a.mu);
    return !a.files.remotePending;
  }
  static std::int64_t seqOf(App& a) {
    std::lock_guard lk(a.mu);
    return a.files.remoteSeq;
  }
  // Moves the fake clock on until pred holds.
  template <class Pred>
  bool advancingUntil(Pred pred) {
    return eventually([&] {
      if (pred()) return true;
      clock.advance(std::chrono::milliseconds(500));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return false;
    });
  }
  static wire::Msg listing(std::int64_t id, std::string path) {
    wire::Msg m;
    m.Kind = "fs-listing";
    m.ID = id;
    m.Path = std::move(path);
    m.Entries = {{.Name = "marker", .IsDir = true}};
    return m;
  }
};

TEST_F(RemotePane, BrowseUpAndTheRememberedFolder) {
  writeFile(hostDir() / "docs/inner/deep.txt", "d");
  writeFile(hostDir() / "docs/a.txt", "abc");
  auto a = connectedApp();
  // The host accepted: the top list was asked for at once.
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));

  a->remoteBrowse("/", "docs");
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/docs" && settled(*a); }));
  auto p = remoteOf(*a);
  EXPECT_EQ(p.parent, "/");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.names(), (std::vector<std::string>{"inner", "a.txt"}));
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->prefs.RemotePaths["127.0.0.1"], "/docs");
  }

  a->remoteUp();
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/" && settled(*a); }));
  // A folder that cannot be listed shows the host's error and no rows, and
  // Up still works from it.
  a->remoteBrowse("/docs", "missing");
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/docs/missing" && settled(*a); }));
  EXPECT_EQ(remoteOf(*a).err, "no such file or directory");
  EXPECT_TRUE(remoteOf(*a).entries.empty());
  a->remoteUp();
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/docs" && settled(*a); }));
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->prefs.RemotePaths["127.0.0.1"], "/docs");
  }
}

TEST_F(RemotePane, OnlyTheAnswerToTheLatestRequestIsTaken) {
  testkit::HostDouble bare;  // serves no files: the test answers itself
  auto a = connectedApp(&bare);
  auto hs = hostSession(&bare);
  ASSERT_TRUE(hs);
  // After the requests made on acceptance (their number is the session
  // core's affair), one of the test's own: an answer to an older request is
  // dropped, the answer to the latest is taken.
  ASSERT_TRUE(eventually([&] { return seqOf(*a) > 0; }));
  ASSERT_TRUE(eventually([&] {
    a->remoteBrowse("/", "now");
    const auto id = seqOf(*a);
    EXPECT_TRUE(hs->sendCtrl(listing(id - 1, "/old")));
    EXPECT_TRUE(hs->sendCtrl(listing(id, "/now")));
    return eventually([&] { return remoteOf(*a).path == "/now"; }, std::chrono::seconds(2));
  }));
  EXPECT_NE(remoteOf(*a).path, "/old");
  const auto ver = remoteOf(*a).ver;
  // Nothing pending: a listing of its own is taken for the shown folder only.
  ASSERT_TRUE(settled(*a));
  ASSERT_TRUE(hs->sendCtrl(listing(0, "/elsewhere")));
  ASSERT_TRUE(hs->sendCtrl(listing(0, "/now")));
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).ver == ver + 1; }));
  EXPECT_EQ(remoteOf(*a).path, "/now");
  // While a request is pending, a listing of its own is taken wherever it is.
  a->remoteBrowse("/now", "x");
  ASSERT_TRUE(hs->sendCtrl(listing(0, "/pushed")));
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/pushed"; }));
  EXPECT_TRUE(settled(*a));
  a->disconnect();  // before the double goes: no reconnect loop is left behind
}

// Two askers whose listing requests cross: the acceptance asks on the
// link's task while a click asks on the window's, and the one numbered
// first is queued on the session's lane last. The lane sends the newest
// request (an older one's item, queued last, replaces the newer one's);
// the pane gets its listing and does not stay at loading unwatched.
TEST_F(RemotePane, OfTwoCrossingRequestsTheNewestIsSent) {
  testkit::HostDouble bare;  // serves no files: the test answers itself
  auto a = connectedApp(&bare);
  auto hs = hostSession(&bare);
  ASSERT_TRUE(hs);
  auto asked = [&](std::string_view name) {
    std::vector<wire::Msg> out;
    for (auto& m : hs->ctrlSeen())
      if (m.Kind == "fs-list" && m.Name == name) out.push_back(m);
    return out;
  };
  // The acceptance's own request is out of the way.
  ASSERT_TRUE(eventually([&] { return !asked("").empty(); }));

  // The lane's drain waits until both requests are queued.
  std::mutex heldMu;
  std::vector<viewerapp::StateWork> held;
  viewerapp::setStateWorkRunner(
      [&](viewerapp::StateWork w) {
        std::lock_guard lk(heldMu);
        held.push_back(std::move(w));
      },
      [](std::string_view name) { return name.starts_with("session sends"); });
  auto letLaneGo = [&] {
    viewerapp::setStateWorkRunner({});
    std::vector<viewerapp::StateWork> now;
    {
      std::lock_guard lk(heldMu);
      now.swap(held);
    }
    for (auto& w : now) viewerapp::asyncStateWork(std::move(w));
  };
  auto restore = base::defer(letLaneGo);

  // The first asker is held in the redraw it asks for between numbering its
  // request and queuing it.
  std::mutex hookMu;
  std::condition_variable hookCv;
  bool inHook = false, letGo = false;
  std::atomic<std::thread::id> heldThread{};
  a->setInvalidate([&] {
    if (std::this_thread::get_id() != heldThread.load()) return;
    std::unique_lock lk(hookMu);
    inHook = true;
    hookCv.notify_all();
    hookCv.wait(lk, [&] { return letGo; });
  });
  std::thread first([&] {
    heldThread = std::this_thread::get_id();
    a->remoteBrowse("/", "first");
  });
  auto freeFirst = [&] {
    {
      std::lock_guard lk(hookMu);
      letGo = true;
    }
    hookCv.notify_all();
    if (first.joinable()) first.join();
    a->setInvalidate(nullptr);
  };
  auto freed = base::defer(freeFirst);
  {
    std::unique_lock lk(hookMu);
    ASSERT_TRUE(hookCv.wait_for(lk, kPatience, [&] { return inHook; }));
  }
  a->remoteBrowse("/", "second");  // numbered and queued while the first waits
  freeFirst();  // the first is queued now, after the second
  letLaneGo();

  // A mark queued after both has reached the host: whatever the lane sent
  // for them is there.
  ASSERT_TRUE(a->sends.waitIdle(kPatience));
  a->sendOrdered("", [](App& x) {
    wire::Msg m;
    m.Kind = "test-mark";
    (void)x.sendCtrlOK(m);
  });
  ASSERT_TRUE(eventually([&] {
    for (auto& m : hs->ctrlSeen())
      if (m.Kind == "test-mark") return true;
    return false;
  }));
  EXPECT_TRUE(asked("first").empty()) << "an older request was sent";
  const auto second = asked("second");
  ASSERT_EQ(second.size(), 1u) << "the newest request was never sent";
  EXPECT_EQ(second[0].ID, seqOf(*a));
  ASSERT_TRUE(hs->sendCtrl(listing(second[0].ID, "/second")));
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/second" && settled(*a); }));
  a->disconnect();  // before the double goes: no reconnect loop is left behind
}

TEST_F(RemotePane, TheWatchdogSpeaksOnlyWhenNothingAnswered) {
  testkit::HostDouble bare;
  auto a = connectedApp(&bare);
  auto hs = hostSession(&bare);
  ASSERT_TRUE(hs);
  // The listing asked on acceptance is never answered.
  ASSERT_TRUE(advancingUntil([&] { return remoteOf(*a).err == viewerapp::kErrNoListing; }));
  EXPECT_TRUE(settled(*a));
  // The watchdog writes its line once the pane shows the error.
  EXPECT_TRUE(eventually(
      [&] { return quietText().find("fs: no listing after 6s \u2014 the pane says so") != std::string::npos; }));

  // A refusal before acceptance leaves no note, so the watchdog still speaks.
  a->remoteBrowse("/", "x");
  wire::Msg refusal;
  refusal.Kind = "fs-error";
  refusal.Name = "x";
  refusal.Error = "not yet";
  refusal.Reason = "not-accepted";
  ASSERT_TRUE(hs->sendCtrl(refusal));
  ASSERT_TRUE(eventually([&] { return settled(*a); }));
  EXPECT_EQ(remoteOf(*a).note, "");
  ASSERT_TRUE(advancingUntil([&] { return remoteOf(*a).err == viewerapp::kErrNoListing; }));

  // An error with a note, and an answered listing, keep it quiet.
  a->remoteBrowse("/", "y");
  wire::Msg denied;
  denied.Kind = "fs-error";
  denied.Name = "y";
  denied.Error = "access denied";
  ASSERT_TRUE(hs->sendCtrl(denied));
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).note == "y: access denied"; }));
  a->remoteBrowse("/", "z");
  ASSERT_TRUE(hs->sendCtrl(listing(seqOf(*a), "/z")));
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/z"; }));
  clock.advance(std::chrono::seconds(7));
  // Give the woken watchdogs time to look (they must find nothing to say).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(remoteOf(*a).err, "");
  EXPECT_TRUE(logHas(*a, "remote: y: access denied"));
  a->disconnect();  // before the double goes: no reconnect loop is left behind
}

TEST_F(RemotePane, TheWatchdogWatchesItsOwnRequestWhateverNoteIsSet) {
  testkit::HostDouble bare;
  auto a = connectedApp(&bare);
  auto hs = hostSession(&bare);
  ASSERT_TRUE(hs);
  ASSERT_TRUE(advancingUntil([&] { return remoteOf(*a).err == viewerapp::kErrNoListing; }));
  // A request the host never answers, while another operation leaves a
  // note on the pane: the pane does not stay at loading.
  a->remoteBrowse("/", "x");
  a->notePane(true, "Dropped into /x");
  ASSERT_TRUE(advancingUntil([&] { return settled(*a); }));
  EXPECT_EQ(remoteOf(*a).err, viewerapp::kErrNoListing);
  EXPECT_EQ(remoteOf(*a).note, "Dropped into /x");
  a->disconnect();
}

TEST_F(RemotePane, TheWatchdogEndsWithTheLinkItsRequestWentOn) {
  testkit::HostDouble bare;
  auto a = connectedApp(&bare);
  auto hs = hostSession(&bare);
  ASSERT_TRUE(hs);
  ASSERT_TRUE(advancingUntil([&] { return remoteOf(*a).err == viewerapp::kErrNoListing; }));
  // The request has left once the session's lane is idle.
  auto sent = [&] { return a->sends.waitIdle(kPatience); };

  // The session moves to another link (a relayed session that found a
  // direct path): the request can still be answered, and is still watched.
  a->remoteBrowse("/", "moved");
  ASSERT_TRUE(sent());
  {
    std::lock_guard lk(a->mu);
    a->files.renewLinkLocked();
  }
  ASSERT_TRUE(advancingUntil([&] { return remoteOf(*a).err == viewerapp::kErrNoListing; }));
  EXPECT_TRUE(settled(*a));

  // The link ends: no answer can come, the pane stops waiting and does not
  // blame the host once the time is up.
  a->remoteBrowse("/", "ended");
  ASSERT_TRUE(sent());
  a->disconnect();
  const auto end = std::chrono::steady_clock::now() + kPatience;
  bool idle = false;
  while (!(idle = viewerapp::waitStateWorkIdle(20ms)) && std::chrono::steady_clock::now() < end)
    clock.advance(std::chrono::seconds(7));
  ASSERT_TRUE(idle);
  EXPECT_TRUE(settled(*a));
  EXPECT_EQ(remoteOf(*a).err, "");
  const std::string quiet = quietText();
  std::size_t said = 0;
  for (auto at = quiet.find("fs: no listing after 6s"); at != std::string::npos;
       at = quiet.find("fs: no listing after 6s", at + 1))
    ++said;
  EXPECT_EQ(said, 2u);
}

TEST_F(RemotePane, WithoutAConnectionNothingIsSent) {
  auto a = makeApp();
  a->remoteBrowse("/", "");
  EXPECT_EQ(remoteOf(*a).err, viewerapp::kErrPaneNotConnected);
  EXPECT_TRUE(settled(*a));
  a->deleteRemoteItems("/", {{.Name = "x"}});
  EXPECT_TRUE(a->logSnapshot().empty());
  a->newRemoteFolder("/", "made");
  EXPECT_EQ(remoteOf(*a).note, "made: could not create the folder \u2014 not connected");
}

TEST_F(RemotePane, CreateRenameAndDeleteOnTheHost) {
  writeFile(hostDir() / "keep.txt", "k");
  writeFile(hostDir() / "old/inside.txt", "i");
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/" && settled(*a); }));

  struct Case {
    const char* what;
    std::function<void()> op;
  } topList[] = {
      {"create", [&] { a->newRemoteFolder("", "x"); }},
      {"rename", [&] { a->renameRemote("", "a", "b"); }},
      {"delete", [&] { a->deleteRemoteItems("", {{.Name = "keep.txt"}}); }},
  };
  for (const auto& c : topList) {
    a->notePane(true, "");
    c.op();
    EXPECT_EQ(remoteOf(*a).note, viewerapp::kNoteDriveList) << c.what;
  }

  a->newRemoteFolder("/", "made");
  EXPECT_TRUE(fs::is_directory(hostDir() / "made"));
  EXPECT_TRUE(logHas(*a, "created remote folder made"));
  ASSERT_TRUE(eventually([&] {
    auto n = remoteOf(*a).names();
    return std::find(n.begin(), n.end(), "made") != n.end();
  }));
  a->newRemoteFolder("/", "made");
  EXPECT_EQ(remoteOf(*a).note, "made: could not create the folder \u2014 file exists");
  EXPECT_TRUE(logHas(*a, "new remote folder: file exists"));

  a->renameRemote("/", "made", "renamed");
  EXPECT_TRUE(fs::is_directory(hostDir() / "renamed"));
  EXPECT_TRUE(logHas(*a, "renamed made \u2192 renamed (remote)"));
  a->renameRemote("/", "missing", "other");
  EXPECT_EQ(remoteOf(*a).note, "missing: rename failed \u2014 no such file or directory");
  EXPECT_TRUE(logHas(*a, "rename remote: no such file or directory"));

  a->deleteRemoteItems("/", {{.Name = "renamed", .IsDir = true}, {.Name = "old", .IsDir = true}});
  EXPECT_TRUE(logHas(*a, "deleting 2 item(s) on remote\u2026"));
  ASSERT_TRUE(eventually([&] { return !fs::exists(hostDir() / "renamed") && !fs::exists(hostDir() / "old"); }));
  EXPECT_EQ(readAll(hostDir() / "keep.txt"), "k");
}

// A name the host listed that names no item of the folder ("" nothing,
// "." the folder, ".." the one above, "x/.." or "a/b" another place) is
// never made a path: opening it as a folder, opening a copy of it,
// deleting it or renaming it asks nothing of the host, and the remote
// pane says why.
TEST_F(RemotePane, ANameThatNamesNoItemIsNeitherListedOpenedDeletedNorRenamed) {
  writeFile(hostDir() / "tree" / "a.txt", "a");
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/" && settled(*a); }));
  struct Name {
    const char* name;
    const char* shown;
    const char* why;
  } names[] = {
      {"", "", "the remote machine listed an item without a name"},
      {".", ".", "the remote machine listed \".\", which names the folder itself, not an item in it"},
      {"..", "..", "the remote machine listed \"..\", which names the folder above it, not an item in it"},
      {"x/..", "x/..",
       "the remote machine listed a name with a path separator in it, which no file or folder name can hold"},
      {"a/b", "a/b", "the remote machine listed a name with a path separator in it, which no file or folder name can hold"},
  };
  struct Op {
    const char* verb;
    std::function<void(App&, const std::string&)> run;
  } ops[] = {
      {"opened", [](App& x, const std::string& n) { x.remoteBrowse("/tree", n); }},
      {"opened", [](App& x, const std::string& n) { x.openRemoteCopy("/tree", n); }},
      {"deleted", [](App& x, const std::string& n) { x.deleteRemoteItems("/tree", {{.Name = n, .IsDir = true}}); }},
      {"renamed", [](App& x, const std::string& n) { x.renameRemote("/tree", n, "new"); }},
  };
  for (const auto& op : ops) {
    for (const auto& n : names) {
      // An empty name asks the folder itself to be listed again; the views
      // never ask so for a row (tested with them).
      if (&op == &ops[0] && n.name[0] == '\0') continue;
      SCOPED_TRACE(std::string(op.verb) + " \"" + n.name + "\"");
      a->notePane(true, "");
      const auto before = files->stats();
      op.run(*a, n.name);
      const std::string note = n.name[0] == '\0' ? std::string("An item without a name was not ") + op.verb + "."
                                                  : std::string(n.shown) + " was not " + op.verb + ": " + n.why + ".";
      EXPECT_EQ(remoteOf(*a).note, note);
      // Whatever this task sent went before this call, which the host
      // answers after it.
      ASSERT_TRUE(a->fsxStatTimed("/tree"));
      const auto after = files->stats();
      EXPECT_EQ(after.listings, before.listings);
      EXPECT_EQ(after.fsxCalls, before.fsxCalls + 1) << "only the test's own call";
      EXPECT_EQ(after.deleteNames, before.deleteNames);
      EXPECT_EQ(after.getNames, before.getNames);
      EXPECT_EQ(after.refusedNames, before.refusedNames);
    }
  }
  EXPECT_TRUE(rowsOf(*a).empty());
  EXPECT_EQ(readAll(hostDir() / "tree" / "a.txt"), "a");
}

// A rename onto a name that something in the folder already has is refused
// before anything is asked of the host's rename, whatever the two items
// are, and the pane says which name is taken; both items keep their bytes.
TEST_F(RemotePane, ARenameNeverReplacesAnExistingItem) {
  writeFile(hostDir() / "x.txt", "X");
  writeFile(hostDir() / "v.txt", "V");
  writeFile(hostDir() / "Up.txt", "U");
  writeFile(hostDir() / "box/in.txt", "I");
  writeFile(hostDir() / "crate/in.txt", "C");
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/" && settled(*a); }));
  struct Case {
    const char *from, *to;
  } cases[] = {
      {"x.txt", "v.txt"},   // a file onto a file
      {"x.txt", "box"},     // a file onto a folder
      {"box", "v.txt"},     // a folder onto a file
      {"box", "crate"},     // a folder onto a folder
      {"up.txt", "Up.txt"}, // a name that differs only in case names another item here
  };
  writeFile(hostDir() / "up.txt", "u");
  for (const auto& c : cases) {
    a->notePane(true, "");
    a->renameRemote("/", c.from, c.to);
    EXPECT_EQ(remoteOf(*a).note, std::string(c.to) + " already exists here \u2014 " + c.from + " was not renamed.")
        << c.from << " -> " << c.to;
    EXPECT_FALSE(logHas(*a, std::string("renamed ") + c.from + " \u2192 " + c.to + " (remote)"));
  }
  EXPECT_EQ(readAll(hostDir() / "x.txt"), "X");
  EXPECT_EQ(readAll(hostDir() / "v.txt"), "V");
  EXPECT_EQ(readAll(hostDir() / "up.txt"), "u");
  EXPECT_EQ(readAll(hostDir() / "Up.txt"), "U");
  EXPECT_EQ(readAll(hostDir() / "box/in.txt"), "I");
  EXPECT_EQ(readAll(hostDir() / "crate/in.txt"), "C");
  // A free name is taken as before.
  a->renameRemote("/", "x.txt", "w.txt");
  EXPECT_TRUE(logHas(*a, "renamed x.txt \u2192 w.txt (remote)"));
  EXPECT_EQ(readAll(hostDir() / "w.txt"), "X");
  EXPECT_FALSE(fs::exists(hostDir() / "x.txt"));
}

// On a host whose file system ignores letter case, a rename that changes
// only the case of a name (in any script) finds the item itself under the
// new name and goes ahead; a name another item holds exactly is refused.
TEST_F(RemotePane, ACaseOnlyRenameOnACaseBlindHostGoesAheadInAnyScript) {
  testkit::FileFaults f;
  f.caseBlindStat = true;
  files->setFaults(f);
  writeFile(hostDir() / "\u00e9t\u00e9.txt", "e");      // été.txt
  writeFile(hostDir() / "\u0434\u043e\u043c.txt", "d");  // дом.txt
  writeFile(hostDir() / "up.txt", "u");
  writeFile(hostDir() / "pair.txt", "p");
  writeFile(hostDir() / "PAIR.txt", "P");
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/" && settled(*a); }));
  struct Case {
    const char *from, *to;
    bool renamed;
  } cases[] = {
      {"\u00e9t\u00e9.txt", "\u00c9T\u00c9.txt", true},      // été.txt -> ÉTÉ.txt
      {"\u0434\u043e\u043c.txt", "\u0414\u043e\u043c.txt", true},  // дом.txt -> Дом.txt
      {"up.txt", "UP.txt", true},
      {"pair.txt", "PAIR.txt", false},  // another item has that very name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    a->notePane(true, "");
    a->renameRemote("/", c.from, c.to);
    if (c.renamed) {
      EXPECT_EQ(remoteOf(*a).note, "");
      EXPECT_TRUE(fs::exists(hostDir() / c.to));
      EXPECT_FALSE(fs::exists(hostDir() / c.from));
    } else {
      EXPECT_EQ(remoteOf(*a).note, std::string(c.to) + " already exists here \u2014 " + c.from + " was not renamed.");
      EXPECT_EQ(readAll(hostDir() / c.from), "p");
      EXPECT_EQ(readAll(hostDir() / c.to), "P");
    }
  }
}

// The host shows the folder it changed: after a delete, a new folder or a
// rename it sends that folder's listing on its own, and the open pane takes
// it without asking again.
TEST_F(RemotePane, TheHostSendsTheListingOfAFolderItChanged) {
  writeFile(hostDir() / "docs/gone.txt", "g");
  writeFile(hostDir() / "docs/stays.txt", "s");
  writeFile(hostDir() / "docs/old.txt", "o");
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/" && settled(*a); }));
  a->remoteBrowse("/", "docs");
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/docs" && settled(*a); }));
  auto has = [&](const char* name) {
    const auto n = remoteOf(*a).names();
    return std::find(n.begin(), n.end(), name) != n.end();
  };
  const std::int64_t asked = seqOf(*a);
  struct Case {
    const char* what;
    std::function<void()> op;
    std::function<bool()> shown;
  } cases[] = {
      {"delete", [&] { a->deleteRemoteItems("/docs", {{.Name = "gone.txt"}}); }, [&] { return !has("gone.txt"); }},
      {"new folder", [&] { ASSERT_TRUE(a->fsxMkdir("/docs/made")); }, [&] { return has("made"); }},
      {"rename", [&] {
         wire::Msg m;
         m.Kind = "fsx-rename";
         m.Path = "/docs/old.txt";
         m.To = "/docs/new.txt";
         ASSERT_TRUE(a->fsxCall(m));
       },
       [&] { return has("new.txt") && !has("old.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.op();
    EXPECT_TRUE(eventually(c.shown)) << "the pane still shows the folder as it was";
    EXPECT_TRUE(has("stays.txt"));
  }
  // None of it was asked for.
  EXPECT_EQ(seqOf(*a), asked);
  EXPECT_EQ(remoteOf(*a).path, "/docs");

  // A change in a folder the pane does not show (an upload making its
  // sub-folders) brings no listing, which would move the pane while it waits
  // for one of its own; the next change of the open folder still shows.
  {
    std::lock_guard lk(a->mu);
    a->files.remotePending = true;
  }
  ASSERT_TRUE(a->fsxMkdir("/docs/made/deeper"));
  ASSERT_TRUE(a->fsxMkdir("/docs/later"));
  EXPECT_TRUE(eventually([&] { return has("later"); }));
  EXPECT_EQ(remoteOf(*a).path, "/docs");
}

TEST_F(RemotePane, CompletionsOfTypedRemotePaths) {
  for (const char* d : {"docs", "downloads", "Desktop", "music", "d1", "d2", "d3", "d4", "d5", "d6"})
    fs::create_directories(hostDir() / d);
  writeFile(hostDir() / "data.txt");
  fs::create_directories(hostDir() / "music/albums");
  auto a = connectedApp();
  auto sug = [&](const std::string& text) {
    a->computeRemoteSuggest(text);
    std::lock_guard lk(a->mu);
    return a->files.remoteSug;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(sug("/do")), (std::vector<std::string>{"/docs", "/downloads"}));
  EXPECT_EQ(sorted(sug("  /DE ")), (std::vector<std::string>{"/Desktop"}));
  EXPECT_EQ(sug("/").size(), 8u);  // at most 8, files never
  EXPECT_EQ(sug("/music/"), (std::vector<std::string>{"/music/albums"}));
  EXPECT_EQ(sorted(sug("mu")), (std::vector<std::string>{"music"}));  // the top list: names alone
  EXPECT_TRUE(sug("/music/albums").empty());  // the only completion is the text itself
  // A folder the host lists under a name that names no folder there is
  // offered as no path.
  testkit::FileFaults f;
  f.extraEntries = {{.Name = "mu/..", .IsDir = true}, {.Name = "..", .IsDir = true}, {.Name = "", .IsDir = true}};
  files->setFaults(f);
  EXPECT_EQ(sorted(sug("/mu")), (std::vector<std::string>{"/music"}));
  EXPECT_EQ(sug("/music/"), (std::vector<std::string>{"/music/albums"}));
  files->setFaults({});
  EXPECT_TRUE(sug("").empty());
  EXPECT_TRUE(sug("/missing/x").empty());

  // A slow answer never replaces the answer to a later text.
  std::int64_t seq;
  {
    std::lock_guard lk(a->mu);
    seq = a->files.remoteSugSeq;
  }
  a->setRemoteSug(seq - 1, {"stale"});
  std::lock_guard lk(a->mu);
  EXPECT_TRUE(a->files.remoteSug.empty());
}

}  // namespace
}  // namespace panestest
