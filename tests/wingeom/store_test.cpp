/*
 * Drives the store of window geometry against real files in a temporary folder. Records enter
 * memory through Put and PutFrame, reach windows.json on Flush, and are read back by a second
 * Store on the same folder, which stands for the next run of the program. Around that path the
 * tests cover forgetting and resetting, files that cannot be read, two stores sharing one file,
 * failed writes and use from several threads. A frame needs a record to attach to, so Put comes
 * before PutFrame. The last test uses the process-wide store, which has to be configured before
 * its first use.
 */
#include "base/json.hpp"
#include "wingeom/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/file.hpp"

namespace wingeom {

// Lets GoogleTest show a failed comparison as JSON. It is found by argument-dependent lookup, so
// it has to stay in the namespace of Geometry and outside the unnamed one below.
void PrintTo(const Geometry& g, std::ostream* os) {
  *os << *base::encodeJson(g);
}

namespace {

namespace fs = std::filesystem;

Rect R(int x, int y, int w, int h) { return Rect::xywh(x, y, w, h); }

const std::vector<Rect> kOne = {R(0, 0, 1920, 1080)};
const std::vector<Rect> kSideBySide = {R(0, 0, 1920, 1080), R(1920, 0, 1920, 1080)};

// What Put with 1040 x 680 followed by PutFrame with (312, 140, 1298, 874) must produce; kExample
// is the same record as file text.
const Geometry kViewer{.W = 1040, .H = 680, .X = 312, .Y = 140, .PW = 1298, .PH = 874, .Mode = "windowed"};

// Compared byte for byte, so it fixes the indent of two spaces, the order of the keys and the
// absence of a newline at the end.
const char* kExample = R"({
  "viewer": {
    "w": 1040,
    "h": 680,
    "x": 312,
    "y": 140,
    "pw": 1298,
    "ph": 874,
    "mode": "windowed"
  }
})";

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits, and a path that cannot be examined gives 0, which matches no expected mode.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Gives each test a config folder of its own, so what one test writes cannot be loaded by another.
class StoreTest : public ::testing::Test {
 protected:
  // The process id and test name keep test processes running at the same time apart. Removing the
  // folder first clears what an aborted run with the same id may have left.
  void SetUp() override {
    cfg = fs::temp_directory_path() / ("wingeom-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(cfg);
    fs::create_directories(cfg);
  }
  void TearDown() override { fs::remove_all(cfg); }

  // The folder is handed over as a callback that holds its own copy of the path, so the Store does
  // not depend on the fixture object.
  Store::Options opts() {
    return {.configDir = [d = cfg] { return std::optional<fs::path>(d); }};
  }
  fs::path file() const { return cfg / "VYR" / "windows.json"; }
  // A read error comes back as text in angle brackets. Comparisons then fail with a readable
  // reason, and two reads of a missing file compare equal, which PutRules relies on.
  std::string contents() const {
    auto t = base::readFile(file(), 1 << 20);
    return t ? *t : std::string("<" + t.error().message() + ">");
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before a Store looks at it.
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }

  fs::path cfg;
};

TEST_F(StoreTest, RoundTripThroughTheFile) {
  {
    Store s(opts());
    EXPECT_FALSE(s.Get("viewer"));
    EXPECT_TRUE(s.Fresh("viewer"));
    s.Put("viewer", {.W = 1040, .H = 680, .Mode = "windowed"});
    s.PutFrame("viewer", R(312, 140, 1298, 874));
    EXPECT_EQ(s.Get("viewer"), kViewer);
    EXPECT_FALSE(fs::exists(file())) << "nothing is written before Flush";
    s.Flush();
  }
  EXPECT_EQ(contents(), kExample);
  EXPECT_EQ(modeOf(file()), 0644u);
  EXPECT_EQ(modeOf(file().parent_path()), 0755u);
  // No temporary file is left beside it.
  int entries = 0;
  // Counts regular files, so a leftover temporary would make this 2.
  for (auto& e : fs::directory_iterator(file().parent_path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);

  Store next(opts());
  EXPECT_EQ(next.Get("viewer"), kViewer);
  EXPECT_FALSE(next.Fresh("viewer"));
  EXPECT_TRUE(next.Fresh("other"));
}

// X is 0 and Mode is empty, so neither key is written, while y = -1080 is. Reading must turn an
// absent key back into 0 for the record to survive the trip.
TEST_F(StoreTest, ZeroCoordinatesAreLeftOutAndNegativeOnesKept) {
  {
    Store s(opts());
    s.Put("viewer", {.W = 800, .H = 600});
    s.PutFrame("viewer", R(0, -1080, 900, 700));
    s.Flush();
  }
  EXPECT_EQ(contents(), "{\n  \"viewer\": {\n    \"w\": 800,\n    \"h\": 600,\n    \"y\": -1080,\n"
                        "    \"pw\": 900,\n    \"ph\": 700\n  }\n}");
  Store next(opts());
  EXPECT_EQ(next.Get("viewer"), (Geometry{.W = 800, .H = 600, .X = 0, .Y = -1080, .PW = 900, .PH = 700}));
}

// Each row records an optional first geometry, puts a second one and checks both the record in
// memory and whether the file was rewritten. Only a windowed or empty mode may change the size: a
// maximized 1920 x 1040 put over 1040 x 680 changes the mode and leaves the size alone, so the
// window can later return to it.
TEST_F(StoreTest, PutRules) {
  const Geometry windowedNoFrame{.W = 1040, .H = 680, .Mode = "windowed"};
  struct Case {
    const char* name;
    std::optional<Geometry> before;  // recorded first
    Geometry put;
    std::optional<Geometry> after;
    bool changes;
  } cases[] = {
      {"maximized with no record stores nothing", std::nullopt, {.W = 1920, .H = 1040, .Mode = "maximized"},
       std::nullopt, false},
      {"fullscreen with no record stores nothing", std::nullopt, {.W = 1920, .H = 1080, .Mode = "fullscreen"},
       std::nullopt, false},
      {"maximized keeps the windowed size and frame", kViewer, {.W = 1920, .H = 1040, .Mode = "maximized"},
       Geometry{.W = 1040, .H = 680, .X = 312, .Y = 140, .PW = 1298, .PH = 874, .Mode = "maximized"}, true},
      {"fullscreen keeps the windowed size", windowedNoFrame, {.W = 1920, .H = 1080, .Mode = "fullscreen"},
       Geometry{.W = 1040, .H = 680, .Mode = "fullscreen"}, true},
      {"too narrow is ignored", std::nullopt, {.W = 300, .H = 600, .Mode = "windowed"}, std::nullopt, false},
      {"too narrow does not replace a record", kViewer, {.W = 300, .H = 600, .Mode = "windowed"}, kViewer, false},
      {"an unknown mode is stored as windowed", std::nullopt, {.W = 1040, .H = 680, .Mode = "minimized"},
       windowedNoFrame, true},
      {"an empty mode stays empty", std::nullopt, {.W = 1040, .H = 680}, Geometry{.W = 1040, .H = 680}, true},
      {"a size with no frame keeps the recorded frame", kViewer, {.W = 1200, .H = 800, .Mode = "windowed"},
       Geometry{.W = 1200, .H = 800, .X = 312, .Y = 140, .PW = 1298, .PH = 874, .Mode = "windowed"}, true},
      {"a size with a frame replaces it", kViewer,
       {.W = 1200, .H = 800, .X = -5, .Y = 7, .PW = 1400, .PH = 900, .Mode = "windowed"},
       Geometry{.W = 1200, .H = 800, .X = -5, .Y = 7, .PW = 1400, .PH = 900, .Mode = "windowed"}, true},
      {"the same record again changes nothing", kViewer, {.W = 1040, .H = 680, .Mode = "windowed"}, kViewer,
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(cfg / "VYR");
    Store s(opts());
    if (c.before) {
      s.Put("viewer", *c.before);
      // Clears the pending change of the first Put, so the later Flush writes only if the second
      // Put changed something.
      s.Flush();
    }
    // With no earlier record there is no file yet, and this holds the read error's text; a row
    // that stores nothing must get the same text again.
    std::string onDisk = contents();
    s.Put("viewer", c.put);
    EXPECT_EQ(s.Get("viewer"), c.after) << c.name;
    s.Flush();
    if (c.changes)
      EXPECT_NE(contents(), onDisk) << c.name;
    else
      EXPECT_EQ(contents(), onDisk) << c.name << ": nothing changed, so nothing was written";
  }
}

TEST_F(StoreTest, PutFrameOnlyForARecordAndOnlyANonEmptyRectangle) {
  Store s(opts());
  s.PutFrame("viewer", R(10, 10, 800, 600));
  EXPECT_FALSE(s.Get("viewer")) << "a frame alone makes no record";
  s.Flush();
  EXPECT_FALSE(fs::exists(file()));

  s.Put("viewer", {.W = 1040, .H = 680, .Mode = "windowed"});
  // Neither a zero width nor a negative height is taken, so PW stays at the 0 it had after Put.
  s.PutFrame("viewer", R(10, 10, 0, 600));
  s.PutFrame("viewer", R(10, 10, 800, -1));
  EXPECT_EQ(s.Get("viewer")->PW, 0);
  s.PutFrame("viewer", R(-1920, 10, 800, 600));
  EXPECT_EQ(s.Get("viewer")->Frame(), R(-1920, 10, 800, 600));
  s.Flush();
  s.PutFrame("viewer", R(-1920, 10, 800, 600));
  // Deleting the file makes a needless write visible: if the repeated frame counted as a change,
  // the next Flush would create the file again.
  fs::remove(file());
  s.Flush();
  EXPECT_FALSE(fs::exists(file())) << "the same frame again is no change";
}

// Get answers from the records as they are now, Fresh from what the file held when it was loaded.
// So after the two Puts, Get finds "missing" while Fresh still reports it as new. The 100 x 100
// record is too small to be valid and counts as absent for both.
TEST_F(StoreTest, FreshFollowsTheFileAsLoaded) {
  write(R"({"viewer": {"w": 1040, "h": 680}, "small": {"w": 100, "h": 100}})");
  Store s(opts());
  EXPECT_FALSE(s.Fresh("viewer"));
  EXPECT_TRUE(s.Fresh("small")) << "not Valid in the file";
  EXPECT_TRUE(s.Fresh("missing"));
  EXPECT_FALSE(s.Get("small")) << "an invalid record is not returned";
  s.Put("missing", {.W = 1040, .H = 680});
  s.Put("small", {.W = 1040, .H = 680});
  EXPECT_TRUE(s.Get("missing"));
  EXPECT_TRUE(s.Fresh("missing")) << "records stored in this run do not change the answer";
  EXPECT_TRUE(s.Fresh("small"));
}

// Flush has to merge: it takes the file as it is on disk at that moment and replaces just the
// names this instance has changed. Both stores are filled before either writes, so b's write must
// pick up "second", which a has only just added.
TEST_F(StoreTest, TwoInstancesKeepEachOthersNamesAndTheLastWriterWins) {
  write(R"({"third": {"w": 700, "h": 500, "mode": "maximized"}, "notes": [1, 2, {"a": null}]})");
  Store a(opts()), b(opts());
  a.Put("viewer", {.W = 1000, .H = 700, .Mode = "windowed"});
  a.Put("second", {.W = 900, .H = 600, .Mode = "windowed"});
  b.Put("viewer", {.W = 1100, .H = 750, .Mode = "windowed"});
  b.Put("other", {.W = 800, .H = 500, .Mode = "windowed"});
  a.Flush();
  b.Flush();

  Store c(opts());
  EXPECT_EQ(c.Get("viewer")->W, 1100) << "the last writer wins for a name both changed";
  EXPECT_EQ(c.Get("second")->W, 900) << "a's own name survives b's write";
  EXPECT_EQ(c.Get("other")->W, 800);
  EXPECT_EQ(c.Get("third")->Mode, "maximized");
  auto doc = base::parseJson(contents());
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["notes"], base::Json::parse(R"([1, 2, {"a": null}])")) << "a member we cannot read stays";

  // The changed names stay changed: a's next write carries "viewer" again.
  a.Put("second", {.W = 901, .H = 600, .Mode = "windowed"});
  a.Flush();
  Store d(opts());
  // a's older width of 1000 replaces b's 1100, because a still counts "viewer" among its changed
  // names although only "second" was put again.
  EXPECT_EQ(d.Get("viewer")->W, 1000);
  EXPECT_EQ(d.Get("other")->W, 800);
  // Members are in key order.
  std::string t = contents();
  EXPECT_LT(t.find("\"notes\""), t.find("\"other\""));
  EXPECT_LT(t.find("\"other\""), t.find("\"second\""));
  EXPECT_LT(t.find("\"third\""), t.find("\"viewer\""));
}

// The first Store plays an earlier run and leaves a usable frame behind. After Reset lookups find
// nothing for the life of this instance, yet Put still queues records for the file.
TEST_F(StoreTest, ResetForgetsForTheRestOfTheRun) {
  {
    Store s(opts());
    s.Put("viewer", kViewer);
    s.Flush();
  }
  ASSERT_TRUE(fs::exists(file()));
  Store s(opts());
  EXPECT_FALSE(s.resetRequested());
  EXPECT_FALSE(s.OpenMaximized("viewer", kOne));
  s.Reset();
  EXPECT_TRUE(s.resetRequested());
  EXPECT_FALSE(fs::exists(file())) << "the file is deleted";
  EXPECT_FALSE(s.Get("viewer"));
  EXPECT_TRUE(s.Fresh("viewer"));
  // An empty store would answer true here, as it does for a broken file; the reset flag has to be
  // looked at first.
  EXPECT_FALSE(s.OpenMaximized("viewer", kOne)) << "a reset opens full screen, not maximised";

  s.Put("viewer", kViewer);
  EXPECT_FALSE(s.Get("viewer")) << "nothing is found after a reset, even what this run stored";
  EXPECT_TRUE(s.Fresh("viewer"));
  EXPECT_FALSE(s.OpenMaximized("viewer", kOne));
  // What this run stores is still written for the next run.
  s.Flush();
  Store next(opts());
  EXPECT_EQ(next.Get("viewer"), kViewer);
}

// Forget removes the file, the loaded records and the changes not yet written. Unlike the lookups,
// a later Flush does look at the file on disk again, which is why "viewer", written behind the
// store's back, is still there at the end beside "third".
TEST_F(StoreTest, ForgetDropsEverythingAndAMissingFileIsNoError) {
  write(R"({"viewer": {"w": 1040, "h": 680}})");
  Store s(opts());
  EXPECT_FALSE(s.Fresh("viewer"));
  s.Put("second", {.W = 900, .H = 600});
  s.Forget();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(s.Get("viewer"));
  EXPECT_TRUE(s.Fresh("viewer"));
  s.Flush();
  EXPECT_FALSE(fs::exists(file())) << "the pending change was dropped as well";
  s.Forget();  // no file: fine

  // After Forget the store is loaded and empty; it does not read the file
  // again.
  write(R"({"viewer": {"w": 1040, "h": 680}})");
  EXPECT_FALSE(s.Get("viewer"));
  s.Put("third", {.W = 700, .H = 500});
  s.Flush();
  Store next(opts());
  EXPECT_TRUE(next.Get("viewer")) << "the file's other members stay";
  EXPECT_TRUE(next.Get("third"));
  EXPECT_FALSE(next.Get("second"));
}

// The bytes are moved to a name ending in .broken before the new file takes their place, so a
// user's damaged file can still be recovered. Valid JSON that is not an object, such as 42, is
// treated the same way as text that does not parse.
TEST_F(StoreTest, ABrokenFileGivesNoRecordsAndIsKeptAsideBeforeTheNextWrite) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"viewer\": {\"w\": 10"},
      {"an array", R"([{"w": 1040, "h": 680}])"},
      {"a bare number", "42"},
      {"not UTF-8", "{\"vi\xff\": {\"w\": 1040, \"h\": 680}}"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    // Also removes the .broken file of the previous row, which would otherwise satisfy the check
    // for this one.
    fs::remove_all(cfg / "VYR");
    write(c.text);
    Store s(opts());
    EXPECT_FALSE(s.Get("viewer")) << c.name;
    EXPECT_TRUE(s.Fresh("viewer")) << c.name;
    EXPECT_TRUE(s.OpenMaximized("viewer", kOne)) << c.name;
    s.Put("viewer", kViewer);
    s.Flush();
    EXPECT_EQ(contents(), kExample) << c.name;
    auto aside = base::readFile(file().string() + ".broken", 1 << 20);
    ASSERT_TRUE(aside) << c.name;
    EXPECT_EQ(*aside, c.text) << c.name;
  }
}

