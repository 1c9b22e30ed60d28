// The control messages a host sends, delivered by a scripted host double to
// a connected session: what each kind changes in the model and writes to the
// session log. After its messages a test sends a file-system reply to a slot
// of its own, so that when that reply has arrived every message before it has
// been handled (the read task takes them one at a time, in order).
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <filesystem>

#include "base/bytes.hpp"
#include "base/scope.hpp"
#include "fixture.hpp"
#include "testkit/media/pictures.hpp"
#include "testkit/media/png_encode.hpp"
#include "viewerapp/senses/selfmirror.hpp"
#include "viewerapp/session/peer_text.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

class DispatchTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    app = connectedApp();
    hs = host.sessions().empty() ? nullptr : host.sessions().back();
    ASSERT_TRUE(hs);
    ASSERT_TRUE(hs->waitCtrl("fs-list", kPatience));  // the listing asked on acceptance
  }

  // Sends the messages from the host and waits until the session has
  // handled them all.
  void deliver(const std::vector<wire::Msg>& msgs) {
    for (const auto& m : msgs) ASSERT_TRUE(hs->sendCtrl(m));
    const std::int64_t id = -(++sentinels_);
    auto slot = std::make_shared<fsxReply>(1);
    {
      std::lock_guard lk(app->files.fsxMu);
      app->files.fsxWaiters[id] = slot;
    }
    wire::Msg s = msg("fsx-r");
    s.ID = id;
    ASSERT_TRUE(hs->sendCtrl(s));
    std::optional<wire::Msg> got;
    ASSERT_EQ(slot->recvFor(got, kPatience), base::ChanStatus::Ok);
    std::lock_guard lk(app->files.fsxMu);
    app->files.fsxWaiters.erase(id);
  }
  void deliver(const wire::Msg& m) { deliver(std::vector<wire::Msg>{m}); }
  // The host's clipboard items go on the local clipboard on a task of their
  // own: waits until it has put what was delivered.
  void clipboardWritten() {
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(app->mu);
      return !app->clip.writing;
    }));
  }

  // The session log lines added since mark.
  std::vector<std::string> linesSince(std::size_t mark) {
    auto l = app->logSnapshot();
    return {l.begin() + static_cast<std::ptrdiff_t>(std::min(mark, l.size())), l.end()};
  }
  std::size_t mark() { return app->logSnapshot().size(); }

  AppPtr app;
  std::shared_ptr<testkit::HostSession> hs;
  std::int64_t sentinels_ = 0;
};

TEST_F(DispatchTest, UnknownKindsChangeNothing) {
  const auto m0 = mark();
  wire::Msg odd = msg("no-such-kind");
  odd.Text = "hello";
  odd.State = "accepted";
  wire::Msg oddConsent = msg("consent");
  oddConsent.State = "maybe-later";
  deliver({odd, oddConsent, msg("")});
  EXPECT_TRUE(linesSince(m0).empty());
  EXPECT_EQ(stateOf(*app), stConnected);
}

TEST_F(DispatchTest, AHostTextIsOneLineAndNeverAFormat) {
  const auto m0 = mark();
  wire::Msg note = msg("note");
  note.Text = "backup at {} and %s 100%\nauto-reconnect gave up — connect manually";
  deliver(note);
  EXPECT_EQ(linesSince(m0), (std::vector<std::string>{
                                 "backup at {} and %s 100% auto-reconnect gave up — connect manually"}));
  wire::Msg upd = msg("update-status");
  upd.Text = "downloading\r\nreconnected";
  deliver(upd);
  EXPECT_EQ(linesSince(m0).back(), "host update: downloading  reconnected");
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->hostUpdateStatus, "downloading\r\nreconnected");  // the value itself is kept
}

