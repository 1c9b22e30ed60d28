// Clipboard sync through a live session with a fake local clipboard, the
// poll driven on a fake clock: local changes reach the host within a poll,
// the host's items land locally and are not echoed back (pictures compared
// by what they show), view-only sessions send nothing, and hostile
// pictures are refused with a reason.
#include <zlib.h>

#include <gtest/gtest.h>

#include "tests/senses/rig.hpp"
#include "testkit/host/clip_host.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/media/pictures.hpp"
#include "testkit/media/png_encode.hpp"
#include "clipboard/png_check.hpp"
#include "viewerapp/senses/clipdigest.hpp"

namespace {

using namespace std::chrono_literals;
using senses::eventually;

base::Bytes pngOf(const openh264::RGBAImage& pic) {
  auto p = testkit::media::encodePNG(pic);
  EXPECT_TRUE(p);
  return p ? *p : base::Bytes();
}

// The same picture in other bytes: a text chunk after the header, as
// another program's encoder might add.
base::Bytes reencoded(base::Bytes png) {
  const std::string text("Software\0another encoder", 24);
  base::Bytes chunk(4);
  base::putU32BE(chunk.data(), std::uint32_t(text.size()));
  for (char c : std::string_view("tEXt")) chunk.push_back(std::uint8_t(c));
  chunk.insert(chunk.end(), text.begin(), text.end());
  const auto crc = std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
  chunk.resize(chunk.size() + 4);
  base::putU32BE(chunk.data() + chunk.size() - 4, crc);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
  return png;
}

TEST(PictureDigest, SamePictureSameDigestWhateverTheBytes) {
  auto pic = testkit::media::movingSquare(64, 40, 2);
  auto a = pngOf(pic);
  auto b = reencoded(a);
  ASSERT_NE(a, b);
  auto da = viewerapp::pictureDigest(a), db = viewerapp::pictureDigest(b);
  ASSERT_TRUE(da && db);
  EXPECT_EQ(*da, *db);
  auto other = viewerapp::pictureDigest(pngOf(testkit::media::movingSquare(64, 40, 3)));
  ASSERT_TRUE(other);
  EXPECT_NE(*da, *other);
  // Fully transparent pixels compare whatever colour they carry.
  auto clear1 = testkit::media::solidPicture(8, 8, {255, 0, 0});
  auto clear2 = testkit::media::solidPicture(8, 8, {0, 0, 255});
  for (auto* p : {&clear1, &clear2})
    for (std::size_t i = 3; i < p->pix.size(); i += 4) p->pix[i] = 0;
  EXPECT_EQ(*viewerapp::pictureDigest(pngOf(clear1)), *viewerapp::pictureDigest(pngOf(clear2)));
  // Broken and oversized pictures are refused.
  EXPECT_FALSE(viewerapp::pictureDigest(base::toBytes("not a png")));
  auto huge = viewerapp::pictureDigest(testkit::media::pngWithAnnouncedSize(a, 100000, 100000));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().is(base::Code::TooLarge));
}

struct ClipSession : senses::Rig {
  base::FakeClock poll;

  void connectPolling(bool control = true) {
    makeApp(control);
    app->clip.clock = &poll;
    connectLive();
    ASSERT_TRUE(poll.awaitSleepers(1));
  }
  // One poll of the local clipboard; returns once the poller waits again.
  void tick() { ASSERT_TRUE(senses::advanceAndSettle(poll, viewerapp::kClipboardPollEvery)); }
  // A round trip on the control channel: what the poller sent before it
  // has reached the host.
  void flush() {
    static int n = 0;
    ASSERT_TRUE(app->sendQuality(++n));
    ASSERT_TRUE(eventually([&] {
      for (const auto& m : hostGot("quality"))
        if (m.Value == n) return true;
      return false;
    }));
  }
  testkit::ViewerClipboard atHost() { return testkit::hostClipboardFromViewer(*hs); }
};