// Members are decoded one at a time. A string for w, a record that is a string and 1e10, which
// does not fit an int, each spoil only their own entry.
TEST_F(StoreTest, AnUnreadableRecordDoesNotCostTheOthers) {
  write(R"({"viewer": {"w": 1040, "h": 680, "x": 312, "y": 140, "pw": 1298, "ph": 874, "mode": "windowed"},
            "second": {"w": "wide", "h": 600}, "third": "no record", "huge": {"w": 1e10, "h": 600}})");
  Store s(opts());
  EXPECT_EQ(s.Get("viewer"), kViewer);
  EXPECT_FALSE(s.Get("second"));
  EXPECT_TRUE(s.Fresh("second"));
}

TEST_F(StoreTest, ATooLargeFileIsNotReadAndIsKeptAside) {
  // The padding alone is 2 << 20 = 2097152 bytes. The JSON is valid, so it is the size that makes
  // the store refuse it.
  std::string big = R"({"viewer": {"w": 1040, "h": 680}, "pad": ")" + std::string(2 << 20, 'x') + "\"}";
  write(big);
  Store s(opts());
  EXPECT_FALSE(s.Get("viewer"));
  s.Put("viewer", kViewer);
  s.Flush();
  EXPECT_EQ(contents(), kExample);
  // Compares sizes because the copy is larger than the 1 MiB limit the other tests read with.
  EXPECT_EQ(fs::file_size(file().string() + ".broken"), big.size());
}

