// The session controls panel, the picture panel and the auto slider and
// chip: their texts and geometry as tables, the slider's keys, width and
// badge in a frame of its own, and the panels drawn by a live tab over the
// host double, clicked and dragged the way a mouse does.
#include <algorithm>
#include <cmath>

#include "gui/headless.hpp"
#include "gui/inspect.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "audioout/player.hpp"
#include "testkit/host/sound_host.hpp"
#include "tests/views/fixture.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/panels/session_controls.hpp"
#include "viewerapp/senses/audio.hpp"
#include "viewerapp/views/common/placement.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

bool hasText(const gui::test::Frame& fr, std::string_view s) {
  for (const auto& t : fr.texts())
    if (t == s) return true;
  return false;
}

std::optional<gui::RectF> textBox(const gui::test::Frame& fr, std::string_view s) {
  for (const auto& r : fr.inspect())
    if (r.kind == gui::DrawKind::Text && r.text == s) return r.bounds;
  return std::nullopt;
}

}  // namespace

class SessionControlsTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    uitext::Set("en");
  }
};

TEST(SessionControlsText, StatsLineRoundsRatesHalfUpWithIntegers) {
  struct Case {
    int w, h;
    const char* codec;
    std::int64_t fps, kbps;
    const char* want;
  } cases[] = {
      {1920, 1080, "H.264", 30, 2500, "1920×1080 · H.264 · 30 fps · 2.5 Mbit/s"},
      {1920, 1080, "", 0, 999, "1920×1080 · 999 kbit/s"},
      {1920, 1080, "JPEG", 0, 1000, "1920×1080 · JPEG · 1.0 Mbit/s"},
      {1280, 720, "JPEG", 12, 1049, "1280×720 · JPEG · 12 fps · 1.0 Mbit/s"},
      {1280, 720, "JPEG", 12, 1050, "1280×720 · JPEG · 12 fps · 1.1 Mbit/s"},  // half-way: up
      {1280, 720, "", 1, 1250, "1280×720 · 1 fps · 1.3 Mbit/s"},
      {1280, 720, "", 0, 9950, "1280×720 · 10.0 Mbit/s"},
      {800, 600, "H.264", 0, 0, "800×600 · H.264"},  // no traffic yet: size and codec only
      {800, 600, "", -3, -5, "800×600"},
      {0, 600, "JPEG", 30, 100, ""},
      {800, -1, "JPEG", 30, 100, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(statsLine(c.w, c.h, c.codec, c.fps, c.kbps), c.want) << c.kbps;
}

TEST(SessionControlsText, ZoomReadout) {
  struct Case {
    bool fit;
    double scale, lastFit;
    const char* want;
  } cases[] = {{true, 1, 0.5, "50%"},     {true, 3, 0, "100%"},   {true, 3, -2, "100%"},
               {false, 1.5625, 0.5, "156%"}, {false, 1, 0.5, "100%"}, {false, 0.625, 0, "63%"},
               {false, 8, 0, "800%"},     {true, 0.3333, 0.3333, "33%"}};
  for (const auto& c : cases) EXPECT_EQ(zoomReadout(c.fit, c.scale, c.lastFit), c.want) << c.scale;
}

TEST(SessionControlsText, PictureStepColourNamesAndLabel) {
  // Slider position to quality: int(0.5 + 75 v) + 20 in single precision;
  // each of the 15 key steps is 5.
  for (int k = 0; k <= 15; ++k) EXPECT_EQ(qualityOf(float(k) / 15.0f), 20 + 5 * k) << k;
  struct Q {
    float v;
    int q;
  } qs[] = {{0, 20}, {1, 95}, {0.5f, 58}, {0.8f, 80}, {2.0f / 3.0f, 70}, {-1, 20}, {2, 95}, {0.0066f, 20}, {0.0067f, 21}};
  for (const auto& c : qs) EXPECT_EQ(qualityOf(c.v), c.q) << c.v;
  // Tile index to the "colors" value, and both names of each step.
  struct C {
    int index, value;
    const char* tile;
    const char* step;
  } cs[] = {{0, 1, "Grey", "Grey"},
            {1, 8, "8 colours", "8 colours"},
            {2, 16, "16 colours", "16 colours"},
            {3, 32, "32 colours", "32 colours"},
            {4, 0, "Full", "Full colour"}};
  for (const auto& c : cs) {
    EXPECT_EQ(kColourTiles[c.index], c.value);
    EXPECT_EQ(colorTileName(c.value), c.tile);
    EXPECT_EQ(colorStepName(c.value), c.step);
  }
}

TEST(SessionControlsText, HueColor) {
  struct Case {
    float h, v;
    gui::Color want;
  } cases[] = {
      {0, 1, {255, 0, 0, 255}},         {0.125f, 1, {255, 191, 0, 255}},  {1.0f / 3.0f, 1, {0, 255, 0, 255}},
      {0.5f, 0.78f, {0, 198, 198, 255}}, {0.75f, 1, {127, 0, 255, 255}},  {0.9375f, 1, {255, 0, 95, 255}},
      {1, 1, {255, 0, 0, 255}},         {0.25f, 0.34f, {43, 86, 0, 255}}, {0.6f, 0, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(hueColor(c.h, c.v), c.want) << c.h << " " << c.v;
}

TEST(SessionControlsText, ColourStripGeometry) {
  // Rows of eight hues: 8 colours one row, 16 two, 32 four, any other
  // value above 1 one; 1 px gaps; cell and row sizes in integer division.
  struct Rows {
    int v, rows, rowH;
  } rows[] = {{8, 1, 12}, {16, 2, 5}, {32, 4, 2}, {5, 1, 12}};
  for (const auto& c : rows) {
    const auto cells = colorStripCells(c.v, 100, 12, 1);
    ASSERT_EQ(cells.size(), std::size_t(8 * c.rows)) << c.v;
    for (int i = 0; i < c.rows; ++i)
      for (int j = 0; j < 8; ++j) {
        const auto& cell = cells[std::size_t(i * 8 + j)];
        EXPECT_EQ(cell.r, gui::Rect::xywh(j * 12, i * (1 + c.rowH), 11, c.rowH)) << c.v << " " << i << " " << j;
        EXPECT_EQ(cell.c, hueColor(float(j) * 0.125f, 1.0f - float(i) * 0.22f));
      }
  }
  // Each lower row is darker: values 1, 0.78, 0.56, 0.34.
  const auto deep = colorStripCells(32, 100, 12, 1);
  EXPECT_EQ(deep[24].c, (gui::Color{86, 0, 0, 255}));
  // Full colour and grey: 32 stripes across the full height.
  const auto full = colorStripCells(0, 100, 12, 1);
  ASSERT_EQ(full.size(), 32u);
  EXPECT_EQ(full[0].r, gui::Rect::xywh(0, 0, 3, 12));
  EXPECT_EQ(full[1].r, gui::Rect::xywh(3, 0, 3, 12));
  EXPECT_EQ(full[31].r, (gui::Rect{{96, 0}, {100, 12}}));
  EXPECT_EQ(full[8].c, hueColor(0.25f, 1));
  const auto grey = colorStripCells(1, 64, 12, 1);
  ASSERT_EQ(grey.size(), 32u);
  EXPECT_EQ(grey[0].c, (gui::Color{40, 40, 40, 255}));
  EXPECT_EQ(grey[15].c, (gui::Color{144, 144, 144, 255}));
  EXPECT_EQ(grey[31].c, (gui::Color{255, 255, 255, 255}));
  EXPECT_EQ(grey[31].r, (gui::Rect{{62, 0}, {64, 12}}));
  // No width: nothing at all.
  EXPECT_TRUE(colorStripCells(16, 0, 12, 1).empty());
  EXPECT_TRUE(colorStripCells(0, -4, 12, 1).empty());
}

// The slider alone in a frame: keys, focus, width and badge.
class AutoSliderTest : public SessionControlsTest {
 protected:
  void SetUp() override {
    SessionControlsTest::SetUp();
    tab = idleTab();
  }
  void frame() {
    last = fr.layout([&](gui::Context& c) {
      gui::Context k = c.with({{0, 0}, {c.dp(spaceDp), c.constraints.max.h}});
      return autoSlider(*tab->u, k, s, tag.get(), isAuto, 15);
    });
  }
  // Touches the slider at a fraction of its track, pressing in one frame
  // and letting go in the next: the slider takes the keyboard focus.
  void touch(float at) {
    frame();
    auto r = fr.rectOf(s.tag());
    ASSERT_TRUE(r);
    const gui::PointF p{r->min.x + 6 + at * (r->width() - 12), (r->min.y + r->max.y) / 2};
    fr.move(p);
    fr.press(p);
    frame();
    fr.release(p);
    frame();
    frame();  // the focus asked for while dragging
  }
  void key(gui::Key k, gui::Mods m = gui::ModNone) {
    tab->u->sliderKeyed = nullptr;
    fr.key(k, m);
    frame();
  }
  std::unique_ptr<Tab> tab;
  gui::test::Frame fr{{800, 120}};
  gui::FloatSlider s;
  inputTag tag;
  bool isAuto = true;
  float spaceDp = 300;
  gui::Dimensions last;
};

TEST_F(AutoSliderTest, KeysStepOnlyWhileFocusedAndWithoutModifiers) {
  s.value = 0.5f;
  frame();
  key(gui::Key::End);  // no focus yet: nothing
  EXPECT_FLOAT_EQ(s.value, 0.5f);
  EXPECT_EQ(tab->u->sliderKeyed, nullptr);
  touch(0);  // dragging gives the focus
  ASSERT_TRUE(fr.input().focused(tag.get()));
  ASSERT_FLOAT_EQ(s.value, 0);
  for (int i = 1; i <= 15; ++i) {
    key(gui::Key::Right);
    EXPECT_EQ(tab->u->sliderKeyed, &s);
    EXPECT_TRUE(fr.state().redraw) << "a keyed change asks for the next frame";
    EXPECT_EQ(qualityOf(s.value), 20 + 5 * i) << i;
  }
  EXPECT_FLOAT_EQ(s.value, 1);
  key(gui::Key::Right);  // past the end: stays, still marked
  EXPECT_FLOAT_EQ(s.value, 1);
  EXPECT_EQ(tab->u->sliderKeyed, &s);
  key(gui::Key::Home);
  EXPECT_EQ(s.value, 0);
  key(gui::Key::Left);  // at 0: unchanged, but marked
  EXPECT_EQ(s.value, 0);
  EXPECT_EQ(tab->u->sliderKeyed, &s);
  key(gui::Key::End);
  EXPECT_EQ(s.value, 1);
  for (gui::Mods m : {gui::ModCtrl, gui::ModShift, gui::ModAlt}) {
    key(gui::Key::Left, m);
    key(gui::Key::Home, m);
    EXPECT_EQ(s.value, 1) << int(m);
    EXPECT_EQ(tab->u->sliderKeyed, nullptr) << int(m);
  }
  key(gui::Key::Up);  // not a key of the slider
  EXPECT_EQ(tab->u->sliderKeyed, nullptr);
}

TEST_F(AutoSliderTest, WidthIsKeptBetween70And180Dp) {
  struct Case {
    float space, pxPerDp;
    float wantDp;
  } cases[] = {{30, 1, 70}, {70, 1, 70}, {120, 1, 120}, {180, 1, 180}, {400, 1, 180}, {400, 2, 180}, {50, 1.5f, 70}};
  for (const auto& c : cases) {
    fr.metric = {c.pxPerDp, c.pxPerDp};
    spaceDp = c.space;
    frame();
    const gui::Metric m = fr.metric;
    const int W = int(std::lround(c.wantDp * m.pxPerDp));
    // The panel adds 5 dp on each side around the W wide content.
    EXPECT_NEAR(last.size.w, W + 2 * std::lround(5 * m.pxPerDp), 1) << c.space << " at " << c.pxPerDp;
    auto r = fr.rectOf(s.tag());
    ASSERT_TRUE(r);
    // The track is narrowed by the badge's overhang on both sides.
    const int o = (int(std::lround(22 * m.pxPerDp)) - 2 * int(std::lround(6 * m.pxPerDp))) / 2;
    EXPECT_NEAR(r->width(), W - 2 * o, 1) << c.space;
    EXPECT_GE(r->height(), 20 * m.pxPerDp - 1) << "touch size";
  }
}

TEST_F(AutoSliderTest, BadgeRidesTheThumbInsideThePanelOnlyWhileAutomatic) {
  for (float v : {0.0f, 0.5f, 1.0f}) {
    s.value = v;
    frame();
    auto a = textBox(fr, "A");
    ASSERT_TRUE(a) << v;
    auto r = fr.rectOf(s.tag());
    ASSERT_TRUE(r);
    const float thumbX = r->min.x + 6 + v * (r->width() - 12);
    EXPECT_NEAR((a->min.x + a->max.x) / 2, thumbX, 2.5f) << v;
    EXPECT_GE(a->min.x, 0) << v;
    EXPECT_LE(a->max.x, float(last.size.w)) << v;
  }
  isAuto = false;
  frame();
  EXPECT_FALSE(textBox(fr, "A"));
}

TEST_F(AutoSliderTest, TheLitChipIsInertAndTheDimChipAButton) {
  gui::Clickable chip;
  bool on = true;
  int clicks = 0;
  auto view = [&](gui::Context& c) {
    clicks += static_cast<int>(chip.clicks(c).size());
    return autoChip(*tab->u, c, chip, on);
  };
  fr.layout(view);
  EXPECT_TRUE(hasText(fr, "Auto"));
  EXPECT_FALSE(fr.rectOf(&chip)) << "the lit chip takes no clicks";
  on = false;
  fr.layout(view);
  EXPECT_TRUE(hasText(fr, "Auto"));
  ASSERT_TRUE(fr.rectOf(&chip));
  fr.click(fr.centreOf(&chip));
  fr.layout(view);
  fr.layout(view);
  EXPECT_EQ(clicks, 1);
}

// ---- The panels in a live tab over the host double.

TEST_F(SessionControlsTest, DraggingTheQualitySliderSendsItsValuesInOrder) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ASSERT_TRUE(t->click(&t->u->pictureBtn));
  ASSERT_TRUE(t->u->pictureOpen);
  t->frame();
  auto r = t->fr.rectOf(t->u->qualitySlider.tag());
  ASSERT_TRUE(r) << "the picture panel shows its slider";
  const float y = (r->min.y + r->max.y) / 2;
  // Press at the left end, move across in steps, one frame each, let go
  // past the right end.
  gui::PointF p{r->min.x + 1, y};
  t->fr.move(p);
  t->fr.press(p);
  t->frame();
  // The press sends the left end with the frame that follows; what comes
  // after may be merged on the lane (a newer quality replaces one still
  // waiting), never reordered.
  t->frame();
  flush(*t->app, hs);
  for (int i = 1; i <= 9; ++i) {
    p.x = r->min.x + r->width() * float(i) / 10.0f;
    t->fr.move(p);
    t->frame();
  }
  p.x = r->max.x + 40;
  t->fr.move(p);
  t->fr.release(p);
  t->frame();
  // The move and release of the last frame changed the value: the frame
  // that sends it is asked for at once.
  EXPECT_TRUE(t->fr.state().redraw);
  t->frame();
  flush(*t->app, hs);
  const auto q = seen(hs, "quality");
  ASSERT_FALSE(q.empty());
  for (std::size_t i = 1; i < q.size(); ++i) EXPECT_LT(q[i - 1].Value, q[i].Value) << "in the order dragged";
  EXPECT_EQ(q.front().Value, 20);
  EXPECT_EQ(q.back().Value, 95) << "the host ends on the value the panel shows";
  EXPECT_EQ(t->u->qualityVal, 95);
  EXPECT_FALSE(t->u->qualityAuto);
  EXPECT_TRUE(hasText(t->fr, "95"));
  EXPECT_EQ(pictureLabel(*t->u).rfind("95% · ", 0), 0u);
  EXPECT_TRUE(hasText(t->fr, pictureLabel(*t->u)));
  EXPECT_FALSE(textBox(t->fr, "A")) << "no badge once set by hand";
  // The slider holds the focus now: End and Home are sent by the frames
  // that follow the key.
  t->fr.key(gui::Key::Home);
  t->frames(2);
  flush(*t->app, hs);
  EXPECT_EQ(seen(hs, "quality").back().Value, 20);
  EXPECT_TRUE(hasText(t->fr, "20"));
}

TEST_F(SessionControlsTest, AutoChipsAndTilesGoOffAndBackOn) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->pictureOpen = true;
  t->frame();
  // While automatic both chips are lit (no click area) and no tile is
  // selected; the number shows 80 in the muted colour.
  EXPECT_FALSE(t->drawn(&t->u->qualityKnob));
  EXPECT_FALSE(t->drawn(&t->u->colorsKnob));
  EXPECT_TRUE(hasText(t->fr, "Auto · 32 colours"));
  EXPECT_TRUE(hasText(t->fr, "80"));
  // The tiles offered: Full, Grey, 16 and 8 colours; 32 has none.
  for (const char* name : {"Full", "Grey", "16 colours", "8 colours"}) EXPECT_TRUE(hasText(t->fr, name)) << name;
  EXPECT_FALSE(hasText(t->fr, "32 colours"));
  EXPECT_FALSE(t->drawn(&t->u->colorTileBtns[3]));
  // Grey: sent once, the colours chip becomes a button.
  // Each click is let through to the host before the next, so that no
  // waiting "colors" is replaced by the next one.
  auto step = [&](gui::Clickable& c) {
    ASSERT_TRUE(t->click(&c));
    flush(*t->app, hs);
  };
  step(t->u->colorTileBtns[0]);
  step(t->u->colorTileBtns[0]);
  EXPECT_TRUE(t->drawn(&t->u->colorsKnob));
  EXPECT_TRUE(hasText(t->fr, "Auto · Grey"));
  // Full travels without a value.
  step(t->u->colorTileBtns[4]);
  EXPECT_TRUE(hasText(t->fr, "Auto · Full colour"));
  step(t->u->colorsKnob);
  t->frame();
  EXPECT_FALSE(t->drawn(&t->u->colorsKnob));
  const auto c = seen(hs, "colors");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].Value, 1);
  EXPECT_EQ(c[1].Value, 0);
  EXPECT_EQ(c[2].Value, -1);
  // The quality chip: a key step leaves automatic, the chip sends -1 and
  // the number keeps its value until the host reports.
  t->u->sliderKeyed = &t->u->qualitySlider;
  t->u->qualitySlider.value = 0.4f;
  t->frames(2);
  flush(*t->app, hs);
  EXPECT_TRUE(t->drawn(&t->u->qualityKnob));
  step(t->u->qualityKnob);
  t->frame();
  EXPECT_FALSE(t->drawn(&t->u->qualityKnob));
  EXPECT_EQ(t->u->qualityVal, 50);
  EXPECT_TRUE(hasText(t->fr, "50"));
  flush(*t->app, hs);
  const auto q = seen(hs, "quality");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].Value, 50);
  EXPECT_EQ(q[1].Value, -1);
  // The host reports 70 and 16 colours: followed, the slider at 2/3.
  wire::Msg pic;
  pic.Kind = "picture";
  pic.Value = 70;
  pic.Colors = 16;
  ASSERT_TRUE(hs->sendCtrl(pic));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->autoQual == 70 && t->app->autoCols == 16;
  }));
  t->frames(2);
  EXPECT_TRUE(hasText(t->fr, "Auto · 16 colours"));
  EXPECT_TRUE(hasText(t->fr, "70"));
  EXPECT_NEAR(t->u->qualitySlider.value, 2.0f / 3.0f, 1e-6);
  EXPECT_TRUE(textBox(t->fr, "A"));
}

