#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "clipboard/png_check.hpp"
#include "clipboard/x11_clipboard.hpp"
#include "clipboard/x11_errors.h"
#include "clipboard/xlib.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/media/pictures.hpp"
#include "testkit/media/png_encode.hpp"

// Two clipboard instances, each with its own X connection, hidden window
// and thread, exchange the CLIPBOARD selection on a private Xvfb display
// exactly as two programs would.

using namespace std::chrono_literals;
using clipboard::X11Options;
using clipboard::x11Clipboard;
using testkit::media::LogCapture;

// When a connection breaks and its exit handler returns, libX11 1.8.4
// unlocks the display's lock twice (_XIOError unlocks it, then the call that
// found the break does again). Only the clipboard engine's thread ever takes
// that lock, so nothing else is released by it; the library's, not ours.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so.6\n"; }

namespace {

X11Options withChunk(std::size_t chunk) {
  X11Options o;
  o.incrChunk = chunk;
  return o;
}
X11Options withLimit(std::size_t maxBytes, std::chrono::milliseconds step = 3000ms) {
  X11Options o;
  o.limits.maxBytes = maxBytes;
  o.stepTimeout = step;
  return o;
}
X11Options withStep(std::chrono::milliseconds step) {
  X11Options o;
  o.stepTimeout = step;
  return o;
}

std::unique_ptr<x11Clipboard> openClip(X11Options opts = {}) {
  auto c = x11Clipboard::open(opts);
  EXPECT_TRUE(c) << (c ? "" : c.error().message());
  return c ? std::move(*c) : nullptr;
}

std::string bigText(std::size_t n) {
  std::string s;
  s.reserve(n);
  const std::string piece = "line \xC3\xA9\xE2\x9C\x93 of a long clipboard text ";
  for (std::size_t i = 0; s.size() < n; ++i) s += piece + std::to_string(i) + "\n";
  return s;
}

// Seq moves when the other side's change reaches us; wait for it in real time.
bool seqMoves(clipboard::Clipboard& c, std::uint64_t from) {
  for (int i = 0; i < 500; ++i) {
    if (c.Seq() != from) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (runs under scripts/with-display)";
  }
};

}  // namespace

TEST_F(X11Clipboard, TextRoundTripsBetweenTwoInstances) {
  auto a = openClip(), b = openClip();
  ASSERT_TRUE(a && b);
  const std::string text = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 \xF0\x9F\x98\x80";
  auto before = b->Seq();
  ASSERT_NE(before, 0u);
  ASSERT_TRUE(a->SetText(text));
  EXPECT_TRUE(seqMoves(*b, before));
  EXPECT_EQ(b->Text(), text);
  EXPECT_EQ(a->Text(), text);  // the owner reads its own selection through the server too
  auto img = b->Image();
  ASSERT_TRUE(img);
  EXPECT_FALSE(*img) << "a text is no picture";
  // Taking the selection back the other way.
  ASSERT_TRUE(b->SetText("second"));
  EXPECT_EQ(a->Text(), "second");
  EXPECT_EQ(b->Text(), "second");
}

// A text put up is numbered: the number holds while the selection is this
// clipboard's, and is gone once another client takes it, so the session
// knows its own text without reading it back.
TEST_F(X11Clipboard, ATextPutUpIsKnownByItsNumberUntilAnotherTakesTheSelection) {
  auto a = openClip(), b = openClip();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->OwnItem(), 0u);
  auto first = a->PutText("first");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_NE(*first, 0u);
  EXPECT_EQ(a->OwnItem(), *first);
  auto second = a->PutText("second");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(a->OwnItem(), *second);
  ASSERT_TRUE(b->SetText("taken"));
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = a->OwnItem() == 0;
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone) << "the number stayed after another client took the selection";
  EXPECT_EQ(a->Text(), "taken");
}

TEST_F(X11Clipboard, LargeTextsTravelInIncrementsBothWays) {
  // Small steps on the owner's side make many INCR rounds.
  auto a = openClip(withChunk(64 << 10)), b = openClip();
  ASSERT_TRUE(a && b);
  const std::string text = bigText(3 << 20);
  ASSERT_TRUE(a->SetText(text));
  EXPECT_EQ(b->Text(), text);
  const std::string other = bigText(5 << 20) + "the end";
  ASSERT_TRUE(b->SetText(other));
  EXPECT_EQ(a->Text(), other);
}