TEST_F(ClipSession, LocalTextReachesTheHostWithinAPollAndOnlyOnce) {
  clip->copyText("there before the session");
  connectPolling();
  tick();
  flush();
  EXPECT_TRUE(atHost().texts.empty());  // what was there at the start waits for a change
  clip->copyText("copied here");
  tick();
  ASSERT_TRUE(eventually([&] { return atHost().texts.size() == 1; }));
  EXPECT_EQ(atHost().texts[0], "copied here");
  clip->copyText("copied here");  // copied again: new sequence, same text
  tick();
  clip->clear();  // an empty clipboard sends nothing
  tick();
  flush();
  EXPECT_EQ(atHost().texts.size(), 1u);
}

TEST_F(ClipSession, TheHostsTextLandsLocallyAndIsNotSentBack) {
  connectPolling();
  ASSERT_TRUE(testkit::setHostClipboardText(*hs, "from the host"));
  ASSERT_TRUE(eventually([&] { return !clip->textsSet().empty(); }));
  EXPECT_EQ(clip->textsSet().back(), "from the host");
  tick();
  tick();
  flush();
  EXPECT_TRUE(atHost().texts.empty());
}

// A host's text is kept once, by the local clipboard: the session knows it
// by its digest, and the poller knows it there by the clipboard's number
// for it, without reading it back (a read makes another copy of it). Copied
// here anew it is read, known as the host's and not sent back; another
// text copied here goes to the host as ever.
TEST_F(ClipSession, TheHostsTextIsKeptOnceAndNotReadBack) {
  connectPolling();
  const std::string big = "from the host " + std::string(std::size_t(3) << 20, 'x');
  ASSERT_TRUE(testkit::setHostClipboardText(*hs, big));
  ASSERT_TRUE(eventually([&] { return !clip->textsSet().empty(); }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(app->mu);
    return !app->clip.writing;
  }));
  EXPECT_EQ(clip->textsSet().back(), big);
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->clip.lastRecvText, viewerapp::textDigest(big));
  }
  const int reads = clip->reads();
  tick();
  tick();
  EXPECT_EQ(clip->reads(), reads) << "the poller read the host's text back";
  flush();
  EXPECT_TRUE(atHost().texts.empty());
  clip->copyText(big);
  tick();
  EXPECT_GT(clip->reads(), reads);
  clip->copyText("copied here");
  tick();
  ASSERT_TRUE(eventually([&] { return atHost().texts.size() == 1; }));
  EXPECT_EQ(atHost().texts[0], "copied here");
}

TEST_F(ClipSession, TheHostsPictureIsNotSentBackEvenWhenEncodedAnew) {
  connectPolling();
  const auto shown = testkit::media::movingSquare(48, 32, 5);
  const auto sent = pngOf(shown);
  ASSERT_TRUE(testkit::setHostClipboardImage(*hs, sent));
  ASSERT_TRUE(eventually([&] { return !clip->imagesSet().empty(); }));
  EXPECT_EQ(clip->imagesSet().back(), sent);
  tick();
  // The local system hands the same picture back in its own encoding.
  clip->copyImage(reencoded(sent));
  tick();
  flush();
  EXPECT_TRUE(atHost().images.empty());
  // A picture copied here goes out.
  const auto mine = pngOf(testkit::media::movingSquare(48, 32, 6));
  clip->copyImage(mine);
  tick();
  ASSERT_TRUE(eventually([&] { return atHost().images.size() == 1; }));
  EXPECT_EQ(atHost().images[0], mine);
}

