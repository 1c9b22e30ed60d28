// The remote screen view as drawn: the picture, the drawn pointer and the
// scrollbars by their pixels, the scrollbars and the edge glide moved by
// the pointer, the self-view guard's text and banner, and the full-screen
// toolbar: its place, its one or two rows, its drag and its cube. PNGs of
// the frames go to the shot folder for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "gui/headless.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/media/pictures.hpp"
#include "tests/views/fixture.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/senses/selfmirror.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/screen/screen.hpp"

namespace viewtest {
namespace {

constexpr int kPicW = 640, kPicH = 360;
constexpr testkit::media::Rgb kPicColour{40, 90, 160};

struct px {
  int r, g, b;
};
px pixelAt(const gui::Pixels& p, int x, int y) {
  const std::uint8_t* q = p.data() + std::size_t(y) * std::size_t(p.stride()) + std::size_t(x) * 4;
  return {q[2], q[1], q[0]};
}
// c at alpha a (0..255) over the colour beneath.
px over(px c, int a, px beneath) {
  auto mix = [a](int top, int low) { return (top * a + low * (255 - a)) / 255; };
  return {mix(c.r, beneath.r), mix(c.g, beneath.g), mix(c.b, beneath.b)};
}
std::ostream& operator<<(std::ostream& o, px p) { return o << '(' << p.r << ", " << p.g << ", " << p.b << ')'; }
bool near(px a, px b, int tol = 12) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

class ScreenView : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // No Wayland unless a test says so.
    viewerapp::selfViewSeams s;
    s.env = [this](const char*) { return wayland; };
    viewerapp::setSelfViewSeams(std::move(s));
  }
  void TearDown() override {
    viewerapp::setSelfViewSeams({});
    ViewTest::TearDown();
  }
  std::unique_ptr<Tab> pictureTab(testkit::HostSessionPtr& hs, gui::Size size = {1280, 860}, bool control = true) {
    auto t = std::make_unique<Tab>(hostApp(control), size);
    t->app->connect();
    EXPECT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == viewerapp::stConnected; }));
    hs = host.nextSession(kPatience);
    if (!hs) return t;
    testkit::ScreenSender tx(hs, {.bitrate = 500'000, .fps = 10, .screenContent = true});
    EXPECT_TRUE(tx.sendPicture(testkit::media::solidPicture(kPicW, kPicH, kPicColour), true).has_value());
    // The picture's size may come before its pixels: wait for the colour.
    EXPECT_TRUE(eventually([&] {
      const auto si = t->app->scr.imageOp();
      if (!si.ok || !si.image || si.image->width != kPicW || si.image->height != kPicH) return false;
      const std::uint8_t* c = si.image->row(kPicH / 2) + (kPicW / 2) * 4;
      return c[2] > 100;  // the picture's blue, not the black of an empty framebuffer
    })) << "no picture arrived";
    t->frames(2);
    return t;
  }
  static gui::RectF viewOf(Tab& t) { return *t.fr.rectOf(t.u->screenTag.get()); }
  std::optional<std::string> wayland;
};

