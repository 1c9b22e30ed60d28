// Big control messages from the host double: read away from the session's
// read task when their kind carries much (a listing, a viewer list, the
// host's clipboard, an answer to a file-system call), keeping only what the
// kind uses and no more than its caps, called off when a newer one comes or
// the session ends; refused unread, and said in the quiet log, when their
// kind carries little.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audioout/player.hpp"
#include "base/signal.hpp"
#include "dispatch_fixture.hpp"
#include "tests/wire/list_text.hpp"
#include "viewerapp/session/peer_text.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

// A listing of a big folder is decoded and put in order away from the read
// task: the messages after it are handled while it is not yet decoded, and
// a listing that a newer one made useless is dropped.
TEST_F(DispatchTest, ABigListingIsDecodedAwayFromTheReadTask) {
  const std::int64_t seq = awaitListing().first;
  HeldWork work;
  wire::Msg cursor = msg("cursor");
  cursor.Cursor = "hand";
  deliver({bigListing(seq, "/srv/big", 20000), cursor});
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->remoteCursor, "hand") << "the message after the listing waited for it";
    EXPECT_TRUE(app->files.remotePending) << "the listing was decoded on the read task";
    EXPECT_NE(app->files.remotePath, "/srv/big");
  }
  work.run();
  {
    std::lock_guard lk(app->mu);
    EXPECT_FALSE(app->files.remotePending);
    EXPECT_EQ(app->files.remotePath, "/srv/big");
    ASSERT_EQ(app->files.remoteEntries.size(), 20000u);
    // In the panes' name order: file-0, file-1, file-2 ... file-10.
    EXPECT_EQ(app->files.remoteEntries[0].Name, "file-0.dat");
    EXPECT_EQ(app->files.remoteEntries[10].Name, "file-10.dat");
    EXPECT_EQ(app->prefs.RemotePaths.at(host.ip()), "/srv/big");
  }

  // A big listing whose request was replaced meanwhile, and one overtaken
  // by a newer small one, are not shown.
  std::int64_t ver;
  {
    std::lock_guard lk(app->mu);
    ver = app->files.remoteListVer;
    app->files.remotePending = true;
  }
  deliver(bigListing(seq, "/srv/stale", 5000));
  {
    std::lock_guard lk(app->mu);
    ++app->files.remoteSeq;  // the user went elsewhere
  }
  deliver(bigListing(seq + 1, "/srv/late", 5000));
  wire::Msg small = msg("fs-listing");
  small.ID = seq + 1;
  small.Path = "/srv/small";
  small.Entries = {{"only.txt", false, 1, 0, 0, 0, false}};
  deliver(small);
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->files.remotePath, "/srv/small");
    EXPECT_EQ(app->files.remoteListVer, ver + 1);
  }
  work.run();
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->files.remotePath, "/srv/small") << "an older listing replaced a newer one";
  EXPECT_EQ(app->files.remoteEntries.size(), 1u);
  EXPECT_EQ(app->files.remoteListVer, ver + 1);
}

// What one listing may cost is bounded: a folder of more entries than the
// cap keeps the first ones the host listed, in name order, and counts the
// rest; the pane says how many.
TEST_F(DispatchTest, AListingKeepsAtMostTheCap) {
  std::int64_t seq;
  {
    std::lock_guard lk(app->mu);
    seq = app->files.remoteSeq;
    app->files.remotePending = true;
    app->files.maxListed = 3000;
  }
  HeldWork work;
  deliver(bigListing(seq, "/srv/huge", 10000));  // file-9999 ... file-0
  work.run();
  {
    std::lock_guard lk(app->mu);
    ASSERT_EQ(app->files.remoteEntries.size(), 3000u);
    EXPECT_EQ(app->files.remoteEntries.notShown(), 7000u);
    EXPECT_EQ(app->files.remoteEntries[0].Name, "file-7000.dat");
    EXPECT_EQ(app->files.remoteEntries.back().Name, "file-9999.dat");
  }
  // A small listing over the cap is cut the same way.
  wire::Msg small = msg("fs-listing");
  small.ID = seq;
  small.Path = "/srv/few";
  for (int i = 0; i < 3005; ++i) small.Entries.push_back({"n" + std::to_string(i), false, 0, 0, 0, 0, false});
  {
    std::lock_guard lk(app->mu);
    app->files.maxListed = 3000;
  }
  deliver(small);
  work.run();
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->files.remotePath, "/srv/few");
  EXPECT_EQ(app->files.remoteEntries.size(), 3000u);
  EXPECT_EQ(app->files.remoteEntries.notShown(), 5u);
}