// The picture button names the colour step with the word of the tile that
// chose it: "8 colours" on both, never "shades" on one and "colours" on
// the other.
TEST_F(SessionControlsTest, ThePictureButtonNamesTheStepAsItsTileDoes) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->pictureOpen = true;
  t->frame();
  struct Case {
    int tile;            // index of the step
    const char* button;  // the picture button's text once it is chosen
    const char* named;   // the tile's own name
  } cases[] = {{1, "Auto · 8 colours", "8 colours"},
               {2, "Auto · 16 colours", "16 colours"},
               {0, "Auto · Grey", "Grey"},
               {4, "Auto · Full colour", "Full"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    ASSERT_TRUE(t->click(&t->u->colorTileBtns[c.tile]));
    flush(*t->app, hs);
    t->frame();
    EXPECT_TRUE(hasText(t->fr, c.button));
    EXPECT_TRUE(hasText(t->fr, c.named));
    const std::string button = c.button;
    EXPECT_NE(button.find(c.named), std::string::npos) << "the button and the tile use different words";
  }
  for (const auto& s : t->fr.texts()) EXPECT_EQ(s.find("shades"), std::string::npos) << s;
}

TEST_F(SessionControlsTest, DockFormGroupsFollowTheHost) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto monitors = [&](int n) {
    wire::Msg m;
    m.Kind = "monitors";
    m.Count = n;
    ASSERT_TRUE(hs->sendCtrl(m));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(t->app->mu);
      return t->app->monitorCount == n;
    }));
    t->frames(2);
  };
  for (const char* s : {"VIEW", "PICTURE", "SEND TO THE REMOTE", "Fit", "1:1", "Full screen", "Win", "Ctrl Alt Del",
                        "Remote sound off", "Restart…", "100%"})
    EXPECT_TRUE(hasText(t->fr, s)) << s;
  EXPECT_FALSE(hasText(t->fr, "DISPLAY")) << "one monitor";
  monitors(3);
  for (const char* s : {"DISPLAY", "1", "2", "3", "All"}) EXPECT_TRUE(hasText(t->fr, s)) << s;
  ASSERT_TRUE(t->click(&t->u->monBtns[1]));
  flush(*t->app, hs);
  ASSERT_FALSE(seen(hs, "monitor").empty());
  EXPECT_EQ(seen(hs, "monitor").back().Index, 1);
  // Zoom readout: fit with a known factor, then two steps from 1:1.
  t->u->lastFitScale = 0.5;
  t->frame();
  EXPECT_TRUE(hasText(t->fr, "50%"));
  ASSERT_TRUE(t->click(&t->u->oneBtn));
  ASSERT_TRUE(t->click(&t->u->zoomInBtn));
  ASSERT_TRUE(t->click(&t->u->zoomInBtn));
  EXPECT_TRUE(hasText(t->fr, "156%"));
  // A host without sound and restart leaves Win and Ctrl Alt Del.
  {
    std::lock_guard lk(t->app->mu);
    t->app->hostNoAudio = true;
    t->app->hostNoRestart = true;
  }
  t->frames(2);
  EXPECT_FALSE(hasText(t->fr, "Remote sound off"));
  EXPECT_FALSE(hasText(t->fr, "Restart…"));
  EXPECT_FALSE(t->drawn(&t->u->audioBtn));
  EXPECT_FALSE(t->drawn(&t->u->restartBtn));
  EXPECT_TRUE(t->drawn(&t->u->winKeyBtn));
  EXPECT_TRUE(t->drawn(&t->u->cadBtn));
  // Another section: the dock keeps its icon row and hint only.
  ASSERT_TRUE(t->click(&t->u->chatTabBtn));
  EXPECT_FALSE(hasText(t->fr, "VIEW"));
  EXPECT_FALSE(t->drawn(&t->u->fitBtn));
}