TEST_F(ScreenView, CursorAndScrollbarsByTheirPixels) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  t->u->zoomFit = false;
  t->u->zoomScale = 4;
  t->frame();
  const gui::RectF v = viewOf(*t);
  const int W = int(v.max.x - v.min.x), H = int(v.max.y - v.min.y);
  // The pointer in the middle of the view; the host reports an I-beam.
  {
    std::lock_guard lk(t->app->mu);
    t->app->remoteCursor = "text";
  }
  const gui::PointF mid{std::floor(v.min.x + W / 2.0f), std::floor(v.min.y + H / 2.0f)};
  t->fr.move(mid);
  t->frames(2);
  auto pic = t->fr.render();
  gui::writePNG(*pic, gui::test::shotDir() + "/screen-ibeam-zoom4.png");
  const int cx = int(mid.x), cy = int(mid.y);
  EXPECT_TRUE(near(pixelAt(*pic, cx, cy), {0, 0, 0}, 4));           // the black stem
  EXPECT_TRUE(near(pixelAt(*pic, cx - 2, cy), {255, 255, 255}, 4)); // its white border
  EXPECT_TRUE(near(pixelAt(*pic, cx + 30, cy), {40, 90, 160})) << pixelAt(*pic, cx + 30, cy);  // the picture beside it
  // Both bars: track at the far edge, the thumb centred (pan 0).
  const int g = t->fr.metric.dp(11);
  const int vx = int(v.max.x) - g / 2;
  const viewerapp::thumbPlace th = viewerapp::scrollbarThumb(H, H, kPicH * 4, t->fr.metric.dp(30), 0);
  const px track = over({14, 20, 28}, 140, {40, 90, 160});
  EXPECT_TRUE(near(pixelAt(*pic, vx, int(v.min.y) + th.position + th.length / 2), over({200, 212, 228}, 204, track), 6));
  EXPECT_TRUE(near(pixelAt(*pic, vx, int(v.min.y) + 3), track, 6));  // the track above the thumb
  EXPECT_TRUE(near(pixelAt(*pic, int(v.min.x) + 5, int(v.max.y) - g / 2), track, 6));  // the bottom bar's track
  // The arrow for a name the table lacks: its tip black, white around it.
  {
    std::lock_guard lk(t->app->mu);
    t->app->remoteCursor = "no-such-cursor";
  }
  t->frame();
  pic = t->fr.render();
  gui::writePNG(*pic, gui::test::shotDir() + "/screen-arrow.png");
  EXPECT_TRUE(near(pixelAt(*pic, cx + 2, cy + 8), {0, 0, 0}, 30));
  EXPECT_TRUE(near(pixelAt(*pic, cx - 1, cy + 8), {255, 255, 255}, 60));
  // A session that may only watch draws no pointer of its own.
  {
    std::lock_guard lk(t->app->mu);
    t->app->control = false;
  }
  t->frame();
  pic = t->fr.render();
  EXPECT_TRUE(near(pixelAt(*pic, cx + 2, cy + 8), {40, 90, 160}));
}

TEST_F(ScreenView, ScrollbarPressJumpsAndDragFollows) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  t->u->zoomFit = false;
  t->u->zoomScale = 4;
  t->frame();
  const gui::RectF v = viewOf(*t);
  const int H = int(v.max.y - v.min.y), W = int(v.max.x - v.min.x);
  const double oy = (kPicH * 4 - H) * 0.5;
  ASSERT_GT(oy, 0);
  const float bx = v.max.x - 3;
  // A press on the thumb itself moves nothing, and whitens the thumb.
  const int d0 = t->fr.metric.dp(30);
  const viewerapp::thumbPlace th = viewerapp::scrollbarThumb(H, H, kPicH * 4, d0, 0);
  const gui::PointF onThumb{bx, v.min.y + th.position + th.length / 2.0f};
  t->fr.move(onThumb);
  t->fr.press(onThumb);
  t->frame();
  EXPECT_EQ(t->u->panY, 0);
  EXPECT_TRUE(t->u->vbarGrab);
  auto pic = t->fr.render();
  EXPECT_TRUE(near(pixelAt(*pic, int(bx), int(onThumb.y)), over({255, 255, 255}, 240, {0, 0, 0}), 40)) << pixelAt(*pic, int(bx), int(onThumb.y));
  t->fr.release(onThumb);
  t->frame();
  EXPECT_FALSE(t->u->vbarGrab);
  // A press near the bottom of the track jumps the pan to its end.
  t->fr.move({bx, v.max.y - 20});
  t->fr.press({bx, v.max.y - 20});
  t->frame();
  EXPECT_DOUBLE_EQ(t->u->panY, -oy);
  EXPECT_TRUE(t->u->vbarGrab);
  // Dragging 40 px up moves the pan by 40 × overflow range / room.
  t->fr.move({bx, v.max.y - 60});
  t->frame();
  const int d = t->fr.metric.dp(30);
  EXPECT_NEAR(t->u->panY, viewerapp::scrollbarDrag(H, H, kPicH * 4, d, -oy, -40), 1e-9);
  t->fr.release({bx, v.max.y - 60});
  t->frame();
  EXPECT_FALSE(t->u->vbarGrab);
  // The press went to the bar, not to the host.
  flush(*t->app, hs);
  EXPECT_TRUE(seen(hs, "button").empty());
  (void)W;
}