// The target holds a valid "viewer" record, so an empty Get shows the link was not followed for
// reading. The unchanged target and the link still in place show the same for writing.
TEST_F(StoreTest, ALinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
  fs::path target = cfg / "elsewhere.json";
  std::ofstream(target) << R"({"viewer": {"w": 1040, "h": 680}})";
  fs::create_directories(file().parent_path());
  fs::create_symlink(target, file());
  Store s(opts());
  EXPECT_FALSE(s.Get("viewer"));
  s.Put("viewer", kViewer);
  s.Flush();
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(*base::readFile(target, 1024), R"({"viewer": {"w": 1040, "h": 680}})");
}

// The folder makes the first Flush fail. Once it is removed a write would succeed, so the missing
// file after the second Flush shows that a failure also clears the pending state. The new size is
// put without a frame, and the width of 1298 read back comes from the record still held in memory.
TEST_F(StoreTest, AFailedWriteIsNotRetriedUntilTheNextChange) {
  fs::create_directories(file());  // a folder where the file should be
  Store s(opts());
  s.Put("viewer", kViewer);
  s.Flush();
  EXPECT_TRUE(fs::is_directory(file()));
  fs::remove(file());
  s.Flush();
  EXPECT_FALSE(fs::exists(file())) << "the dirty flag stayed cleared";
  s.Put("viewer", {.W = 1100, .H = 700});
  s.Flush();
  // The changed names were kept, so the record goes out whole.
  Store next(opts());
  EXPECT_EQ(next.Get("viewer")->W, 1100);
  EXPECT_EQ(next.Get("viewer")->PW, 1298);
}