// A big listing is decoded only while the session it came over lasts: a
// Disconnect (also that of a closed tab), or a link the host dropped, calls
// its decoding off, and what the pane shows stays as it was.
TEST_F(DispatchTest, ABigListingIsCalledOffWhenItsSessionEnds) {
  struct Case {
    const char* what;
    std::function<void(App&, testkit::HostSession&)> end;
  } cases[] = {
      {"Disconnect", [](App& a, testkit::HostSession&) { a.disconnect(); }},
      {"the host drops the link",
       [](App& a, testkit::HostSession& s) {
         s.abort();
         ASSERT_TRUE(eventually([&] { return !hasClient(a); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!hasClient(*app)) {
      app = connectedApp();
      hs = host.sessions().back();
      ASSERT_TRUE(hs->waitCtrl("fs-list", kPatience));
    }
    const auto [seq, ver] = awaitListing();
    HeldWork work;
    deliver(bigListing(seq, "/srv/big", 20000));
    c.end(*app, *hs);
    work.run();
    std::lock_guard lk(app->mu);
    EXPECT_NE(app->files.remotePath, "/srv/big") << "a listing of a session that ended was shown";
    EXPECT_EQ(app->files.remoteListVer, ver);
  }
}

// A listing that cannot be read is said at once, in the pane, in place of
// the folder: one entry whose size is a text or one name that is not UTF-8,
// among a few entries (read on the read task) or among many (read by a task
// of its own). The pane names the folder that was asked for, holds no rows,
// waits no more, and the watchdog has nothing to add. A listing whose own
// path cannot be read names the folder the request named.
TEST_F(DispatchTest, AListingThatCannotBeReadIsSaidAtOnce) {
  struct Case {
    const char* what;
    int entries;
    const char *from, *to;  // the JSON text replaced to spoil the listing
    const char* path;
    const char* err;
  } cases[] = {
      {"small, a size that is a text", 3, "\"size\":424242", "\"size\":\"424242\"", "/srv/few",
       "The host's listing of this folder could not be read: an item's size is not a usable number."},
      {"big, a size that is a text", 20000, "\"size\":424242", "\"size\":\"424242\"", "/srv/many",
       "The host's listing of this folder could not be read: an item's size is not a usable number."},
      {"small, a name that is not UTF-8", 3, "\"BADNAME\"", "\"bad\xff.txt\"", "/srv/few",
       "The host's listing of this folder could not be read: a name in it is not valid UTF-8 text."},
      {"big, a name that is not UTF-8", 20000, "\"BADNAME\"", "\"bad\xff.txt\"", "/srv/many",
       "The host's listing of this folder could not be read: a name in it is not valid UTF-8 text."},
      {"big, a folder mark that is a number", 20000, "\"dir\":true", "\"dir\":7", "/srv/many",
       "The host's listing of this folder could not be read: an item's folder mark is not yes or no."},
      {"small, a path that is not UTF-8", 3, "\"/srv/asked\"", "\"/srv/ask\xfe\"", "/srv/asked",
       "The host's listing of this folder could not be read: a name in it is not valid UTF-8 text."},
  };
  HeldWork work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The pane shows another folder first.
    std::int64_t id;
    {
      std::lock_guard lk(app->mu);
      id = ++app->files.remoteSeq;
      app->files.remotePending = true;
    }
    wire::Msg shown = bigListing(id, "/srv/before", 4);
    deliver(shown);
    work.run();
    app->remoteBrowse("/srv", "asked");
    {
      std::lock_guard lk(app->mu);
      ASSERT_EQ(app->files.remotePath, "/srv/before");
      id = app->files.remoteSeq;
    }
    wire::Msg l = bigListing(id, c.path, c.entries);
    l.Entries[1].Name = "BADNAME";
    l.Entries[1].Size = 424242;
    l.Entries[1].IsDir = true;
    auto json = wire::encode(l);
    ASSERT_TRUE(json);
    const auto at = json->find(c.from);
    ASSERT_NE(at, std::string::npos);
    json->replace(at, std::strlen(c.from), c.to);
    base::Bytes raw(json->begin(), json->end());
    ASSERT_TRUE(hs->send(viewerapp::chControl, raw));
    deliver(std::vector<wire::Msg>{});
    work.run();
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->files.remoteErr, c.err);
    EXPECT_EQ(app->files.remotePath, c.path) << "the crumbs name another folder than the one asked for";
    EXPECT_EQ(app->files.remoteParent, "/srv");
    EXPECT_TRUE(app->files.remoteEntries.empty()) << "the count claims the folder shown before";
    EXPECT_FALSE(app->files.remotePending);
  }
}

// A host's list of a hundred thousand viewers is decoded away from the
// read task: the message after it is handled while the list waits. What
// is kept is bounded, this viewer's own entry among it, and the count of
// the others stays true. A list overtaken by a later one, or one of a link
// that has ended since, is not shown.
TEST_F(DispatchTest, ABigViewerListIsDecodedAwayFromTheReadTaskAndCounted) {
  HeldWork work("big viewer list");
  wire::Msg cursor = msg("cursor");
  cursor.Cursor = "hand";
  deliver({viewerList(100001, 70000), cursor});
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->remoteCursor, "hand") << "the message after the list waited for it";
  }
  EXPECT_TRUE(app->hand.Viewers().empty()) << "the list was decoded on the read task";
  work.run();
  const auto viewers = app->hand.Viewers();
  ASSERT_EQ(viewers.size(), kPeerListItems + 1);
  EXPECT_EQ(viewers.front().Name, "viewer 0");
  EXPECT_TRUE(viewers.back().Self) << "this viewer's own entry is kept";
  EXPECT_EQ(app->hand.More(), 100001 - kPeerListItems - 1);
  EXPECT_EQ(app->hand.Others(), 100000);

  // Overtaken by a small list that came after it.
  deliver(viewerList(100001, 3, "stale "));
  deliver(viewerList(2, 1, "small "));
  EXPECT_EQ(app->hand.Viewers().front().Name, "small 0");
  work.run();
  EXPECT_EQ(app->hand.Viewers().front().Name, "small 0") << "an older list replaced a newer one";
  EXPECT_EQ(app->hand.Others(), 1);
  EXPECT_EQ(app->hand.More(), 0u);

  // A list whose link ended while it waited.
  deliver(viewerList(100001, 3, "gone "));
  (void)app->hand.endLink();
  work.run();
  EXPECT_TRUE(app->hand.Viewers().empty());
  EXPECT_EQ(app->hand.Others(), 0);
}