TEST_F(ScreenView, EdgeGlideOnlyInFullScreen) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs, {1280, 800});
  ASSERT_TRUE(hs);
  t->u->zoomFit = false;
  t->u->zoomScale = 4;
  t->frame();
  // Windowed: the pointer at the left edge moves nothing.
  gui::RectF v = viewOf(*t);
  t->fr.move({v.min.x, v.min.y + 200});
  t->frames(3);
  EXPECT_EQ(t->u->panX, 0);
  // Full screen: 20 px per frame at x = 0, 10 at x = 24, and it asks for more frames.
  t->u->isFullscreen = true;
  t->frame();
  v = viewOf(*t);
  ASSERT_EQ(v.min.x, 0);
  t->fr.move({0, 300});
  t->frame();
  const double a = t->u->panX;
  t->frame();
  EXPECT_DOUBLE_EQ(t->u->panX - a, 20);
  EXPECT_TRUE(t->fr.state().redraw);
  t->fr.move({24, 300});
  t->frame();
  const double b = t->u->panX;
  t->frame();
  EXPECT_DOUBLE_EQ(t->u->panX - b, 10);
  // At the right edge it glides back, about 19.6 px a frame.
  t->fr.move({1279, 300});
  t->frame();
  const double c = t->u->panX;
  t->frame();
  EXPECT_NEAR(t->u->panX - c, -19.58, 0.01);
}

// A host that gives its screen the largest size: the view shows it fitted,
// black, with the input area over it, and holds no image of it; a tile
// drawn into it shows where it lands, from an image of the view's size, not
// the picture's. When the session ends the view lets go of what it drew.
TEST_F(ScreenView, AVeryLargePictureCostsTheViewNoMoreThanItsOwnSize) {
  auto t = std::make_unique<Tab>(hostApp(), gui::Size{1280, 860});
  t->app->scr.setMemoryCheck([](std::size_t) { return true; });
  t->app->connect();
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == viewerapp::stConnected; }));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  testkit::ScreenSender tx(hs);
  ASSERT_TRUE(tx.sendResize(16384, 16384));
  ASSERT_TRUE(eventually([&] { return t->app->scr.size().w == 16384; }));
  t->frames(2);
  ASSERT_TRUE(t->drawn(t->u->screenTag.get())) << "the picture's input area";
  EXPECT_EQ(t->u->picSrc.w, 16384);
  EXPECT_FALSE(t->u->picShown) << "an image of a picture nothing was drawn into";
  const gui::RectF v = viewOf(*t);
  const int cx = int((v.min.x + v.max.x) / 2), cy = int((v.min.y + v.max.y) / 2);
  auto pic = t->fr.render();
  EXPECT_TRUE(near(pixelAt(*pic, cx, cy), {0, 0, 0}, 2)) << pixelAt(*pic, cx, cy);

  // A tile in the middle of the picture.
  const auto before = t->app->scr.changes();
  ASSERT_TRUE(tx.sendTile(7680, 7680, testkit::media::solidPicture(1024, 1024, {230, 40, 40})));
  ASSERT_TRUE(eventually([&] { return t->app->scr.changes() != before; }));
  t->frames(2);
  ASSERT_TRUE(t->u->picShown);
  const gui::Size shown = t->u->picShown.size();
  EXPECT_LE(shown.w, int(v.max.x - v.min.x));
  EXPECT_LE(shown.h, int(v.max.y - v.min.y));
  pic = t->fr.render();
  gui::writePNG(*pic, gui::test::shotDir() + "/screen-16384-tile.png");
  EXPECT_TRUE(near(pixelAt(*pic, cx, cy), {230, 40, 40}, 16)) << pixelAt(*pic, cx, cy);
  EXPECT_TRUE(near(pixelAt(*pic, cx, int(v.min.y) + 20), {0, 0, 0}, 2));

  t->app->disconnect();
  t->frames(2);
  EXPECT_FALSE(t->u->picShown);
  EXPECT_EQ(t->u->picSrc.w, 0);
}