TEST_F(SessionControlsTest, BarFormGroupsAndPicturePanel) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->menuDocks[secScreen] = 1;  // the Screen's menu on top
  t->u->pictureOpen = true;
  wire::Msg m;
  m.Kind = "monitors";
  m.Count = 2;
  ASSERT_TRUE(hs->sendCtrl(m));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->monitorCount == 2;
  }));
  t->frames(2);
  for (const char* s : {"View", "Display", "Picture", "Send", "All", "Win", "Ctrl Alt Del", "Restart…", "Full"})
    EXPECT_TRUE(hasText(t->fr, s)) << s;
  EXPECT_FALSE(hasText(t->fr, "VIEW")) << "no dock form in the bar arrangement";
  EXPECT_FALSE(hasText(t->fr, "Remote sound off")) << "the bar has the sound icon without its label";
  EXPECT_TRUE(t->drawn(&t->u->audioBtn));
  EXPECT_FALSE(t->drawn(&t->u->statsBtn)) << "no statistics chip before the first picture";
  // The groups stand side by side, aligned at their bottom edge.
  auto win = t->fr.rectOf(&t->u->winKeyBtn), fit = t->fr.rectOf(&t->u->fitBtn), pic = t->fr.rectOf(&t->u->pictureBtn);
  ASSERT_TRUE(win && fit && pic);
  EXPECT_LT(fit->max.x, pic->min.x);
  EXPECT_LT(pic->max.x, win->min.x);
  EXPECT_NEAR(fit->max.y, win->max.y, 1);
  // The bar form's tiles are 70 dp wide; the panel at most 380 dp.
  auto tile = t->fr.rectOf(&t->u->colorTileBtns[4]);
  ASSERT_TRUE(tile);
  EXPECT_NEAR(tile->width(), 70, 1);
  auto grey = t->fr.rectOf(&t->u->colorTileBtns[0]);
  ASSERT_TRUE(grey);
  EXPECT_NEAR(grey->min.x - tile->max.x, 6, 1);
  ASSERT_TRUE(t->click(&t->u->colorTileBtns[1]));
  flush(*t->app, hs);
  ASSERT_EQ(seen(hs, "colors").size(), 1u);
  EXPECT_EQ(seen(hs, "colors")[0].Value, 8);
}