using wiretest::repeated;

// A message of a kind that carries no long list or text, far beyond what
// it needs, is not taken: not read (whatever it holds, in whatever member,
// in a kind this viewer does not know too), and the quiet log says so. So
// is a big one that does not name its kind near its start. The messages
// after them are taken as ever.
TEST_F(DispatchTest, ABigMessageOfAKindThatCarriesLittleIsRefusedUnread) {
  const std::size_t n = 100'000;  // some 200-300 KB a message
  const std::vector<std::string> refused = {
      R"({"kind":"chat","name":"host","text":"empty objects","junk":[)" + repeated("{}", n) + "]}",
      R"({"kind":"chat","name":"host","text":"empty lists","junk":[)" + repeated("[]", n) + "]}",
      R"({"kind":"chat","name":"host","text":"empty texts","junk":[)" + repeated(R"("")", n) + "]}",
      R"({"kind":"chat","name":"host","text":")" + std::string(3 * n, 'w') + R"("})",
      R"({"kind":"note","text":")" + std::string(3 * n, 'w') + R"("})",
      R"({"kind":"no-such-kind","junk":[)" + repeated("{}", n) + "]}",
      R"({"junk":")" + std::string(3 * n, 'j') + R"(","kind":"chat","name":"host","text":"named late"})",
  };
  const auto m0 = mark();
  std::vector<std::string> texts = refused;
  texts.push_back(R"({"kind":"chat","name":"host","text":"after them"})");
  deliverTexts(texts);
  {
    std::lock_guard lk(app->mu);
    ASSERT_EQ(app->chat.size(), 1u);
    EXPECT_EQ(app->chat.back().text, "after them");
  }
  EXPECT_TRUE(linesSince(m0).empty()) << "the note was taken";
  EXPECT_EQ(stateOf(*app), stConnected);
  // Said once for the run of them, and the first with its kind and size.
  EXPECT_TRUE(eventually([&] {
    return quietHas("control: a \"chat\" message of " + std::to_string(refused[0].size()) +
                    " bytes from the host was not taken: that kind carries at most 65535 bytes");
  })) << quietText();
}