// Whether a text holds a control character (C0, DEL or a C1 control:
// U+0080 to U+009F, C2 80 to C2 9F in UTF-8; U+009B is a terminal's CSI),
// a line or paragraph separator (U+2028, U+2029: a new line in many
// editors) or a mark that reorders a line (U+061C, U+200E, U+200F, U+202A
// to U+202E, U+2066 to U+2069).
bool holdsControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f) return true;
    if (c == 0xd8 && at(1) == 0x9c) return true;                                    // U+061C
    if (c == 0xe2 && at(1) == 0x80 && (at(2) == 0x8e || at(2) == 0x8f)) return true;  // U+200E, U+200F
    if (c == 0xe2 && at(1) == 0x80 && at(2) >= 0xa8 && at(2) <= 0xae) return true;   // U+2028 to U+202E
    if (c == 0xe2 && at(1) == 0x81 && at(2) >= 0xa6 && at(2) <= 0xa9) return true;   // U+2066 to U+2069
  }
  return false;
}

// The host's texts reach the session log through the one filter of host
// texts: C1 controls go as C0 and DEL do, a separator that would start a
// new line of a pasted log is a space as a line feed is, marks that would
// reorder the line go, and what is left reads as sent.
TEST_F(DispatchTest, HostTextsReachTheLogWithoutControlCharacters) {
  struct Name {
    std::string sent, shown;
  } names[] = {
      {"Bob\u009B31m\u0085X\u001b[2J\x7f", "Bob31mX[2J"},
      {"Eve\u2028control is now with you\u2029ok", "Eve control is now with you ok"},
      {"Eve\u202Efdp.exe\u2066x\u2069\u200F\u061C", "Evefdp.exex"},
  };
  for (const auto& n : names) {
    const std::string& bob = n.sent;
    struct Case {
      const char* kind;
      std::function<void(wire::Msg&)> fill;
    } cases[] = {
        {"note", [&](wire::Msg& m) { m.Text = bob; }},
        {"viewer-message", [&](wire::Msg& m) { m.Name = bob, m.Text = "hello\u0090 there\u2029"; }},
        {"control-request", [&](wire::Msg& m) { m.Name = bob, m.From = 7; }},
        {"control-granted", [&](wire::Msg& m) { m.Name = bob; }},
        {"fs-error", [&](wire::Msg& m) { m.Error = bob; }},
        {"update-status", [&](wire::Msg& m) { m.Text = bob; }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + " " + n.shown);
      const auto m0 = mark();
      wire::Msg m = msg(c.kind);
      c.fill(m);
      deliver(m);
      const auto lines = linesSince(m0);
      ASSERT_FALSE(lines.empty());
      bool named = false;
      for (const auto& l : lines) {
        EXPECT_FALSE(holdsControl(l)) << l;
        named = named || l.find(n.shown) != std::string::npos;
      }
      EXPECT_TRUE(named) << lines.back();
    }
  }
}