// Maximising is for a window with no record, or one whose recorded frame is no longer usable. A
// record without a frame, or a desktop reporting no screens, gives false. The straddling frame
// starts at 1850, so its grab area crosses the border at 1920.
TEST_F(StoreTest, OpenMaximizedWhenNothingUsableIsRemembered) {
  struct Case {
    const char* name;
    std::optional<Geometry> stored;
    std::vector<Rect> screens;
    bool want;
  } cases[] = {
      {"nothing remembered", std::nullopt, kOne, true},
      {"nothing remembered, no screens", std::nullopt, {}, true},
      {"usable frame", kViewer, kOne, false},
      {"no screens", kViewer, {}, false},
      {"no frame recorded", Geometry{.W = 1040, .H = 680}, kOne, false},
      {"frame on a monitor that is gone", Geometry{.W = 1040, .H = 680, .X = 2100, .Y = 100, .PW = 1298, .PH = 874},
       kOne, true},
      {"frame on the second monitor", Geometry{.W = 1040, .H = 680, .X = 2100, .Y = 100, .PW = 1298, .PH = 874},
       kSideBySide, false},
      {"frame straddling two monitors", Geometry{.W = 1040, .H = 680, .X = 1850, .Y = 100, .PW = 1298, .PH = 874},
       kSideBySide, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(cfg / "VYR");
    // Writes the file directly, so the record is loaded as in a new run and does not pass through
    // the rules of Put.
    if (c.stored) write(*base::JsonWriter().put("viewer", *c.stored).dump());
    Store s(opts());
    EXPECT_EQ(s.OpenMaximized("viewer", c.screens), c.want) << c.name;
  }
}

TEST_F(StoreTest, TheDefaultFolderIsTheUsersConfigFolderElseTheWorkingFolder) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copies the values, since the pointers from getenv may no longer be valid once setenv or
  // unsetenv has run. The pointers serve afterwards only to tell whether a variable was set.
  std::string keepXdg = oldXdg ? oldXdg : "", keepHome = oldHome ? oldHome : "";
  fs::path oldCwd = fs::current_path();

  ::setenv("XDG_CONFIG_HOME", (cfg / "xdg").c_str(), 1);
  {
    Store s;
    EXPECT_EQ(s.path(), cfg / "xdg" / "VYR" / "windows.json");
    EXPECT_EQ(modeOf(cfg / "xdg" / "VYR"), 0755u) << "made when the path is worked out";
  }
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (cfg / "home").c_str(), 1);
  EXPECT_EQ(Store().path(), cfg / "home" / ".config" / "VYR" / "windows.json");
  ::unsetenv("HOME");
  fs::create_directories(cfg / "work");
  fs::current_path(cfg / "work");
  {
    Store s;
    // With neither variable set the path is relative, so it depends on the working folder at the
    // time of use.
    EXPECT_EQ(s.path(), fs::path("VYR") / "windows.json");
    s.Put("viewer", kViewer);
    s.Flush();
    EXPECT_TRUE(fs::exists(cfg / "work" / "VYR" / "windows.json"));
  }
  // Leaves the folder before TearDown deletes it. The checks above are EXPECTs, so a failed one
  // does not skip putting the folder and the environment back.
  fs::current_path(oldCwd);
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
  if (oldHome) ::setenv("HOME", keepHome.c_str(), 1);
}

