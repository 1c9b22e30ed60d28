/*
 * Runs the Placer on made-up monitors, a made-up pointer and a store in a temporary directory, and
 * checks where a window is put, which frames are remembered and what is refused. A Desk holds
 * these parts: a test sets monitors and pointer, may write a store file, then calls placer(),
 * which builds the store and the Placer on its first call. The store pointer is null until then,
 * so that call has to come before direct use of the store. The windows are FakeWindow objects,
 * whose flags make operations fail and whose lists tell which moves were made and on which thread.
 */
#include "winplace/placer.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "fake_window.hpp"

namespace winplace {
namespace {

namespace fs = std::filesystem;
using test::FakeWindow;

Rect R(int x, int y, int w, int h) { return Rect::xywh(x, y, w, h); }

// Reports the rectangles a test lists as monitors. Handles count from 1 and the first rectangle is
// the primary, so the order of the list decides which monitor the fallbacks end on.
class ListedMonitors : public capture::MonitorSource {
 public:
  std::vector<capture::MonitorInfo> monitors() override {
    std::vector<capture::MonitorInfo> out;
    for (std::size_t i = 0; i < rects.size(); ++i) out.push_back({capture::Handle(i + 1), rects[i], i == 0});
    return out;
  }
  std::vector<Rect> rects;
};

// A 1080p primary with a 4K monitor left of it at negative coordinates.
const std::vector<Rect> kMixed = {R(0, 0, 1920, 1080), R(-3840, -200, 3840, 2160)};

// Monitors, pointer and store that a test sets up.
struct Desk {
  Desk() {
    // The process id keeps parallel runs apart, and the test name keeps tests apart. Two Desks in
    // one test share the directory, so building the second wipes what the first one wrote.
    dir = fs::temp_directory_path() / ("winplace-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Desk() { fs::remove_all(dir); }

  // Built on first use, so that a test can write the store's file beforehand. Later calls return
  // the same Placer over the same store.
  Placer& placer() {
    if (!p) {
      store = std::make_unique<wingeom::Store>(
          wingeom::Store::Options{.configDir = [d = dir] { return std::optional<fs::path>(d); }});
      // The Placer is given pointers into this Desk and a callback that captures it, so the Desk
      // has to stay in place while the Placer lives. The callback reads the pointer field at the
      // time of the call, not a copy from construction.
      p = std::make_unique<Placer>(Placer::Options{.monitors = &cap,
                                                   .pointer = [this] { return pointer; },
                                                   .store = store.get()});
    }
    return *p;
  }
  void file(const std::string& json) {
    fs::create_directories(dir / "VYR");
    // The stream is a temporary and closes at the end of the statement, so the text is written out
    // before a store is built over the directory.
    std::ofstream(dir / "VYR" / "windows.json") << json;
  }

  fs::path dir;
  // The order of these members matters: cap is built from src and the address of dpi, and p refers
  // to cap and store. Destruction runs in reverse, so p goes before what it points to.
  std::shared_ptr<ListedMonitors> src = std::make_shared<ListedMonitors>();
  hidpi::Awareness dpi{hidpi::linuxApi()};
  capture::Capture cap{src, &dpi};
  // Empty stands for a pointer whose position cannot be read.
  std::optional<Point> pointer;
  std::unique_ptr<wingeom::Store> store;
  std::unique_ptr<Placer> p;
};

TEST(Placer, ScreensLeaveOutMonitorsWithoutArea) {
  Desk d;
  // The second rectangle has no width, and the last is given by two corners with the same x, so it
  // has none either. The other two keep their order.
  d.src->rects = {R(0, 0, 1920, 1080), R(1920, 0, 0, 1080), R(1920, 0, 1280, 1024), Rect{{5, 5}, {5, 900}}};
  EXPECT_EQ(d.placer().screens(), (std::vector<Rect>{R(0, 0, 1920, 1080), R(1920, 0, 1280, 1024)}));
}

// Focused gives an index into the monitors, with 0 as the fallback. Right and bottom edges are
// exclusive: the left monitor spans y from -200 to -200 + 2160 = 1960, so 1959 is on it and 1960
// is not.
TEST(Placer, FocusedIsTheMonitorUnderThePointer) {
  struct Case {
    const char* name;
    std::optional<Point> pointer;
    int want;
  } cases[] = {
      {"on the primary", Point{100, 100}, 0},
      {"on the left monitor", Point{-100, 1900}, 1},
      {"on its top-left corner", Point{-3840, -200}, 1},
      {"the primary's right edge is not on it", Point{1920, 10}, 0},
      {"the left monitor's last column", Point{-1, 1959}, 1},
      {"below the left monitor", Point{-1, 1960}, 0},
      {"off every monitor", Point{5000, 5000}, 0},
      {"unreadable", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Desk d;
    d.src->rects = kMixed;
    d.pointer = c.pointer;
    EXPECT_EQ(d.placer().Focused(), c.want) << c.name;
  }
}

// The size is 80 % of the monitor in pixels divided by the scale. For 1920 x 1080 that is 1536 x
// 864, and at 1.25 it gives 1228.8 x 691.2, rounded to 1229 x 691. A scale that is zero, negative
// or not a number gives no size.
TEST(Placer, FirstSizeIsEightyPercentOfThePointersMonitorInDp) {
  struct Case {
    const char* name;
    std::vector<Rect> monitors;
    std::optional<Point> pointer;
    float scale;
    std::optional<SizeDp> want;
  } cases[] = {
      {"1080p at scale 1", kMixed, Point{10, 10}, 1, SizeDp{1536, 864}},
      {"4K at scale 2", kMixed, Point{-10, 10}, 2, SizeDp{1536, 864}},
      {"1080p at 125 %: rounded to the nearest dp", kMixed, Point{10, 10}, 1.25f, SizeDp{1229, 691}},
      {"4K at 150 %", kMixed, Point{-10, 10}, 1.5f, SizeDp{2048, 1152}},
      {"pointer lost: the primary", kMixed, std::nullopt, 1, SizeDp{1536, 864}},
      {"scale 0", kMixed, Point{10, 10}, 0, std::nullopt},
      {"negative scale", kMixed, Point{10, 10}, -1, std::nullopt},
      {"not a number", kMixed, Point{10, 10}, std::nanf(""), std::nullopt},
      {"no monitors", {}, Point{10, 10}, 1, std::nullopt},
      {"a monitor too small to centre on", {R(0, 0, 1, 1)}, Point{0, 0}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    Desk d;
    d.src->rects = c.monitors;
    d.pointer = c.pointer;
    EXPECT_EQ(d.placer().FirstSize(c.scale), c.want) << c.name;
  }
}

TEST(Placer, RememberStoresTheFrameOfARecordedWindow) {
  Desk d;
  d.src->rects = kMixed;
  auto fw = std::make_shared<FakeWindow>(R(-3000, 100, 1298, 874));
  Window w(fw);
  d.placer().Remember(w, "viewer");
  EXPECT_FALSE(d.store->Get("viewer")) << "a frame alone makes no record";
  d.store->Put("viewer", {.W = 1040, .H = 680, .Mode = "windowed"});
  d.placer().Remember(w, "viewer");
  EXPECT_EQ(d.store->Get("viewer")->Frame(), R(-3000, 100, 1298, 874));
  // Both calls read the frame on the owning thread, including the first, which stored nothing.
  EXPECT_EQ(fw->readOnOwner, (std::vector<bool>{true, true}));

  // A closing window cannot give its frame, and the record made before has to survive that.
  fw->closing = true;
  d.placer().Remember(w, "viewer");
  EXPECT_EQ(d.store->Get("viewer")->Frame(), R(-3000, 100, 1298, 874));
}

// A frame whose title bar lies on no monitor (a window larger than its
// monitor, centred on it by the window manager, or one on a monitor gone
// since) is not remembered: the next start would refuse it and open the
// window maximised, where the place remembered before still holds.
TEST(Placer, RememberKeepsNoFrameWhoseTitleBarIsOffEveryMonitor) {
  struct Case {
    const char* name;
    Rect frame;
    bool kept;
  } cases[] = {
      {"wholly on the primary", R(230, 140, 1040, 680), true},
      {"on the monitor at negative coordinates", R(-3000, 100, 1298, 874), true},
      {"larger than the primary, its title bar on it", R(0, 0, 2600, 1400), true},
      {"larger than the primary, centred on it above the monitor left of it", R(-340, -300, 2600, 1400), false},
      {"left of every monitor", R(-6000, 100, 1040, 680), false},
      {"below every monitor", R(100, 2200, 1040, 680), false},
      {"its title bar split over both monitors", R(-80, 100, 1040, 680), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    d.src->rects = kMixed;
    (void)d.placer();
    // Frame() is made of X, Y, PW and PH. This earlier place is what a refused frame must leave
    // untouched, so a refusal neither clears nor alters the record.
    d.store->Put("viewer", {.W = 1040, .H = 680, .X = 230, .Y = 140, .PW = 1040, .PH = 680, .Mode = "windowed"});
    d.placer().Remember(Window(std::make_shared<FakeWindow>(c.frame)), "viewer");
    EXPECT_EQ(d.store->Get("viewer")->Frame(), c.kept ? c.frame : R(230, 140, 1040, 680));
  }
}

// Restore takes the remembered frame if its grab area is on one monitor, and otherwise centres 80
// % of the pointer's monitor. On the 4K one that is 3072 x 1728, with margins of 384 and 216, so
// the corner is at -3840 + 384 = -3456 and -200 + 216 = 16.
TEST(Placer, RestorePutsTheWindowWhereItCanBeReached) {
  const std::string onLeft =
      R"({"viewer": {"w": 1040, "h": 680, "x": -3000, "y": 100, "pw": 1298, "ph": 874, "mode": "windowed"}})";
  const std::string straddling =
      R"({"viewer": {"w": 1040, "h": 680, "x": -80, "y": 100, "pw": 1298, "ph": 874, "mode": "windowed"}})";
  struct Case {
    const char* name;
    std::string file;
    std::vector<Rect> monitors;
    std::optional<Point> pointer;
    std::optional<Rect> want;
  } cases[] = {
      {"remembered frame still reachable", onLeft, kMixed, Point{10, 10}, R(-3000, 100, 1298, 874)},
      {"its monitor is gone: 80 % of the pointer's monitor", onLeft, {R(0, 0, 1920, 1080)}, Point{10, 10},
       R(192, 108, 1536, 864)},
      {"monitor gone, pointer on the other one", onLeft, {R(0, 0, 1920, 1080), R(1920, 0, 2560, 1440)},
       Point{2000, 10}, R(2176, 144, 2048, 1152)},
      {"grab area split over two monitors", straddling, kMixed, Point{-10, 10}, R(-3456, 16, 3072, 1728)},
      {"nothing remembered", "", kMixed, Point{10, 10}, R(192, 108, 1536, 864)},
      {"a broken file", "{", kMixed, Point{-10, 10}, R(-3456, 16, 3072, 1728)},
      {"no monitors", onLeft, {}, Point{10, 10}, std::nullopt},
      {"remembered on a larger display: fitted to the 800 x 600 screen it opens on",
       R"({"viewer": {"w": 1600, "h": 1000, "x": 0, "y": 0, "pw": 1600, "ph": 1000, "mode": "windowed"}})",
       {R(0, 0, 800, 600)}, Point{10, 10}, R(0, 0, 800, 600)},
  };
  for (const auto& c : cases) {
    Desk d;
    // Written before placer() first builds the store. An empty string leaves the directory without
    // a file, which is the case of nothing remembered.
    if (!c.file.empty()) d.file(c.file);
    d.src->rects = c.monitors;
    d.pointer = c.pointer;
    auto fw = std::make_shared<FakeWindow>(R(0, 0, 640, 480));
    EXPECT_EQ(d.placer().Restore(Window(fw), "viewer"), c.want) << c.name;
    if (c.want) {
      EXPECT_EQ(fw->frame(), c.want) << c.name;
      // One element means one move: the window goes straight to its final frame, on the owning
      // thread.
      EXPECT_EQ(fw->movedOnOwner, std::vector<bool>{true}) << c.name;
    } else {
      EXPECT_TRUE(fw->moves.empty()) << c.name;
    }
  }
}

TEST(Placer, RestoreUsesNoFrameWhenTheFileHadNoUsableRecord) {
  Desk d;
  d.src->rects = kMixed;
  d.pointer = Point{10, 10};
  // The file's record is too small to be Valid: the name is Fresh, so a
  // frame recorded in this run is not used either.
  d.file(R"({"viewer": {"w": 100, "h": 100, "x": -3000, "y": 100, "pw": 1298, "ph": 874}})");
  // Called for its effect: it creates the store that the next line writes to.
  d.placer();
  d.store->Put("viewer", {.W = 1040, .H = 680, .X = -3000, .Y = 100, .PW = 1298, .PH = 874, .Mode = "windowed"});
  auto fw = std::make_shared<FakeWindow>(R(0, 0, 640, 480));
  // The recorded frame would be reachable on the left monitor, so getting the centred one shows
  // that the record was passed over.
  EXPECT_EQ(d.placer().Restore(Window(fw), "viewer"), R(192, 108, 1536, 864));

  // After a reset as well.
  Desk e;
  e.src->rects = kMixed;
  e.pointer = Point{10, 10};
  e.file(R"({"viewer": {"w": 1040, "h": 680, "x": -3000, "y": 100, "pw": 1298, "ph": 874}})");
  e.placer();
  // The file did hold a usable record here, and the reset alone makes Restore fall back to the
  // centred frame.
  e.store->Reset();
  EXPECT_EQ(e.placer().Restore(Window(fw), "viewer"), R(192, 108, 1536, 864));
}

// A window that came back from full screen or a maximised state at a size
// larger than its monitor, or half off it, is moved and sized onto the
// monitor it belongs on; one that lies there whole is left alone.
TEST(Placer, KeepOnScreenFitsTheWindowToItsMonitor) {
  // A side longer than the monitor is cut to it, while one that fits is only shifted. The 900 high
  // window at y 1500 would end at 2400, past the 4K monitor's bottom at 1960, so it moves up to
  // 1960 - 900 = 1060.
  struct Case {
    const char* name;
    Rect frame;
    std::vector<Rect> monitors;
    std::optional<Rect> want;
    bool moved;
  } cases[] = {
      {"centred larger than a 1024 x 768 screen", R(-288, -116, 1600, 1000), {R(0, 0, 1024, 768)},
       R(0, 0, 1024, 768), true},
      {"on the 4K monitor, its bottom off it", R(-3000, 1500, 1200, 900), kMixed, R(-3000, 1060, 1200, 900), true},
      {"wholly on its monitor", R(100, 100, 800, 600), kMixed, R(100, 100, 800, 600), false},
      {"no monitors", R(100, 100, 800, 600), {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Desk d;
    d.src->rects = c.monitors;
    auto fw = std::make_shared<FakeWindow>(c.frame);
    EXPECT_EQ(d.placer().KeepOnScreen(Window(fw)), c.want) << c.name;
    // A window already whole on its monitor still yields its frame, but without a move.
    EXPECT_EQ(fw->moves.size(), c.moved ? 1u : 0u) << c.name;
    if (c.moved) {
      EXPECT_EQ(fw->frame(), c.want) << c.name;
    }
  }
  Desk d;
  d.src->rects = kMixed;
  auto fw = std::make_shared<FakeWindow>(R(-288, -116, 1600, 1000));
  // This frame is whole on neither monitor, so a move is needed, and its refusal has to come back
  // as no result.
  fw->refuseMoves = true;
  EXPECT_FALSE(d.placer().KeepOnScreen(Window(fw)));
  EXPECT_FALSE(d.placer().KeepOnScreen(Window()));
}

// Each flag is cleared before the next is set, so that one cause at a time makes Restore fail.
// With no file and no pointer the target is the centred frame on the primary, so a missing target
// is not the reason.
TEST(Placer, RestoreFailsWhenTheWindowCannotBeMoved) {
  Desk d;
  d.src->rects = kMixed;
  auto fw = std::make_shared<FakeWindow>(R(0, 0, 640, 480));
  fw->refuseMoves = true;
  EXPECT_FALSE(d.placer().Restore(Window(fw), "viewer"));
  fw->refuseMoves = false;
  fw->closing = true;
  EXPECT_FALSE(d.placer().Restore(Window(fw), "viewer"));
  fw->closing = false;
  fw->runInline = true;
  EXPECT_FALSE(d.placer().Restore(Window(fw), "viewer")) << "not from a thread that does not own it";
  EXPECT_FALSE(d.placer().Restore(Window(), "viewer"));
  // A refused move is not listed either, so the list stays empty through all four failures.
  EXPECT_TRUE(fw->moves.empty());
}

}  // namespace
}  // namespace winplace