TEST_F(X11Clipboard, AMultiMegabytePngRoundTrips) {
  auto a = openClip(), b = openClip();
  ASSERT_TRUE(a && b);
  auto png = testkit::media::encodePNG(testkit::media::noisePicture(1200, 1000, 7));
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), std::size_t(3) << 20);
  ASSERT_TRUE(a->SetImage(*png));
  auto got = b->Image();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  EXPECT_TRUE(**got == *png) << "the picture changed on its way";
  EXPECT_EQ(b->Text(), "") << "a picture offers no text";
  // And back, from b to a.
  auto small = *testkit::media::encodePNG(testkit::media::movingSquare(64, 48, 2));
  ASSERT_TRUE(b->SetImage(small));
  auto back = a->Image();
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, small);
}

TEST_F(X11Clipboard, PicturesThatAreEmptyBrokenOrHugeAreRefusedWithAReason) {
  auto a = openClip();
  ASSERT_TRUE(a);
  auto empty = a->SetImage({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "no picture to put on the clipboard");

  auto broken = a->SetImage(base::asBytes("definitely not a png"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message().rfind("png:", 0), 0u) << broken.error().message();

  auto png = *testkit::media::encodePNG(testkit::media::movingSquare(64, 64, 0));
  base::Bytes truncated(png.begin(), png.begin() + long(png.size() * 2 / 3));
  EXPECT_FALSE(a->SetImage(truncated));

  LogCapture log;
  auto huge = a->SetImage(testkit::media::pngWithAnnouncedSize(png, 20000, 20000));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().code(), base::Code::TooLarge);
  EXPECT_TRUE(log.has({"refused", "20000x20000"})) << ::testing::PrintToString(log.lines());
}

// A reader with a lower limit refuses what another program offers over it,
// in the middle of an INCR transfer, and the owner is not hurt by it.
TEST_F(X11Clipboard, TransfersOverTheReadersLimitAreRefused) {
  auto a = openClip();
  auto b = openClip(withLimit(1 << 20));
  ASSERT_TRUE(a && b);
  auto png = *testkit::media::encodePNG(testkit::media::noisePicture(800, 600, 3));
  ASSERT_GT(png.size(), std::size_t(1) << 20);
  ASSERT_TRUE(a->SetImage(png));
  LogCapture log;
  auto got = b->Image();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), base::Code::TooLarge);
  EXPECT_TRUE(log.has({"refused the clipboard picture", "over the limit"})) << ::testing::PrintToString(log.lines());

  ASSERT_TRUE(a->SetText(bigText(2 << 20)));
  // The new owner may not be visible to the other connection at once: until
  // it is, the reader still sees the picture and offers no text. Either way
  // it must never hand back the oversized text.
  for (int i = 0; i < 100 && !log.has({"refused the clipboard text"}); ++i) {
    EXPECT_EQ(b->Text(), "");
    if (!log.has({"refused the clipboard text"})) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(log.has({"refused the clipboard text"})) << ::testing::PrintToString(log.lines());
  // The same reader still takes what fits.
  ASSERT_TRUE(a->SetText("fits"));
  EXPECT_EQ(b->Text(), "fits");

  LogCapture log2;
  auto c = openClip(withLimit(1000));
  auto st = c->SetText(std::string(1001, 'x'));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), base::Code::TooLarge);
  EXPECT_TRUE(log2.has({"refused to set the clipboard"}));
}

TEST_F(X11Clipboard, NothingOnTheClipboardReadsAsEmpty) {
  auto b = openClip();
  {
    auto a = openClip();
    ASSERT_TRUE(a->SetText("gone soon"));
    EXPECT_EQ(b->Text(), "gone soon");
  }  // the owner's window goes away with it, and so does the selection
  EXPECT_EQ(b->Text(), "");
  auto img = b->Image();
  ASSERT_TRUE(img);
  EXPECT_FALSE(*img);
}

// A program that takes the selection and never answers costs the reader
// one step time-out, no hang.
TEST_F(X11Clipboard, AnOwnerThatNeverAnswersTimesOut) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom cb = XInternAtom(d, "CLIPBOARD", False);
  XSetSelectionOwner(d, cb, w, CurrentTime);
  XSync(d, False);
  auto b = openClip(withStep(300ms));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b->Text(), "");
  auto img = b->Image();
  EXPECT_TRUE(!img || !*img);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