// Each thread writes a name of its own, so the final records do not depend on scheduling although
// the calls and flushes overlap.
TEST_F(StoreTest, ConcurrentUseFromSeveralWindows) {
  Store s(opts());
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t)
    ts.emplace_back([&, t] {
      std::string name = "w" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        // The last round is i = 199, where 199 % 3 = 1 gives "windowed", so the width ends at 400
        // + 199 = 599 and is not held back by the rule for maximized windows.
        s.Put(name, {.W = 400 + i, .H = 300 + i, .Mode = i % 3 ? "windowed" : "maximized"});
        s.PutFrame(name, R(i, t * 10, 500 + i, 400));
        (void)s.Get(name);
        (void)s.Fresh("viewer");
        (void)s.OpenMaximized(name, kSideBySide);
        if (i % 50 == 0) s.Flush();
      }
    });
  for (auto& t : ts) t.join();
  // The threads last flush at i = 150; this writes the rounds after that.
  s.Flush();
  Store next(opts());
  for (int t = 0; t < 6; ++t) {
    auto g = next.Get("w" + std::to_string(t));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->W, 599);
    EXPECT_EQ(g->Frame(), R(199, t * 10, 699, 400));
  }
}

// The store lives as long as the process, so the callback holds its own copy of the path. Reset
// comes last because lookups find nothing from then on.
TEST(GlobalStore, TheProcessWideFunctionsUseTheConfiguredStore) {
  fs::path cfg = fs::temp_directory_path() / ("wingeom-global-" + std::to_string(::getpid()));
  fs::remove_all(cfg);
  ASSERT_TRUE(configureGlobal({.configDir = [cfg] { return std::optional<fs::path>(cfg); }}));
  EXPECT_FALSE(configureGlobal({})) << "the store exists already";
  EXPECT_TRUE(Fresh("viewer"));
  Put("viewer", {.W = 1040, .H = 680, .Mode = "windowed"});
  PutFrame("viewer", R(312, 140, 1298, 874));
  EXPECT_EQ(Get("viewer"), kViewer);
  EXPECT_FALSE(OpenMaximized("viewer", kOne));
  Flush();
  EXPECT_EQ(*base::readFile(cfg / "VYR" / "windows.json", 4096), kExample);
  Forget();
  EXPECT_FALSE(fs::exists(cfg / "VYR" / "windows.json"));
  Reset();
  EXPECT_TRUE(resetRequested());
  fs::remove_all(cfg);
}

}  // namespace
}  // namespace wingeom