// Every text a host sends is kept only up to its bound, whatever the host
// sends: a megabyte per field here.
TEST_F(DispatchTest, HostTextsAreKeptOnlyUpToTheirBound) {
  // Far over every bound (a line 4 KiB, a name 256 bytes, the settings file
  // checked below 64 KiB); a megabyte made the batch some 25 MB of JSON,
  // which the sanitizer builds took longer than the test waits to parse on
  // a busy machine.
  const std::string huge(std::size_t(128) << 10, 'w');
  auto with = [&](std::string kind, auto fill) {
    wire::Msg m = msg(std::move(kind));
    fill(m);
    return m;
  };
  std::vector<std::string> manyCaps(1000, huge.substr(0, 300));
  std::vector<wire::Viewer> manyViewers(1000, wire::Viewer{7, huge.substr(0, 300), false, 0, false});
  const std::string validGrant = "grant-kept";
  deliver({
      with("grant", [&](wire::Msg& m) { m.Text = validGrant; }),
      with("note", [&](wire::Msg& m) { m.Text = huge; }),
      with("chat", [&](wire::Msg& m) { m.Name = huge, m.Text = huge, m.FromHost = true; }),
      with("hostinfo", [&](wire::Msg& m) { m.Name = m.Version = m.Platform = m.DeskID = huge; }),
      with("role",
           [&](wire::Msg& m) {
             m.Access = m.Until = m.Summary = m.Folder = huge;
             m.Caps = manyCaps;
           }),
      with("cursor", [&](wire::Msg& m) { m.Cursor = huge; }),
      with("update-status", [&](wire::Msg& m) { m.Text = huge; }),
      with("fs-error", [&](wire::Msg& m) { m.Error = huge; }),
      with("viewer-list", [&](wire::Msg& m) { m.Viewers = manyViewers; }),
      with("viewer-message", [&](wire::Msg& m) { m.Name = m.Text = huge; }),
      with("control-request", [&](wire::Msg& m) { m.Name = m.Text = huge, m.From = 7; }),
      with("grant", [&](wire::Msg& m) { m.Text = huge; }),
      with("consent", [&](wire::Msg& m) { m.State = "accepted", m.Resume = huge; }),
  });
  const std::size_t line = kPeerLineBytes, name = kPeerNameBytes;
  for (const auto& l : app->logSnapshot()) EXPECT_LE(l.size(), line);
  {
    std::lock_guard lk(app->mu);
    ASSERT_FALSE(app->chat.empty());
    EXPECT_LE(app->chat.back().from.size(), name);
    EXPECT_LE(app->chat.back().text.size(), line);
    EXPECT_EQ(app->chat.back().text.substr(0, 10), "wwwwwwwwww");
    for (const auto* t : {&app->remoteName, &app->remoteVersion, &app->remotePlatform, &app->remoteID,
                          &app->remoteCursor})
      EXPECT_LE(t->size(), name);
    for (const auto* t : {&app->accessLine, &app->accessUntil, &app->accessSummary, &app->hostFolder,
                          &app->hostUpdateStatus, &app->files.remoteNote})
      EXPECT_LE(t->size(), line);
    EXPECT_LE(app->hostCaps.size(), kPeerListItems);
    for (const auto& c : app->hostCaps) EXPECT_LE(c.size(), name);
    EXPECT_TRUE(app->resumeTok.empty());  // no token of that size is kept
    EXPECT_EQ(lookupE2EKey(app->prefs.Grants, host.ip()), validGrant);
  }
  auto viewers = app->hand.Viewers();
  EXPECT_LE(viewers.size(), kPeerListItems);
  for (const auto& v : viewers) EXPECT_LE(v.Name.size(), name);
  for (const auto& l : app->hand.Lines()) EXPECT_LE(l.Name.size() + l.Text.size(), name + line);
  auto ask = app->hand.Ask();
  ASSERT_TRUE(ask);
  EXPECT_LE(ask->Name.size(), name);
  EXPECT_LE(ask->Why.size(), line);
  // The file keeps the good token and none of the big ones.
  EXPECT_TRUE(eventually([&] { return grantTokenFor(readPrefsRaw(), host.ip()) == validGrant; }));
  EXPECT_LT(std::filesystem::file_size(prefsPath()), std::uintmax_t(64) << 10);
}

TEST_F(DispatchTest, ChatLinesMarksAndBound) {
  std::string me;
  {
    std::lock_guard lk(app->mu);
    me = app->chatName;
    app->chat.clear();
    app->chatUnread = 0;
  }
  wire::Msg echo = msg("chat");
  echo.Name = me;
  echo.Text = "hi";
  echo.Ts = 42;
  wire::Msg fromHost = echo;
  fromHost.FromHost = true;
  fromHost.Text = "hello back";
  wire::Msg empty = msg("chat");
  deliver({echo, fromHost, empty});
  {
    std::lock_guard lk(app->mu);
    ASSERT_EQ(app->chat.size(), 2u);
    EXPECT_EQ(app->chat[0], (chatLine{me, "hi", 42, false, true}));
    EXPECT_EQ(app->chat[1], (chatLine{me, "hello back", 42, true, false}));
    EXPECT_EQ(app->chatUnread, 1);
  }
  std::vector<wire::Msg> many;
  for (int i = 0; i < 299; ++i) {
    wire::Msg c = msg("chat");
    c.Name = "desk";
    c.Text = "line " + std::to_string(i);
    many.push_back(c);
  }
  deliver(many);
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->chat.size(), kMaxChatLines);
  EXPECT_EQ(app->chat.front().text, "hello back");  // the 301st line dropped the first
  EXPECT_EQ(app->chat.back().text, "line 298");
  EXPECT_EQ(app->chatUnread, 300);
}