// A requestor that asks for a large picture, receives the INCR start and
// then disappears: the owner's writes to its dead window must not take the
// process down, and the owner goes on serving others.
TEST_F(X11Clipboard, ARequestorThatVanishesMidTransferCostsOnlyThatTransfer) {
  auto a = openClip(withStep(400ms));
  ASSERT_TRUE(a);
  auto png = *testkit::media::encodePNG(testkit::media::noisePicture(700, 500, 11));
  ASSERT_TRUE(a->SetImage(png));
  for (int round = 0; round < 3; ++round) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    Atom cb = XInternAtom(d, "CLIPBOARD", False), target = XInternAtom(d, "image/png", False),
         prop = XInternAtom(d, "TEST_PROP", False), incr = XInternAtom(d, "INCR", False);
    XConvertSelection(d, cb, target, prop, w, CurrentTime);
    XEvent ev;
    do XNextEvent(d, &ev);
    while (ev.type != SelectionNotify);
    ASSERT_EQ(ev.xselection.property, prop);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, prop, 0, 16, True, AnyPropertyType, &type, &format, &items, &after, &data);
    if (data) XFree(data);
    EXPECT_EQ(type, incr);
    // The delete tells the owner to write the first chunk; the window is
    // gone before (or soon after) it does.
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  }
  // Past the step time-out the owner has given the three transfers up and
  // serves the next reader; on a busy machine that may take a few tries.
  std::this_thread::sleep_for(600ms);
  auto b = openClip();
  auto got = b->Image();
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!(got && *got) && std::chrono::steady_clock::now() < end) got = b->Image();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, png);
}

TEST_F(X11Clipboard, ConcurrentUseFromSeveralThreadsIsSafe) {
  auto a = openClip(), b = openClip();
  ASSERT_TRUE(a && b);
  std::atomic<int> reads{0};
  std::thread t1([&] {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(a->SetText("a" + std::to_string(i)));
  });
  std::thread t2([&] {
    for (int i = 0; i < 30; ++i) {
      std::string s = b->Text();
      if (!s.empty()) {
        EXPECT_TRUE(s[0] == 'a' || s[0] == 'b') << s;
      }
      ++reads;
    }
  });
  std::thread t3([&] {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(b->SetText("b" + std::to_string(i)));
  });
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(reads, 30);
  ASSERT_TRUE(a->SetText("settled"));
  EXPECT_EQ(b->Text(), "settled");
}

TEST_F(X11Clipboard, TheProcessClipboardUsesTheDisplay) {
  auto sys = clipboard::system();
  ASSERT_TRUE(sys);
  ASSERT_TRUE(sys->SetText("from the process clipboard"));
  auto b = openClip();
  EXPECT_EQ(b->Text(), "from the process clipboard");
  EXPECT_EQ(clipboard::system(), sys);
}

// X protocol errors on a clipboard connection (a write to a window that no
// longer exists) are swallowed there instead of reaching Xlib's default
// handler, which would end the process.
TEST_F(X11Clipboard, ProtocolErrorsOnItsConnectionAreContained) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  volatile int dead = 0;
  vyr_x11_contain_errors(d, &dead);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(d, w);
  unsigned char byte = 1;
  XChangeProperty(d, w, XA_STRING, XA_STRING, 8, PropModeReplace, &byte, 1);
  XSelectInput(d, w, PropertyChangeMask);
  XSync(d, False);
  EXPECT_EQ(vyr_x11_error_count(d), 2u);
  EXPECT_EQ(dead, 0);
  vyr_x11_forget(d);
  XCloseDisplay(d);
}