// Control characters of the host's text (terminal escapes among them, also
// the 8-bit C1 ones) do not reach the local clipboard; tab and line ends do.
// What lands is what is not sent back.
TEST_F(ClipSession, TheHostsTextLosesItsControlCharacters) {
  connectPolling();
  struct Case {
    std::string from, lands;
  } cases[] = {
      {"ls -l\x1b[2J\x1b]0;title\x07", "ls -l[2J]0;title"},
      {"a\tb\r\nc\nd", "a\tb\r\nc\nd"},
      {std::string("nul\0and bell\x07 and del\x7f.", 23), "nuland bell and del."},
      {"caf\xc3\xa9 \xe2\x82\xac\x01", "caf\xc3\xa9 \xe2\x82\xac"},
      // The C1 controls: CSI (U+009B), which terminals take as ESC [, NEL
      // (U+0085), and the ends of the range; U+00A0 after it stays.
      {"ls\xc2\x9b" "2J -l\xc2\x85rm", "ls2J -lrm"},
      {"\xc2\x80" "a\xc2\x9f\xc2\xa0" "b", "a\xc2\xa0" "b"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(testkit::setHostClipboardText(*hs, c.from));
    ASSERT_TRUE(eventually([&] {
      auto t = clip->textsSet();
      return !t.empty() && t.back() == c.lands;
    })) << ::testing::PrintToString(c.from);
  }
  // Nothing but control characters puts nothing on the clipboard.
  const auto count = clip->textsSet().size();
  ASSERT_TRUE(testkit::setHostClipboardText(*hs, "\x1b\x1b\x08"));
  ASSERT_TRUE(testkit::setHostClipboardText(*hs, "after"));
  ASSERT_TRUE(eventually([&] { return clip->textsSet().back() == "after"; }));
  EXPECT_EQ(clip->textsSet().size(), count + 1);
  tick();
  flush();
  EXPECT_TRUE(atHost().texts.empty());
}

// A secret the program itself put on the clipboard (a new end-to-end key)
// stays on this machine; what is copied after it is sent as ever.
TEST_F(ClipSession, ATextKeptFromHostsIsNeverSent) {
  connectPolling();
  const std::string key = "k3y9-secr-et00-abcd";
  viewerapp::keepFromHosts(key);
  EXPECT_TRUE(viewerapp::keptFromHosts(key));
  EXPECT_FALSE(viewerapp::keptFromHosts("k3y9-secr-et00-abce"));
  clip->copyText(key);
  tick();
  clip->copyText("ordinary words");
  tick();
  clip->copyText(key);
  tick();
  ASSERT_TRUE(eventually([&] { return atHost().texts.size() == 1; }));
  flush();
  EXPECT_EQ(atHost().texts, (std::vector<std::string>{"ordinary words"}));
}

// The host's picture is decoded once, for its fingerprint and for the
// clipboard together, and on a task of its own: while the clipboard is busy
// with it, the session's other messages go on arriving.
TEST_F(ClipSession, TheHostsPictureIsDecodedOnceAndHoldsUpNothing) {
  connectPolling();
  clip->holdWrites(true);
  const auto png = pngOf(testkit::media::noisePicture(640, 480, 4));
  const auto before = clipboard::pngDecodes();
  ASSERT_TRUE(testkit::setHostClipboardImage(*hs, png));
  ASSERT_TRUE(eventually([&] { return clip->writesWaiting() == 1; }));
  wire::Msg note;
  note.Kind = "note";
  note.Text = "while the picture waits";
  ASSERT_TRUE(hs->sendCtrl(note));
  EXPECT_TRUE(eventually([&] { return logHas("while the picture waits"); }));
  // A second picture and then a text overtake each other while they wait:
  // only the newest item is put on the clipboard after the first.
  ASSERT_TRUE(testkit::setHostClipboardImage(*hs, pngOf(testkit::media::movingSquare(32, 32, 1))));
  ASSERT_TRUE(testkit::setHostClipboardText(*hs, "the newest"));
  note.Text = "behind the newest";
  ASSERT_TRUE(hs->sendCtrl(note));
  ASSERT_TRUE(eventually([&] { return logHas("behind the newest"); }));  // so both were handled
  clip->holdWrites(false);
  ASSERT_TRUE(eventually([&] { return !clip->textsSet().empty(); }));
  ASSERT_EQ(clip->imagesSet().size(), 1u);
  EXPECT_EQ(clip->imagesSet()[0], png);
  EXPECT_EQ(clip->textsSet(), (std::vector<std::string>{"the newest"}));
  EXPECT_EQ(clipboard::pngDecodes() - before, 1u);
}

TEST_F(ClipSession, TextAfterAPictureIsSentAgain) {
  connectPolling();
  clip->copyText("same words");
  tick();
  clip->copyImage(pngOf(testkit::media::solidPicture(4, 4, {1, 2, 3})));
  tick();
  clip->copyText("same words");
  tick();
  ASSERT_TRUE(eventually([&] { return atHost().texts.size() == 2; }));
  EXPECT_EQ(atHost().images.size(), 1u);
  const auto seen = hs->ctrlSeen();
  std::vector<std::string> order;
  for (const auto& m : seen)
    if (m.Kind.starts_with("clipboard")) order.push_back(m.Kind);
  EXPECT_EQ(order, (std::vector<std::string>{"clipboard", "clipboard-image", "clipboard"}));
}

TEST_F(ClipSession, APictureThereAtTheStartGoesAtTheFirstPoll) {
  clip->copyImage(pngOf(testkit::media::solidPicture(6, 6, {9, 8, 7})));
  connectPolling();
  tick();
  ASSERT_TRUE(eventually([&] { return atHost().images.size() == 1; }));
}

TEST_F(ClipSession, AViewOnlySessionSendsNoLocalClipboard) {
  for (int variant = 0; variant < 2; ++variant) {
    connectPolling();
    wire::Msg role;
    role.Kind = "role";
    if (variant == 0) {
      role.Control = false;  // no input rights
    } else {
      role.Control = true;
      role.NoFiles = true;  // "view-only — no input, no files, no clipboard"
    }
    ASSERT_TRUE(hs->sendCtrl(role));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(app->mu);
      return app->gotRole;
    }));
    clip->copyText(fmt::format("secret {}", variant));
    tick();
    clip->copyImage(pngOf(testkit::media::solidPicture(4, 4, {5, 5, 5})));
    tick();
    flush();
    EXPECT_TRUE(atHost().texts.empty());
    EXPECT_TRUE(atHost().images.empty());
    // The host's items still land locally.
    ASSERT_TRUE(testkit::setHostClipboardText(*hs, "shown to the viewer"));
    ASSERT_TRUE(eventually([&] {
      auto t = clip->textsSet();
      return !t.empty() && t.back() == "shown to the viewer";
    }));
    app->disconnect();
    app.reset();
  }
}