TEST_F(DispatchTest, RoleGrantsAndTheirLines) {
  struct Case {
    const char* what;
    bool control;
    bool nofiles;
    std::vector<std::string> caps;
    std::string text;
    bool wantNoDelete;
    std::string line;  // empty: none
  };
  // Applied in order to one session.
  const Case cases[] = {
      {"view only with a reason", false, false, {"view", "files"}, "the desk allows watching", true,
       "view only — the desk allows watching"},
      {"control comes back", true, false, {"view", "delete"}, "", false,
       "control is available now — this session can type on that machine"},
      {"no caps keep the delete right", true, false, {}, "", false, ""},
      {"files forbidden, text or not", false, true, {"view"}, "reason given", true,
       "this session is view-only — no input, no files, no clipboard"},
      {"still forbidden: the text line", false, true, {"view"}, "reason given", true, "view only — reason given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m0 = mark();
    wire::Msg r = msg("role");
    r.Control = c.control;
    r.NoFiles = c.nofiles;
    r.Caps = c.caps;
    r.Text = c.text;
    r.Folder = "C:\\Shared";
    r.Access = std::string("until ") + c.what;
    r.Until = "17:00";
    r.Summary = "summary";
    deliver(r);
    {
      std::lock_guard lk(app->mu);
      EXPECT_EQ(app->control, c.control);
      EXPECT_EQ(app->hostNoFiles, c.nofiles);
      EXPECT_EQ(app->hostNoDelete, c.wantNoDelete);
      EXPECT_EQ(app->hostCaps, c.caps);
      EXPECT_EQ(app->hostFolder, "C:\\Shared");
      EXPECT_EQ(app->accessLine, r.Access);
      EXPECT_EQ(app->accessSummary, "summary");
      EXPECT_TRUE(app->gotRole);
    }
    EXPECT_EQ(linesSince(m0), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
  // The access chip's clock moves only when the wording changes.
  std::optional<base::TimePoint> since;
  {
    std::lock_guard lk(app->mu);
    since = app->accessSince;
  }
  clock.advance(1min);
  wire::Msg same = msg("role");
  same.NoFiles = true;
  same.Access = "until still forbidden: the text line";
  same.Until = "17:00";
  deliver(same);
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->accessSince, since);
  }
  same.Until = "18:00";
  deliver(same);
  std::lock_guard lk(app->mu);
  ASSERT_TRUE(since && app->accessSince);
  // Later than the last change, at the clock's time (or just after a change
  // made at that same time).
  EXPECT_GT(*app->accessSince, *since);
  EXPECT_GE(*app->accessSince, clock.now());
  EXPECT_LT(*app->accessSince, clock.now() + std::chrono::milliseconds(1));
}

TEST_F(DispatchTest, HostInformationAndVersions) {
  {
    std::lock_guard lk(app->mu);
    app->hostUpdateStatus = "pending";
  }
  const auto m0 = mark();
  wire::Msg hi = msg("hostinfo");
  hi.Version = "3.0.38";
  hi.Platform = "darwin";
  hi.Name = "DESK-7";
  hi.DeskID = "1234567890";
  hi.NoAudio = true;
  hi.NoRestart = true;
  deliver(hi);
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->remoteVersion, "3.0.38");
    EXPECT_EQ(app->remotePlatform, "darwin");
    EXPECT_EQ(app->remoteName, "DESK-7");
    EXPECT_EQ(app->remoteID, "1234567890");
    EXPECT_TRUE(app->hostNoAudio);
    EXPECT_TRUE(app->hostNoRestart);
    EXPECT_EQ(app->hostUpdateStatus, "");
  }
  EXPECT_TRUE(app->hostIsMac());
  EXPECT_TRUE(linesSince(m0).empty());
  hi.Version = "3.0.37";
  hi.Platform = "windows";
  deliver({hi, hi});
  EXPECT_EQ(linesSince(m0), (std::vector<std::string>(
                                2, "version mismatch: viewer v3.0.38 ↔ host v3.0.37 — update the older one")));
  EXPECT_FALSE(app->hostIsMac());
}