TEST_F(ScreenView, SelfViewMirrorTextAndBanner) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  ASSERT_TRUE(viewerapp::selfTarget(host.ip()));
  auto textShown = [&](std::string_view part) {
    for (const auto& s : t->fr.texts())
      if (s.find(part) != std::string::npos) return true;
    return false;
  };
  // One monitor, no Wayland: the mirror text, and no input area.
  {
    std::lock_guard lk(t->app->mu);
    t->app->monitorCount = 1;
  }
  t->frames(2);
  EXPECT_TRUE(textShown("mirror inside a mirror"));
  EXPECT_FALSE(t->drawn(t->u->screenTag.get()));
  gui::writePNG(*t->fr.render(), gui::test::shotDir() + "/screen-self-mirror.png");
  // Two monitors: the picture, no banner.
  {
    std::lock_guard lk(t->app->mu);
    t->app->monitorCount = 2;
  }
  t->frames(2);
  EXPECT_FALSE(textShown("mirror inside a mirror"));
  EXPECT_FALSE(textShown("you will see a tunnel"));
  EXPECT_TRUE(t->drawn(t->u->screenTag.get()));
  // Wayland and a monitor: the banner above the picture.
  wayland = "wayland-0";
  t->frames(2);
  EXPECT_TRUE(textShown("you will see a tunnel"));
  EXPECT_TRUE(t->drawn(t->u->screenTag.get()));
}

// ---- The full-screen toolbar.

class Toolbar : public ScreenView {
 protected:
  std::unique_ptr<Tab> fullTab(testkit::HostSessionPtr& hs, gui::Size size) {
    auto t = pictureTab(hs, size);
    t->u->isFullscreen = true;
    t->frames(2);
    return t;
  }
  static gui::RectF barRect(Tab& t) {
    // The toolbar's extent: from the mark's area to the Disconnect button's.
    gui::RectF r = *t.fr.rectOf(&t.u->fsMarkBtn);
    for (const void* tag : {static_cast<const void*>(&t.u->fsDiscBtn), static_cast<const void*>(&t.u->oneBtn),
                            static_cast<const void*>(&t.u->fsChatBtn)}) {
      if (auto q = t.fr.rectOf(tag)) {
        r.min.x = std::min(r.min.x, q->min.x);
        r.min.y = std::min(r.min.y, q->min.y);
        r.max.x = std::max(r.max.x, q->max.x);
        r.max.y = std::max(r.max.y, q->max.y);
      }
    }
    return r;
  }
};

TEST_F(Toolbar, FirstPlacedBottomRightInOneRow) {
  testkit::HostSessionPtr hs;
  auto t = fullTab(hs, {1920, 1080});
  ASSERT_TRUE(hs);
  ASSERT_TRUE(t->u->fsBarPlaced);
  const gui::Size sz = t->u->fsBarSize;
  EXPECT_FLOAT_EQ(t->u->fsBarPos.x, 1920 - sz.w - 14);
  EXPECT_FLOAT_EQ(t->u->fsBarPos.y, 1080 - sz.h - 14);
  // One row: the mark and Disconnect on the same line.
  const gui::RectF mark = *t->fr.rectOf(&t->u->fsMarkBtn), disc = *t->fr.rectOf(&t->u->fsDiscBtn);
  EXPECT_LT(mark.max.x, disc.min.x);
  EXPECT_LT(std::abs((mark.min.y + mark.max.y) / 2 - (disc.min.y + disc.max.y) / 2), 2);
  const auto texts = t->fr.texts();
  for (const char* s : {"\u2212", "+", "Fit", "1:1", "Chat", "Win", "Ctrl+Alt+Del", "Exit FS", "Disconnect"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), s), texts.end()) << s;
  gui::writePNG(*t->fr.render(), gui::test::shotDir() + "/screen-fullscreen-toolbar.png");
}

// The drive's button follows the drive: Mount, then, while a mount is under
// way, a button that says so and offers no second mount, then Unmount.
TEST_F(Toolbar, TheDriveButtonSaysAMountIsUnderWay) {
  testkit::HostSessionPtr hs;
  auto t = fullTab(hs, {1920, 1080});
  ASSERT_TRUE(hs);
  auto has = [&](const char* s) {
    const auto texts = t->fr.texts();
    return std::find(texts.begin(), texts.end(), s) != texts.end();
  };
  EXPECT_TRUE(has("Mount drive"));
  EXPECT_TRUE(t->drawn(&t->u->mountBtn));
  std::shared_ptr<viewerapp::driveServer> d;
  {
    std::lock_guard lk(t->app->mu);
    d = t->app->files.drive;
  }
  {
    std::lock_guard lk(d->mu);
    ++d->starting;
  }
  t->frames(2);
  EXPECT_TRUE(has("Mounting\u2026"));
  EXPECT_FALSE(has("Mount drive"));
  EXPECT_FALSE(t->drawn(&t->u->mountBtn)) << "a second mount offered while one is under way";
  {
    std::lock_guard lk(d->mu);
    --d->starting;
  }
  t->frames(2);
  EXPECT_TRUE(has("Mount drive"));
  EXPECT_TRUE(t->drawn(&t->u->mountBtn));
}