TEST_F(ClipSession, HostilePicturesAreRefusedWithAReason) {
  testkit::media::LogCapture cap;
  connectPolling();
  const auto small = pngOf(testkit::media::solidPicture(16, 16, {3, 3, 3}));
  ASSERT_TRUE(testkit::setHostClipboardImage(*hs, testkit::media::pngWithAnnouncedSize(small, 100000, 100000)));
  ASSERT_TRUE(eventually([&] { return logHas("clipboard image: png: picture of 100000x100000 pixels"); }));
  EXPECT_TRUE(cap.has({"refused the host's picture", "100000x100000"}));
  EXPECT_TRUE(clip->imagesSet().empty());
  wire::Msg bad;
  bad.Kind = "clipboard-image";
  bad.Text = "@@not base64@@";
  ASSERT_TRUE(hs->sendCtrl(bad));
  ASSERT_TRUE(eventually([&] { return logHas("clipboard image: illegal base64 data"); }));
  // A local picture over the limits is not sent either.
  clip->copyImage(testkit::media::pngWithAnnouncedSize(small, 20000, 20000));
  tick();
  flush();
  EXPECT_TRUE(atHost().images.empty());
  EXPECT_TRUE(cap.has({"clipboard: local picture not sent", "20000x20000"}));
}

// The local clipboard is lost for good (its connection to the display was
// killed): the next poll ends the sync with a note in the session log, and
// the session goes on without it.
TEST_F(ClipSession, ALostClipboardEndsTheSyncWithANoteAndTheSessionGoesOn) {
  connectPolling();
  tick();
  ASSERT_EQ(viewerapp::clipPollersRunning(), 1);
  clip->lose();
  poll.advance(viewerapp::kClipboardPollEvery);
  ASSERT_TRUE(eventually([&] { return viewerapp::clipPollersRunning() == 0; }));
  EXPECT_TRUE(logHas("clipboard: the connection to the system clipboard was lost — clipboard sync stopped"));
  {
    std::lock_guard lk(app->mu);
    EXPECT_EQ(app->state, viewerapp::stConnected);
  }
  flush();  // the session still talks to the host
  EXPECT_TRUE(atHost().texts.empty());
}

TEST_F(ClipSession, AClipboardThatCannotBeWrittenIsLogged) {
  connectPolling();
  clip->failWrites(base::Error("the clipboard refused the operation"));
  ASSERT_TRUE(testkit::setHostClipboardText(*hs, "will not fit"));
  ASSERT_TRUE(eventually([&] { return logHas("clipboard set: the clipboard refused the operation"); }));
}

}  // namespace