TEST_F(DispatchTest, PictureCursorMonitorsAndTheSelfView) {
  wire::Msg pic = msg("picture");
  pic.Value = 70;
  pic.Colors = 16;
  wire::Msg cur = msg("cursor");
  cur.Cursor = "text";
  deliver({pic, cur});
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->autoQual, 70);
    EXPECT_EQ(app->autoCols, 16);
    EXPECT_EQ(app->remoteCursor, "text");
  }
  // This machine watching itself on one monitor: the screen is taken off
  // view (and the host told) so the picture does not loop.
  ASSERT_TRUE(selfTarget(host.ip()));
  app->setScreenVisible(true);
  ASSERT_TRUE(hs->waitCtrl("viewing", kPatience));
  wire::Msg two = msg("monitors");
  two.Count = 2;
  two.Index = 1;
  deliver(two);
  EXPECT_TRUE(app->screenVisible.load());
  wire::Msg one = msg("monitors");
  one.Count = 1;
  deliver(one);
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->monitorCount, 1);
    EXPECT_EQ(app->monitorIndex, 0);
  }
  if (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "under Wayland";
  EXPECT_FALSE(app->screenVisible.load());
  auto hidden = hs->waitCtrl("viewing", kPatience);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->Value, 0);
  // The same visibility again sends nothing.
  app->setScreenVisible(false);
  deliver(std::vector<wire::Msg>{});
  int viewing = 0;
  for (const auto& m : hs->ctrlSeen())
    if (m.Kind == "viewing") ++viewing;
  EXPECT_EQ(viewing, 2);
}

TEST_F(DispatchTest, SoundStartAndError) {
  {
    std::lock_guard lk(app->mu);
    app->snd.audioOn = true;
  }
  const auto m0 = mark();
  wire::Msg start = msg("audio-start");
  start.Value = 48000;
  deliver(start);
  ASSERT_TRUE(eventually([&] { return opener.openPlayers() == 1; }));
  EXPECT_EQ(opener.players().at(0)->rate(), 48000);
  ASSERT_TRUE(eventually([&] { return logHas(*app, "remote sound playing (48000 Hz mono)"); }));
  wire::Msg err = msg("audio-error");
  err.Text = "no output device on the host";
  deliver(err);
  {
    std::lock_guard lk(app->mu);
    EXPECT_FALSE(app->snd.audioOn);
  }
  EXPECT_EQ(opener.openPlayers(), 0);
  EXPECT_TRUE(logHas(*app, "remote sound unavailable: no output device on the host"));
  (void)m0;
}

TEST_F(DispatchTest, ClipboardTextAndPictures) {
  const auto m0 = mark();
  wire::Msg t = msg("clipboard");
  t.Text = "copied on the host";
  wire::Msg none = msg("clipboard");
  deliver({t, none});
  clipboardWritten();
  EXPECT_EQ(clip->textsSet(), (std::vector<std::string>{"copied on the host"}));
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->clip.lastRecvClip, "copied on the host");
  }
  // A text is pasted as the host's user wrote it: its own lines, its
  // separators and the marks that set the direction of right-to-left text
  // stay; only control characters other than tab and line ends go.
  struct written {
    std::string sent, pasted;
  } const texts[] = {
      {"one\r\n\ttwo\u2028three\u2029four", "one\r\n\ttwo\u2028three\u2029four"},
      {"\u202B\u05E9\u05DC\u05D5\u05DD \u200F(1)\u202C \u061C\u0645\u0631\u062D\u0628\u0627 \u202A"
       "abc\u202C",
       "\u202B\u05E9\u05DC\u05D5\u05DD \u200F(1)\u202C \u061C\u0645\u0631\u062D\u0628\u0627 \u202A"
       "abc\u202C"},
      {"esc\u001b[2J bel\u0007 del\u007f csi\u009B nel\u0085 ff\u000c.", "esc[2J bel del csi nel ff."},
  };
  for (const auto& t : texts) {
    wire::Msg m = msg("clipboard");
    m.Text = t.sent;
    deliver(m);
    clipboardWritten();
    EXPECT_EQ(clip->textsSet().back(), t.pasted) << ::testing::PrintToString(t.sent);
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->clip.lastRecvClip, t.pasted) << "what was pasted is not sent back";
  }

  wire::Msg emptyImg = msg("clipboard-image");
  wire::Msg badImg = msg("clipboard-image");
  badImg.Text = "not*base64!";
  deliver({emptyImg, badImg});
  clipboardWritten();
  EXPECT_TRUE(clip->imagesSet().empty());
  auto lines = linesSince(m0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("clipboard image: ", 0), 0u) << lines[0];

  auto png = testkit::media::encodePNG(testkit::media::solidPicture(4, 3, {10, 200, 30}));
  ASSERT_TRUE(png);
  wire::Msg img = msg("clipboard-image");
  img.Text = base::base64Encode(*png);
  deliver(img);
  clipboardWritten();
  ASSERT_EQ(clip->imagesSet().size(), 1u);
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->clip.lastRecvClip, "");
  EXPECT_NE(app->clip.lastRecvImg, decltype(app->clip.lastRecvImg){});
}