// A second X client kills the client of a clipboard's connection, as xkill
// on its hidden window does; the server drops the connection and Xlib
// reports it broken. The clipboard stops for good (reads are empty, writes
// fail) and the break is logged; the process and its other connections go
// on, and the process clipboard is opened anew for whoever asks next.
TEST_F(X11Clipboard, AKilledConnectionEndsTheClipboardNotTheProgram) {
  LogCapture log;
  Display* killer = XOpenDisplay(nullptr);
  ASSERT_NE(killer, nullptr);
  const Atom selection = XInternAtom(killer, "CLIPBOARD", False);
  // Kills whoever owns the selection now: the clipboard that just set it.
  auto killOwner = [&] {
    const Window owner = XGetSelectionOwner(killer, selection);
    ASSERT_NE(owner, Window(None));
    XKillClient(killer, owner);
    XSync(killer, False);
  };
  auto lostWithin = [](clipboard::Clipboard& c) {
    for (int i = 0; i < 4000 && !c.Lost(); ++i) std::this_thread::sleep_for(5ms);
    return c.Lost();
  };

  auto a = openClip();
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->SetText("before the kill"));
  killOwner();
  ASSERT_TRUE(lostWithin(*a));
  EXPECT_EQ(a->Text(), "");
  auto st = a->SetText("after the kill");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "clipboard: X11 connection closed");
  EXPECT_TRUE(log.has({"x11: lost a connection to the X server"}));

  // Other connections go on.
  auto b = openClip(), c = openClip();
  ASSERT_TRUE(b && c);
  ASSERT_TRUE(b->SetText("still here"));
  EXPECT_EQ(c->Text(), "still here");

  // The process clipboard: the next caller gets a new connection.
  auto sys = clipboard::system();
  ASSERT_TRUE(sys->SetText("from the process clipboard"));
  killOwner();
  ASSERT_TRUE(lostWithin(*sys));
  auto again = clipboard::system();
  EXPECT_NE(again, sys);
  EXPECT_FALSE(again->Lost());
  ASSERT_TRUE(again->SetText("opened anew"));
  EXPECT_EQ(c->Text(), "opened anew");
  XCloseDisplay(killer);
}

TEST(PngCheck, AcceptsRealPicturesAndReportsTheirSize) {
  for (bool noise : {false, true}) {
    auto pic = noise ? testkit::media::noisePicture(300, 200, 1) : testkit::media::movingSquare(300, 200, 1);
    auto png = *testkit::media::encodePNG(pic);
    auto info = clipboard::checkPNG(png, {});
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->width, 300);
    EXPECT_EQ(info->height, 200);
  }
}

// A small file may announce a picture whose decoding takes seconds: past
// 64 megapixels it is refused from its header, before any row is decoded,
// though each side is within the limit.
TEST(PngCheck, PicturesOverTheLimitOfPixelsAreRefusedBeforeDecoding) {
  auto png = *testkit::media::encodePNG(testkit::media::movingSquare(64, 64, 0));
  struct Case {
    int w, h;
    bool refused;
  } cases[] = {{16384, 16384, true}, {8193, 8192, true}, {16384, 4097, true}, {8192, 8192, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    auto r = clipboard::checkPNG(testkit::media::pngWithAnnouncedSize(png, c.w, c.h), {});
    ASSERT_FALSE(r);  // the rows are those of a 64x64 picture: never whole
    if (c.refused) {
      EXPECT_EQ(r.error().code(), base::Code::TooLarge);
      EXPECT_EQ(r.error().message(),
                fmt::format("png: picture of {}x{} pixels is over the limit of 67108864 pixels", c.w, c.h));
    } else {
      EXPECT_EQ(r.error().code(), base::Code::Invalid) << r.error().message();
    }
  }
}

// A picture decoded once (for its fingerprint) goes on the clipboard without
// a second decoding; one handed over as bytes is decoded, as it must be.
TEST_F(X11Clipboard, ACheckedPictureIsNotDecodedAgain) {
  auto a = openClip(), b = openClip();
  ASSERT_TRUE(a && b);
  auto png = *testkit::media::encodePNG(testkit::media::movingSquare(320, 200, 3));
  int rows = 0;
  clipboard::PngRowSink sink;
  sink.onRow = [&](std::uint8_t*, std::size_t) { ++rows; };
  const auto before = clipboard::pngDecodes();
  auto checked = clipboard::readCheckedPNG(png, {}, sink);
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(rows, 200);
  ASSERT_TRUE(a->SetCheckedImage(*checked));
  EXPECT_EQ(clipboard::pngDecodes() - before, 1u);
  auto got = b->Image();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, png);
  const auto mid = clipboard::pngDecodes();
  ASSERT_TRUE(a->SetImage(png));
  EXPECT_EQ(clipboard::pngDecodes() - mid, 1u);
  EXPECT_FALSE(clipboard::readCheckedPNG(base::toBytes("not a png"), {}, sink));
}
