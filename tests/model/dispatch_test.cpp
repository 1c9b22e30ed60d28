// The control messages a host sends, delivered by a scripted host double to
// a connected session (dispatch_fixture.hpp): what each kind changes in the
// model and writes to the session log.
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <filesystem>

#include "base/bytes.hpp"
#include "base/scope.hpp"
#include "dispatch_fixture.hpp"
#include "testkit/media/pictures.hpp"
#include "testkit/media/png_encode.hpp"
#include "viewerapp/senses/selfmirror.hpp"
#include "viewerapp/session/peer_text.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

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
// sends: as much as a message of its kind may carry here.
TEST_F(DispatchTest, HostTextsAreKeptOnlyUpToTheirBound) {
  // Far over every bound (a line 4 KiB, a name 256 bytes, the settings file
  // checked below 64 KiB), and every message under the 64 KiB that a kind
  // without a long list or text is read up to.
  const std::string huge(std::size_t(12) << 10, 'w');
  auto with = [&](std::string kind, auto fill) {
    wire::Msg m = msg(std::move(kind));
    fill(m);
    return m;
  };
  // More capabilities than are kept, and capabilities longer than a name.
  std::vector<std::string> manyCaps(1000, "cap");
  std::vector<std::string> longCaps(20, huge.substr(0, 300));
  std::vector<wire::Viewer> manyViewers(1000, wire::Viewer{7, huge.substr(0, 300), false, 0, false});
  deliver(with("role", [&](wire::Msg& m) { m.Caps = manyCaps; }));
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->hostCaps.size(), kPeerListItems);
  }
  const std::string validGrant = "grant-kept";
  deliver({
      with("grant", [&](wire::Msg& m) { m.Text = validGrant; }),
      with("note", [&](wire::Msg& m) { m.Text = huge; }),
      with("chat", [&](wire::Msg& m) { m.Name = huge, m.Text = huge, m.FromHost = true; }),
      with("hostinfo", [&](wire::Msg& m) { m.Name = m.Version = m.Platform = m.DeskID = huge; }),
      with("role",
           [&](wire::Msg& m) {
             m.Access = m.Until = m.Summary = m.Folder = huge;
             m.Caps = longCaps;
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
  std::optional<fsxAnswer> got;
  ASSERT_EQ(slot->tryRecv(got), base::ChanStatus::Ok);
  ASSERT_TRUE(*got) << got->error().message();
  EXPECT_EQ((*got)->Size, 1234);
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