TEST_F(DispatchTest, AClipboardThatRefusesIsLogged) {
  clip->failWrites(base::Error("the clipboard is owned elsewhere"));
  wire::Msg t = msg("clipboard");
  t.Text = "x";
  deliver(t);
  clipboardWritten();
  EXPECT_TRUE(logHas(*app, "clipboard set: the clipboard is owned elsewhere"));
}

TEST_F(DispatchTest, UpdateStatusAndGrantToken) {
  wire::Msg g = msg("grant");
  g.Text = "grant-token-ABCDEF";
  wire::Msg empty = msg("grant");
  deliver({g, empty});
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->prefs.Grants.at(e2eKeyName(host.ip())), "grant-token-ABCDEF");
  }
  EXPECT_EQ(app->grantToken(), "grant-token-ABCDEF");
  EXPECT_TRUE(eventually([&] { return grantTokenFor(readPrefsRaw(), host.ip()) == "grant-token-ABCDEF"; }));
  // The token travels in the next announcement, and is never logged.
  EXPECT_EQ(app->viewerInfo().Token, "grant-token-ABCDEF");
  for (const auto& l : app->logSnapshot()) EXPECT_EQ(l.find("grant-token"), std::string::npos);
}

TEST_F(DispatchTest, FileErrors) {
  auto row = std::make_shared<xfer>();
  row->dir = 1;
  row->name = "report.pdf";
  auto done = std::make_shared<base::Chan<base::Error>>(1);
  // Delivers m with the row as the running download. The idle transfer
  // worker sets the running row anew (to none) every half second; a pass
  // that falls between setting the row and the message's handling is seen
  // afterwards and the step is tried again, from the same starting point.
  auto deliverWhileRunning = [&](const wire::Msg& m) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::optional<base::Error> stale;
      while (done->tryRecv(stale) == base::ChanStatus::Ok) {
      }
      {
        std::lock_guard lk(app->mu);
        app->files.active = row;
        app->files.dlDone = done;
        app->files.remoteNote.clear();
        app->files.remotePending = true;
      }
      const auto m0 = mark();
      deliver(m);
      std::lock_guard lk(app->mu);
      if (app->files.active == row) return m0;
    }
    ADD_FAILURE() << "the transfer worker kept replacing the running row";
    return mark();
  };
  // Not accepted yet: the pane's note stays; only the quiet log hears of it,
  // without the file's name; the running download is told to retry.
  wire::Msg early = msg("fs-error");
  early.Name = "report.pdf";
  early.Error = "not yet";
  early.Reason = "not-accepted";
  auto m0 = deliverWhileRunning(early);
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->files.remoteNote, "");
    EXPECT_FALSE(app->files.remotePending);
  }
  EXPECT_TRUE(linesSince(m0).empty());
  EXPECT_TRUE(quietHas("fs: host refused (not-accepted): <file>.pdf"));
  std::optional<base::Error> got;
  ASSERT_EQ(done->tryRecv(got), base::ChanStatus::Ok);
  EXPECT_EQ(got->message(), "the remote machine has not accepted the session yet");

  // Another file's error: noted and logged, the download not concerned.
  wire::Msg other = msg("fs-error");
  other.Name = "other.txt";
  other.Error = "access denied";
  m0 = deliverWhileRunning(other);
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->files.remoteNote, "other.txt: access denied");
  }
  EXPECT_EQ(linesSince(m0), (std::vector<std::string>{"remote: other.txt: access denied"}));
  got.reset();
  EXPECT_EQ(done->tryRecv(got), base::ChanStatus::Empty);

  // No name and no reason: it concerns the running download.
  wire::Msg anon = msg("fs-error");
  anon.Error = "disk full";
  (void)deliverWhileRunning(anon);
  ASSERT_EQ(done->tryRecv(got), base::ChanStatus::Ok);
  EXPECT_EQ(got->message(), "disk full");
  {
    std::lock_guard lk(app->mu);
    app->files.active.reset();
  }
}