// Both forms with the picture panel open, in a dark and a light mode,
// rendered and written out for a person to look at; the pixels show the
// preview strips' hues, the yellow of the active controls and the rail
// surface of the mode.
TEST_F(SessionControlsTest, BothFormsInTwoAppearanceModesRendered) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->pictureOpen = true;
  t->u->lastFitScale = 0.5;
  auto near = [](gui::Color a, gui::Color b, int tol) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= tol;
  };
  for (theme::Mode mode : {theme::Nightshine, theme::Sunshine}) {
    for (int form : {2, 1}) {  // side (dock form), then top (bar form)
      theme::setVYRHomeTheme(mode);  // as the window does: the rail colours too
      setTheme(*t->u, mode);
      t->u->menuDocks[secScreen] = form;
      t->frames(2);
      auto px = t->fr.render(theme::viewerPalette().bg);
      ASSERT_TRUE(px);
      const std::string name = std::string("controls-") + (form == 2 ? "dock-" : "bar-") + std::string(theme::String(mode));
      ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/" + name + ".png"));
      const gui::Color surface = theme::homePalette().chromeSurface;
      int red = 0, cyan = 0, lime = 0, gold = 0, rail = 0;
      for (int y = 0; y < px->height(); ++y)
        for (int x = 0; x < px->width(); ++x) {
          const gui::Color v = px->at(x, y);
          red += near(v, {255, 0, 0, 255}, 6);
          cyan += near(v, {0, 255, 255, 255}, 6);
          lime += near(v, {127, 255, 0, 255}, 6);
          gold += near(v, theme::vyrGold, 6);
          rail += near(v, surface, 3);
        }
      EXPECT_GT(red, 40) << name;
      EXPECT_GT(cyan, 40) << name;
      EXPECT_GT(lime, 40) << name;
      EXPECT_GT(gold, 300) << name << ": Fit, the section tile and the slider";
      EXPECT_GT(rail, 20000) << name << ": the panel's rail surface";
      EXPECT_TRUE(hasText(t->fr, "50%")) << name;
      EXPECT_TRUE(hasText(t->fr, "Fewer colours, less data — for a slow line.")) << name;
    }
  }
  theme::setVYRHomeTheme(theme::Nightshine);
  setTheme(*t->u, theme::Nightshine);
}