// The transfer messages of the file channel carry little too: a big one
// is refused unread and said in the quiet log, and a transfer message after
// it is read as ever.
TEST_F(DispatchTest, ABigTransferMessageIsRefusedUnread) {
  const std::string big =
      R"({"kind":"download-begin","name":"f","size":3,"junk":[)" + repeated("{}", 100'000) + "]}";
  const std::uint8_t meta[1] = {'j'};
  ASSERT_TRUE(hs->send(chFile, base::ByteView(meta, 1), base::asBytes(big)));
  handled();
  EXPECT_TRUE(eventually([&] {
    return quietHas("file: a \"download-begin\" message of " + std::to_string(big.size()) +
                    " bytes from the host was not taken: that kind carries at most 65535 bytes");
  })) << quietText();
}

// A big message of a kind that carries much is read away from the read
// task, keeping only what its kind uses: the host's clipboard by the task
// that writes the clipboard (the message after it is handled before it is
// read; a newer item calls it off), and an answer to a file-system call by
// the answers' worker, where a folder of more items than a listing keeps
// fails the call whole rather than passing for all of the folder. These
// messages are written by hand, their "id" first and a long member no
// record has before their list: shapes no host writes, read the same.
TEST_F(DispatchTest, ABigMessageOfAKindThatCarriesMuchIsReadAwayFromTheReadTask) {
  const std::string junk = repeated("{}", 200'000);
  {
    SCOPED_TRACE("the host's clipboard");
    HeldWork work("clipboard write");
    deliverTexts({R"({"kind":"clipboard","junk":[)" + junk + R"(],"text":"copied on the host"})",
                  R"({"kind":"cursor","cursor":"hand"})"});
    {
      std::lock_guard lk(app->mu);
      EXPECT_EQ(app->remoteCursor, "hand");
      ASSERT_TRUE(app->clip.inbox) << "the clipboard item was not handed to its writer";
      EXPECT_TRUE(app->clip.inbox->text.empty()) << "the clipboard item was read on the read task";
    }
    work.run();
    clipboardWritten();
    EXPECT_EQ(clip->textsSet(), (std::vector<std::string>{"copied on the host"}));
    // A newer item, however small, goes on the clipboard in place of the
    // big one before it.
    deliverTexts({R"({"kind":"clipboard","junk":[)" + junk + R"(],"text":"older"})",
                  R"({"kind":"clipboard","text":"newer"})"});
    work.run();
    clipboardWritten();
    EXPECT_EQ(clip->textsSet(), (std::vector<std::string>{"copied on the host", "newer"}));
  }
  {
    SCOPED_TRACE("answers to file-system calls");
    struct Case {
      std::size_t items;
      bool read;
    } cases[] = {{50'000, true},
                 // More than a pane keeps: a folder download needs it whole.
                 {kMaxListedEntries + 1, true},
                 {kMaxFolderEntries + 1, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.items);
      hs->onCtrl("fsx-readdir", [&](testkit::HostSession& s, const wire::Msg& m) {
        const std::string answer = R"({"kind":"fsx-r","id":)" + std::to_string(m.ID) + R"(,"junk":[)" + junk +
                                   R"(],"entries":[)" + repeated(R"({"name":"f"})", c.items) + "]}";
        (void)s.send(chControl, base::asBytes(answer));
      });
      auto r = app->fsxReaddir("/srv");
      if (c.read) {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->size(), c.items);
      } else {
        ASSERT_FALSE(r) << "an answer of more items than an answer may hold was taken";
        EXPECT_EQ(r.error().message(), "the folder holds more than 500,000 items, more than one answer may bring");
      }
    }
  }
}

// Answers to file-system calls written as a host writes them, by the
// encoder, whose member order puts "data" and "entries" before "id": a
// big one reaches the call it answers, whatever its size. A drive read of
// a few tens of kilobytes and of megabytes, a folder of more items than a
// pane keeps, and a folder of more items than an answer may hold, which
// fails its call with the clear refusal rather than a wait for an answer
// that never comes.
TEST_F(DispatchTest, BigAnswersWrittenAsAHostWritesThemReachTheirCalls) {
  {
    SCOPED_TRACE("drive reads");
    for (const std::size_t bytes : {std::size_t(50'000), std::size_t(61'440), std::size_t(5) << 20}) {
      SCOPED_TRACE(bytes);
      base::Bytes data(bytes);
      for (std::size_t i = 0; i < bytes; ++i) data[i] = std::uint8_t(i * 7 + i / 251);
      hs->onCtrl("fsx-read", [&](testkit::HostSession& s, const wire::Msg& m) {
        wire::Msg r = msg("fsx-r");
        r.ID = m.ID;
        r.Data = base::base64Encode(data);
        r.N = std::int64_t(bytes);
        (void)s.sendCtrl(r);
      });
      auto got = app->fsxRead("/srv/file.bin", 0, std::int64_t(bytes));
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(*got == data) << "the bytes read are not the file's";
    }
  }
  {
    SCOPED_TRACE("folders");
    struct Case {
      std::size_t items;
      bool read;
    } cases[] = {{kMaxListedEntries + 1, true}, {kMaxFolderEntries + 1, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.items);
      hs->onCtrl("fsx-readdir", [&](testkit::HostSession& s, const wire::Msg& m) {
        wire::Msg r = msg("fsx-r");
        r.ID = m.ID;
        r.Entries.reserve(c.items);
        for (std::size_t i = 0; i < c.items; ++i) r.Entries.push_back({"f" + std::to_string(i), false, 1, 0, 0, 0, false});
        (void)s.sendCtrl(r);
      });
      auto r = app->fsxReaddir("/srv/big");
      if (c.read) {
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->size(), c.items);
        EXPECT_EQ(r->back().Name, "f" + std::to_string(c.items - 1));
      } else {
        ASSERT_FALSE(r) << "an answer of more items than an answer may hold was taken";
        EXPECT_EQ(r.error().message(), "the folder holds more than 500,000 items, more than one answer may bring");
      }
    }
  }
}

// A listing that arrives calls off the reading of an older one still
// waiting or being read: only the newest is read and shown. One that
// answers a request the pane no longer waits for calls nothing off.
TEST_F(DispatchTest, ANewerListingCallsOffAnOlderOneStillBeingRead) {
  const auto [seq, ver] = awaitListing();
  HeldWork work;
  deliver({bigListing(seq, "/srv/first", 20000), bigListing(seq, "/srv/second", 20000)});
  work.run();
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->files.remotePath, "/srv/second");
    EXPECT_EQ(app->files.remoteListVer, ver + 1) << "the older listing was read and shown first";
  }
  // A late answer to an older request comes after a big listing of the
  // current one: that listing is still read.
  deliver({bigListing(seq, "/srv/third", 20000), bigListing(seq - 1, "/srv/stale", 10)});
  work.run();
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->files.remotePath, "/srv/third");
  EXPECT_EQ(app->files.remoteListVer, ver + 2);
}