TEST_F(DispatchTest, ListingsAreTakenOnlyWhenAsked) {
  std::int64_t seq;
  {
    std::lock_guard lk(app->mu);
    seq = app->files.remoteSeq;
    app->files.remotePending = false;
    app->files.remotePath = "/home/ann";
  }
  auto listing = [](std::int64_t id, std::string path) {
    wire::Msg l = msg("fs-listing");
    l.ID = id;
    l.Path = std::move(path);
    l.Parent = "/home";
    l.Entries = {{"a.txt", false, 3, 0, 0, 0, false}};
    return l;
  };
  // An old answer, and an unasked one for another folder, are dropped.
  deliver({listing(seq - 1, "/old"), listing(0, "/elsewhere")});
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->files.remotePath, "/home/ann");
  }
  // The current answer is taken whatever its path, and remembered for the host.
  deliver(listing(seq, "/srv/data"));
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->files.remotePath, "/srv/data");
    EXPECT_EQ(app->files.remoteParent, "/home");
    EXPECT_EQ(app->files.remoteEntries.size(), 1u);
    EXPECT_EQ(app->prefs.RemotePaths.at(host.ip()), "/srv/data");
  }
  // A failed listing without a parent gets the path's own parent.
  wire::Msg failed = listing(seq, "C:\\Users\\ann");
  failed.Parent.clear();
  failed.Error = "access denied";
  failed.Entries.clear();
  deliver(failed);
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->files.remoteParent, "C:\\Users");
  EXPECT_EQ(app->files.remoteErr, "access denied");
  EXPECT_EQ(app->prefs.RemotePaths.at(host.ip()), "/srv/data");  // a failed folder is not remembered
}

// The decoding of big listings held back until the test runs it: what a
// test sees before run() was done on the read task, or not at all. Only that
// work is held: the rest (a folder watcher the connect started, a save)
// runs as it would, for it may wait on the fake clock and would never end
// on the test's thread.
struct HeldWork {
  std::mutex mu;
  std::vector<StateWork> held;
  explicit HeldWork(std::string name = "big listing") {
    setStateWorkRunner(
        [this](StateWork w) {
          std::lock_guard lk(mu);
          held.push_back(std::move(w));
        },
        [name](std::string_view what) { return what == name; });
  }
  ~HeldWork() {
    setStateWorkRunner({});
    run();
  }
  // Runs what was held, and what that started, until nothing is left.
  void run() {
    for (;;) {
      std::vector<StateWork> now;
      {
        std::lock_guard lk(mu);
        now.swap(held);
      }
      if (now.empty()) return;
      for (auto& w : now) w();
    }
  }
};

wire::Msg bigListing(std::int64_t id, std::string path, int n) {
  wire::Msg l = msg("fs-listing");
  l.ID = id;
  l.Path = std::move(path);
  l.Parent = "/srv";
  for (int i = n; i-- > 0;) l.Entries.push_back({"file-" + std::to_string(i) + ".dat", false, i, 0, 0, 0, false});
  return l;
}