// A narrow portrait window puts the menu on top; the bar's groups wrap
// rather than run past the stage, so every control stays within reach.
TEST_F(SessionControlsTest, ANarrowBarWrapsItsGroups) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs, true, {560, 900});
  t->frames(2);
  EXPECT_TRUE(placementOf(*t->u).stageBarControls);
  for (gui::Clickable* c : {&t->u->zoomOutBtn, &t->u->fsBtn, &t->u->pictureBtn, &t->u->winKeyBtn, &t->u->restartBtn}) {
    auto r = t->fr.rectOf(c);
    ASSERT_TRUE(r);
    EXPECT_LE(r->max.x, 560);
  }
  auto view = t->fr.rectOf(&t->u->zoomOutBtn), restart = t->fr.rectOf(&t->u->restartBtn);
  EXPECT_GT(restart->min.y, view->max.y) << "the Send group on a line of its own";
  ASSERT_TRUE(t->click(&t->u->restartBtn));
  EXPECT_TRUE(t->u->pendRestart);
}

// The chips of the dock form's VIEW group share a narrow row: in every
// language a label may wrap between its words, never inside one.
TEST_F(SessionControlsTest, ViewChipLabelsNeverBreakInsideAWord) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->menuDocks[secScreen] = 2;  // the dock form, at the side
  for (const auto& lang : uitext::Langs()) {
    SCOPED_TRACE(lang.Code);
    uitext::Set(lang.Code);
    t->frames(2);
    const std::pair<gui::Clickable*, std::string> chips[] = {
        {&t->u->zoomOutBtn, "\u2212"}, {&t->u->zoomInBtn, "+"}, {&t->u->fitBtn, std::string(uitext::T("Fit"))},
        {&t->u->oneBtn, "1:1"}, {&t->u->fsBtn, std::string(uitext::T("Full screen"))}};
    for (const auto& [chip, label] : chips) {
      const auto box = t->fr.rectOf(chip);
      ASSERT_TRUE(box);
      std::string lines;
      for (const auto& r : t->fr.inspect())
        if (r.kind == gui::DrawKind::Text && r.bounds.min.x >= box->min.x - 1 && r.bounds.max.x <= box->max.x + 1 &&
            r.bounds.min.y >= box->min.y - 1 && r.bounds.max.y <= box->max.y + 1)
          lines += (lines.empty() ? "" : " ") + r.text;
      EXPECT_EQ(lines, label) << "the label is broken inside a word";
    }
  }
  uitext::Set("en");
}