TEST_F(Toolbar, MonitorsChatAndHiddenButtons) {
  testkit::HostSessionPtr hs;
  auto t = fullTab(hs, {1920, 1080});
  ASSERT_TRUE(hs);
  {
    std::lock_guard lk(t->app->mu);
    t->app->monitorCount = 3;
    t->app->monitorIndex = 1;
    t->app->chatUnread = 4;
    t->app->hostNoFiles = true;
    t->app->hostNoAudio = true;
  }
  t->frames(2);
  auto texts = t->fr.texts();
  for (const char* s : {"1", "2", "3", "All", "Chat (4)"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), s), texts.end()) << s;
  for (const char* s : {"Mount drive", "Remote sound · off", "Remote sound · on"})
    EXPECT_EQ(std::find(texts.begin(), texts.end(), s), texts.end()) << s;
  // The current monitor's button is filled with the accent.
  auto pic = t->fr.render();
  const gui::PointF m2 = t->fr.centreOf(&t->u->monBtns[1]), m1 = t->fr.centreOf(&t->u->monBtns[0]);
  const gui::Color acc = theme::viewerPalette().accent;
  const px on = pixelAt(*pic, int(m2.x) - 8, int(m2.y) + 6), off = pixelAt(*pic, int(m1.x) - 8, int(m1.y) + 6);
  const auto dist = [&](px p) { return std::abs(p.r - acc.r) + std::abs(p.g - acc.g) + std::abs(p.b - acc.b); };
  EXPECT_LT(dist(on), dist(off));
  // With the chat panel open the count reads as "Chat".
  t->u->fsChatOpen = true;
  t->frames(2);
  texts = t->fr.texts();
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Chat (4)"), texts.end());
}

TEST_F(Toolbar, TwoRowsWhenNarrowAlignedToTheNearerSide) {
  testkit::HostSessionPtr hs;
  auto t = fullTab(hs, {700, 600});
  ASSERT_TRUE(hs);
  const gui::RectF mark = *t->fr.rectOf(&t->u->fsMarkBtn), disc = *t->fr.rectOf(&t->u->fsDiscBtn);
  EXPECT_GT(mark.min.y, disc.max.y);  // the view row below the session row
  EXPECT_FALSE(t->u->fsBarOnLeft);
  // In the right half both rows end at the toolbar's right edge.
  const gui::RectF one = *t->fr.rectOf(&t->u->oneBtn);
  EXPECT_NEAR(one.max.x, disc.max.x, 1.5);
  // Dragged into the left half, both start at its left edge.
  t->u->fsBarPos = {0, 0};
  t->frames(2);
  EXPECT_TRUE(t->u->fsBarOnLeft);
  const gui::RectF mark2 = *t->fr.rectOf(&t->u->fsMarkBtn), chat = *t->fr.rectOf(&t->u->fsChatBtn);
  EXPECT_NEAR(mark2.min.x, chat.min.x, 1.5);
  gui::writePNG(*t->fr.render(), gui::test::shotDir() + "/screen-fullscreen-two-rows.png");
}