// A sound player whose close waits until the test lets it: a Disconnect
// that closes it is held there, before the rest of its steps.
class heldPlayer final : public audioout::Player {
 public:
  base::Status Close() override {
    closing.fire();
    (void)release.waitFor(kPatience);
    return {};
  }
  base::Status Write(base::ByteView) override { return {}; }
  base::Signal closing, release;
};

// Disconnect calls off the reading of the session's big messages first,
// before its slower steps (here the close of a sound player that takes its
// time): what is read after that point is neither read on nor shown.
TEST_F(DispatchTest, DisconnectCallsOffTheReadingBeforeItsSlowerSteps) {
  struct Case {
    const char* what;
    const char* work;
    std::function<wire::Msg(App&)> big;
    std::function<bool(App&)> shown;
  } cases[] = {
      {"a viewer list", "big viewer list", [](App&) { return viewerList(100001, 7); },
       [](App& a) { return !a.hand.Viewers().empty(); }},
      {"a listing", "big listing",
       [](App& a) {
         std::lock_guard lk(a.mu);
         a.files.remotePending = true;
         return bigListing(a.files.remoteSeq, "/srv/big", 20000);
       },
       [](App& a) {
         std::lock_guard lk(a.mu);
         return a.files.remotePath == "/srv/big";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!hasClient(*app)) {
      app = connectedApp();
      hs = host.sessions().back();
      ASSERT_TRUE(hs->waitCtrl("fs-list", kPatience));
    }
    HeldWork work(c.work);
    deliver(c.big(*app));
    auto player = std::make_shared<heldPlayer>();
    {
      std::lock_guard lk(app->mu);
      app->snd.audioPlayer = player;
    }
    std::thread disconnect([&] { app->disconnect(); });
    EXPECT_TRUE(player->closing.waitFor(kPatience));
    work.run();
    EXPECT_FALSE(c.shown(*app)) << "read and shown while Disconnect was under way";
    player->release.fire();
    disconnect.join();
  }
}

}  // namespace
}  // namespace modeltest