// Remote sound on a computer without a sound output (the real player, with
// an SDL audio driver that does not exist): the host is told to stop, and
// the sound row of the dock and the toolbar's sound button say why it is
// off, in every language.
TEST_F(SessionControlsTest, SoundWithoutASoundOutputSaysSo) {
  std::shared_ptr<testkit::SoundHost> sound;
  host.onSession([&](testkit::HostSession& s) { sound = testkit::SoundHost::attach(s, {.samples = 0}); });
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  const char* was = std::getenv("SDL_AUDIODRIVER");
  const std::string before = was ? was : "";
  setenv("SDL_AUDIODRIVER", "vyr-no-such-driver", 1);
  {
    std::lock_guard lk(t->app->mu);
    t->app->snd.open = audioout::defaultOpener();
  }
  u.menuDocks[secScreen] = dockSide;
  t->frame();
  EXPECT_TRUE(hasText(t->fr, "Remote sound off"));
  ASSERT_TRUE(t->click(&u.audioBtn));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return !t->app->snd.audioOn && t->app->snd.noOutput;
  }));
  if (was) setenv("SDL_AUDIODRIVER", before.c_str(), 1); else unsetenv("SDL_AUDIODRIVER");
  ASSERT_TRUE(eventually([&] {
    auto a = seen(hs, "audio");
    return a.size() == 2 && a.back().Value == 0;
  }));
  t->frame();
  EXPECT_TRUE(hasText(t->fr, "No sound output on this computer"));
  EXPECT_FALSE(hasText(t->fr, "Remote sound off"));
  u.isFullscreen = u.wantFullscreen = true;
  t->frames(2);
  EXPECT_TRUE(hasText(t->fr, "Remote sound · no output"));
  for (const auto& lang : uitext::Langs()) {
    if (lang.Code == "en") continue;
    uitext::Set(lang.Code);
    for (std::string_view l : {kNoSoundOutput, audioBtnLabel(false, true)}) EXPECT_NE(uitext::T(l), l) << lang.Code;
  }
  uitext::Set("en");
}