// The chat panel opened from the toolbar leaves the whole toolbar in view
// and every button of it working, and the toolbar leaves the whole panel to
// the chat: the toolbar stands beside the panel at every size (in more rows
// where the room beside it is narrow), its buttons drawn in their own
// colours and doing what they say with the panel still open; a click on the
// message field puts the keyboard there, what is typed lands in it, and
// Send sends it, with nothing zoomed and no key, text or click sent to the
// host's screen on the way.
TEST_F(Toolbar, TheChatPanelLeavesEveryButtonInViewAndWorking) {
  struct Size {
    gui::Size px;
  } sizes[] = {{{1920, 1080}}, {{1280, 800}}, {{1024, 768}}, {{800, 600}}, {{760, 560}}};
  for (const auto& sz : sizes) {
    SCOPED_TRACE(fmt::format("{}x{}", sz.px.w, sz.px.h));
    testkit::HostSessionPtr hs;
    auto t = fullTab(hs, sz.px);
    ASSERT_TRUE(hs);
    ui& u = *t->u;
    u.wantFullscreen = true;
    ASSERT_TRUE(t->click(&u.fsChatBtn));
    t->frames(2);
    ASSERT_TRUE(u.fsChatOpen);
    const auto panel = t->fr.rectOf(u.fsChatTag.get());
    ASSERT_TRUE(panel);
    const auto pic = t->fr.render();
    gui::writePNG(*pic, gui::test::shotDir() + fmt::format("/screen-fullscreen-chat-{}x{}.png", sz.px.w, sz.px.h));
    // A button's fill over the toolbar's panel over the picture.
    const px picture{kPicColour.r, kPicColour.g, kPicColour.b};
    // Beneath the toolbar lies the picture, or the black band around it.
    const gui::Color acc = theme::viewerPalette().accent;
    auto fillOver = [&](px beneath, bool active) {
      const px bar = over({20, 22, 29}, 190, beneath);
      return active ? over({acc.r, acc.g, acc.b}, 210, bar) : over({42, 46, 58}, 180, bar);
    };
    auto count = [&](std::string_view kind) { return seen(hs, kind).size(); };
    struct Button {
      const char* label;
      gui::Clickable* tag;
      std::function<bool()> done;  // what its click did, once flushed
    };
    std::size_t keys = 0, cads = 0;
    std::vector<Button> buttons = {
        {"\u2212", &u.zoomOutBtn, [&] { return !u.zoomFit; }},
        {"Fit", &u.fitBtn, [&] { return u.zoomFit; }},
        {"Chat", &u.fsChatBtn, nullptr},
        {"Win", &u.fsWinBtn, [&] { return count("key") > keys; }},
        {"Ctrl+Alt+Del", &u.fsCadBtn, [&] { return count("cad") > cads; }},
        {"Disconnect", &u.fsDiscBtn, [&] { return u.pendDisconnect; }},
        {"Exit FS", &u.fsExitBtn, [&] { return !u.wantFullscreen; }},
    };
    const auto texts = t->fr.texts();
    for (const auto& b : buttons) {
      SCOPED_TRACE(b.label);
      const auto r = t->fr.rectOf(b.tag);
      ASSERT_TRUE(r) << "not drawn";
      EXPECT_NE(std::find(texts.begin(), texts.end(), b.label), texts.end()) << "its label is cut";
      EXPECT_LE(r->max.x, panel->min.x) << "over the chat panel";
      const px at = pixelAt(*pic, int(r->min.x) + 3, int((r->min.y + r->max.y) / 2));
      // An active toggle ("Fit" while fitted) is lit in the accent; every
      // other button shows its own fill. Under the chat panel either would
      // be the panel's near-black instead.
      const bool active = b.tag == &u.fitBtn;
      const px want = fillOver(picture, active), wantOnBlack = fillOver({0, 0, 0}, active);
      const int tol = active ? 32 : 12;
      EXPECT_TRUE(near(at, want, tol) || near(at, wantOnBlack, tol))
          << at << " where the button's fill " << want << " or " << wantOnBlack << " should be";
      EXPECT_FALSE(near(at, over({18, 20, 27}, 242, {0, 0, 0}), 12)) << at << " is the chat panel's";
    }
    // Nothing of the toolbar lies over the panel, the product mark and the
    // fold button included.
    for (const void* tag : {static_cast<const void*>(&u.fsMarkBtn), static_cast<const void*>(&u.fsFoldBtn),
                            static_cast<const void*>(&u.zoomInBtn), static_cast<const void*>(&u.oneBtn)}) {
      const auto r = t->fr.rectOf(tag);
      ASSERT_TRUE(r);
      EXPECT_LE(r->max.x, panel->min.x) << "a part of the toolbar over the chat panel";
    }
    EXPECT_LE(u.fsBarPos.x + float(u.fsBarSize.w), panel->min.x) << "the toolbar's panel over the chat panel";
    // The message field and Send, clicked as a mouse does.
    {
      SCOPED_TRACE("the message field");
      const bool fitBefore = u.zoomFit;
      const float scaleBefore = u.zoomScale;
      auto toScreen = [&] { return count("key") + count("text") + count("button") + count("wheel"); };
      const std::size_t sentBefore = toScreen();
      const void* field = static_cast<gui::Editor*>(&u.chatEd);
      const auto fieldAt = t->fr.rectOf(field);
      ASSERT_TRUE(fieldAt) << "no message field";
      EXPECT_GE(fieldAt->min.x, panel->min.x);
      ASSERT_TRUE(t->click(field));
      t->fr.type("hello");
      t->frames(2);
      EXPECT_EQ(u.chatEd.text(), "hello") << "the typed text is not in the field";
      ASSERT_TRUE(t->click(&u.chatSendBtn));
      flush(*t->app, hs);
      EXPECT_TRUE(eventually([&] {
        for (const auto& m : seen(hs, "chat"))
          if (m.Text == "hello") return true;
        return false;
      })) << "Send sent nothing";
      EXPECT_EQ(u.chatEd.text(), "");
      EXPECT_EQ(u.zoomFit, fitBefore) << "a click zoomed the picture";
      EXPECT_EQ(u.zoomScale, scaleBefore) << "a click zoomed the picture";
      EXPECT_EQ(toScreen(), sentBefore) << "input reached the host's screen";
      EXPECT_TRUE(u.fsChatOpen);
    }
    // The Disconnect button of the session row is the rightmost: it is the
    // one the panel used to hide.
    for (const auto& b : buttons) {
      if (!b.done) continue;
      SCOPED_TRACE(b.label);
      keys = count("key");
      cads = count("cad");
      ASSERT_TRUE(t->click(b.tag));
      flush(*t->app, hs);
      EXPECT_TRUE(eventually([&] { return b.done(); }));
      if (u.pendDisconnect) {
        u.pendDisconnect = false;  // "Stay"
        t->frame();
      }
      if (b.tag != &u.fsExitBtn) {
        EXPECT_TRUE(u.fsChatOpen) << "the click reached the panel";
      }
    }
    t->app->disconnect();
  }
}