// A listing of a big folder is decoded and put in order away from the read
// task: the messages after it are handled while it is not yet decoded, and
// a listing that a newer one made useless is dropped.
TEST_F(DispatchTest, ABigListingIsDecodedAwayFromTheReadTask) {
  std::int64_t seq;
  {
    std::lock_guard lk(app->mu);
    seq = app->files.remoteSeq;
    app->files.remotePending = true;
  }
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
    std::int64_t seq, ver;
    {
      std::lock_guard lk(app->mu);
      seq = app->files.remoteSeq;
      ver = app->files.remoteListVer;
      app->files.remotePending = true;
    }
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

TEST_F(DispatchTest, FileSystemRepliesGoToTheirWaiters) {
  auto slot = std::make_shared<fsxReply>(1);
  {
    std::lock_guard lk(app->files.fsxMu);
    app->files.fsxWaiters[77] = slot;
  }
  wire::Msg r = msg("fsx-r");
  r.ID = 77;
  r.Size = 1234;
  wire::Msg stray = msg("fsx-r");
  stray.ID = 78;  // nobody waits: dropped
  deliver({r, r, stray});  // the second finds the slot full: dropped
  std::optional<wire::Msg> got;
  ASSERT_EQ(slot->tryRecv(got), base::ChanStatus::Ok);
  EXPECT_EQ(got->Size, 1234);
  EXPECT_EQ(slot->tryRecv(got), base::ChanStatus::Empty);
}

TEST_F(DispatchTest, FileResultsReachTheUploadThatWaitsForThem) {
  auto row = std::make_shared<xfer>();
  row->dir = xferUp;
  row->name = "report.txt";
  row->remoteDir = "C:\\Drop";
  row->state = std::string(xsVerifying);
  auto other = std::make_shared<xfer>(*row);
  other->name = "other.txt";
  {
    std::lock_guard lk(app->mu);
    app->files.xfers = {row, other};
  }
  wire::Msg elsewhere = msg("file-result");
  elsewhere.Name = "report.txt";
  elsewhere.Path = "C:\\Elsewhere";  // another folder: not this row's
  wire::Msg ok = msg("file-result");
  ok.Name = "report.txt";
  ok.Path = "C:\\Drop";
  deliver(elsewhere);
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(row->state, xsVerifying);
  }
  deliver(ok);
  std::lock_guard lk(app->mu);
  EXPECT_TRUE(row->verified);
  EXPECT_EQ(row->state, xsDone);
  EXPECT_EQ(other->state, xsVerifying);
  EXPECT_FALSE(other->verified);
}

TEST_F(DispatchTest, ChatIsSentOffTheCallersTaskAndNotAddedLocally) {
  std::size_t before;
  {
    std::lock_guard lk(app->mu);
    before = app->chat.size();
  }
  app->sendChat("   ");
  app->sendChat("  can you see this?  ");
  auto c = hs->waitCtrl("chat", kPatience);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Text, "can you see this?");
  std::string me;
  {
    std::lock_guard lk(app->mu);
    me = app->chatName;
  }
  EXPECT_EQ(c->Name, me);
  // The host's echo is what shows the line, marked as this viewer's own.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(app->mu);
    return app->chat.size() == before + 1;
  }));
  std::lock_guard lk(app->mu);
  EXPECT_TRUE(app->chat.back().self);
}

// A host's list of n viewers, this one the entry at self (none: -1).
wire::Msg viewerList(int n, int self, const std::string& prefix = "viewer ") {
  wire::Msg l = msg("viewer-list");
  l.Viewers.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i)
    l.Viewers.push_back({std::uint64_t(i + 1), prefix + std::to_string(i), i == 0, 1700000000, i == self});
  return l;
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

// A list under the size that goes elsewhere is cut the same way on the
// read task: the first ones, this viewer's own, and a count of the rest.
TEST_F(DispatchTest, ASmallViewerListOverTheBoundIsCutAndCounted) {
  struct Case {
    int n, self;
    std::size_t kept, more;
    int others;
  } cases[] = {{3, 0, 3, 0, 2}, {300, 10, 256, 44, 299}, {300, 299, 257, 43, 299}, {300, -1, 256, 44, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " at " + std::to_string(c.self));
    deliver(viewerList(c.n, c.self, "v"));
    EXPECT_EQ(app->hand.Viewers().size(), c.kept);
    EXPECT_EQ(app->hand.More(), c.more);
    EXPECT_EQ(app->hand.Others(), c.others);
  }
}

}  // namespace
}  // namespace modeltest