TEST_F(Toolbar, DragInSmallStepsEndsUnderThePointerAndStopsAtEdges) {
  testkit::HostSessionPtr hs;
  auto t = fullTab(hs, {1920, 1080});
  ASSERT_TRUE(hs);
  const gui::PointF grab = t->fr.centreOf(&t->u->fsMarkBtn);
  const gui::PointF barAt = t->u->fsBarPos;
  const gui::PointF within{grab.x - barAt.x, grab.y - barAt.y};
  t->fr.move(grab);
  t->fr.press(grab);
  t->frame();
  // Many small moves, several of them queued within one frame.
  gui::PointF p = grab;
  for (int step = 0; step < 30; ++step) {
    for (int k = 0; k < 3; ++k) {
      p = {p.x - 7, p.y - 5};
      t->fr.move(p);
    }
    t->frame();
  }
  t->fr.release(p);
  t->frames(2);
  EXPECT_NEAR(t->u->fsBarPos.x + within.x, p.x, 1.01);
  EXPECT_NEAR(t->u->fsBarPos.y + within.y, p.y, 1.01);
  // Past an edge it stops there.
  t->fr.move(p);
  t->fr.press(p);
  t->frame();
  for (int step = 0; step < 20; ++step) {
    p = {p.x - 200, p.y + 200};
    t->fr.move(p);
    t->frame();
  }
  t->fr.release(p);
  t->frames(2);
  EXPECT_EQ(t->u->fsBarPos.x, 0);
  EXPECT_EQ(t->u->fsBarPos.y, 1080 - t->u->fsBarSize.h);
  // The press on the mark went to the toolbar, not to the host.
  flush(*t->app, hs);
  EXPECT_TRUE(seen(hs, "button").empty());
}

TEST_F(Toolbar, FoldDragTheCubeUnfold) {
  testkit::HostSessionPtr hs;
  auto t = fullTab(hs, {1280, 800});
  ASSERT_TRUE(hs);
  ASSERT_TRUE(t->click(&t->u->fsFoldBtn));
  t->frame();
  EXPECT_TRUE(t->u->fsFolded);
  EXPECT_TRUE(t->drawn(&t->u->fsCubeBtn));
  EXPECT_FALSE(t->drawn(&t->u->fsDiscBtn));
  // Drag the cube to the right edge: the unfolded toolbar comes back there,
  // pulled inside the area.
  const gui::PointF c = t->fr.centreOf(&t->u->fsCubeBtn);
  t->fr.move(c);
  t->fr.press(c);
  t->frame();
  for (int i = 1; i <= 10; ++i) {
    t->fr.move({c.x + 40.0f * float(i), c.y - 30.0f * float(i)});
    t->frame();
  }
  t->fr.release({c.x + 400, c.y - 300});
  t->frames(2);
  EXPECT_TRUE(t->u->fsFolded);  // a drag is not a click
  const gui::PointF cubeAt = t->u->fsBarPos;
  ASSERT_TRUE(t->click(&t->u->fsCubeBtn));
  t->frames(2);
  EXPECT_FALSE(t->u->fsFolded);
  EXPECT_EQ(t->u->fsBarPos.x, std::min(cubeAt.x, float(1280 - t->u->fsBarSize.w)));
  EXPECT_EQ(t->u->fsBarPos.y, std::min(cubeAt.y, float(800 - t->u->fsBarSize.h)));
  EXPECT_TRUE(t->drawn(&t->u->fsDiscBtn));
}

TEST_F(Toolbar, ExitZoomAndSpan) {
  testkit::HostSessionPtr hs;
  auto t = fullTab(hs, {1920, 1080});
  ASSERT_TRUE(hs);
  ASSERT_TRUE(t->click(&t->u->zoomInBtn));
  EXPECT_FALSE(t->u->zoomFit);
  t->frame();
  auto texts = t->fr.texts();
  const int pct = viewerapp::zoomPercent(false, 0, t->u->zoomScale);
  EXPECT_NE(std::find(texts.begin(), texts.end(), fmt::format("{}%", pct)), texts.end());
  // Double click on the mark: no span on a single monitor; with two, span
  // and make way from full screen.
  t->u->wantFullscreen = true;
  auto doubleClick = [&] { t->doubleClick(&t->u->fsMarkBtn); };
  doubleClick();
  EXPECT_FALSE(t->u->spanAll);
  t->u->multiMonitor = true;
  t->fr.now += std::chrono::seconds(2);
  doubleClick();
  EXPECT_TRUE(t->u->spanAll);
  EXPECT_FALSE(t->u->wantFullscreen);
  t->u->wantFullscreen = true;
  ASSERT_TRUE(t->click(&t->u->fsExitBtn));
  EXPECT_FALSE(t->u->wantFullscreen);
  EXPECT_FALSE(t->u->spanAll);
}

TEST(SharedDraw, TintRoundedFillAndTag) {
  const gui::Color c = viewerapp::draw::tint({16, 150, 215, 255}, 20);
  EXPECT_EQ(c, (gui::Color{16, 150, 215, 20}));
  gui::test::Frame f({600, 200});
  f.layout([](gui::Context& ctx) {
    viewerapp::draw::roundedFill(0, 0, {255, 0, 0, 255}, 8, ctx);
    return gui::Dimensions{{200, 100}};
  });
  EXPECT_TRUE(f.inspect().empty());
  // The pill: 8 dp taller and 18 dp wider than its text, fill first.
  auto u = viewerapp::newUI("", 0);
  const auto& vp = theme::viewerPalette();
  gui::Dimensions pillD, textD;
  f.metric = {2, 2};
  f.layout([&](gui::Context& ctx) {
    gui::Context loose = ctx.with({{0, 0}, ctx.constraints.max});
    textD = gui::measure(loose, viewerapp::draw::text(*u, "● Mounted", vp.ok, 12.5f));
    pillD = viewerapp::draw::tag(*u, ctx, "● Mounted", vp.ok, viewerapp::draw::tint(vp.ok, 38));
    return pillD;
  });
  EXPECT_EQ(pillD.size.w, textD.size.w + 36);
  EXPECT_EQ(pillD.size.h, textD.size.h + 16);
  auto pic = f.render({255, 255, 255, 255});
  const px corner = pixelAt(*pic, 1, 1), inside = pixelAt(*pic, 6, pillD.size.h / 2);
  EXPECT_TRUE(near(corner, {255, 255, 255}, 2));  // rounded away
  EXPECT_FALSE(near(inside, {255, 255, 255}, 2));  // the tinted fill
  // widthOf measures without drawing or registering anything.
  int w = 0;
  gui::Clickable k;
  f.layout([&](gui::Context& ctx) {
    w = viewerapp::draw::widthOf(
        [&](gui::Context& c) { return k.layout(c, [](gui::Context& x) { return gui::Spacer(x, 123, 10); }); }, ctx);
    return gui::Dimensions{{600, 200}};
  });
  EXPECT_EQ(w, 246);
  EXPECT_TRUE(f.inspect().empty());
  EXPECT_FALSE(f.rectOf(&k));
}

}  // namespace
}  // namespace viewtest
