#include "theme/store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/file.hpp"
#include "tests/base/temp_home.hpp"

namespace theme {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A desktop setting the test changes at will; counts the reads.
class FakeProbe : public SystemProbe {
 public:
  ProbeResult probe() override {
    ++calls;
    std::lock_guard lk(mu);
    return value;
  }
  void set(ProbeResult r) {
    std::lock_guard lk(mu);
    value = r;
  }
  std::atomic<int> calls{0};
  std::mutex mu;
  ProbeResult value;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("theme-store-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "theme.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<Store> make() {
    Store::Options o;
    o.path = [f = file] { return f.string(); };
    o.probe = probe;
    o.clock = &clock;
    return std::make_unique<Store>(o);
  }
  void write(std::string_view text) { ASSERT_TRUE(base::writeFileAtomic(file, text, 0644)); }
  std::string read() { return *base::readFile(file, 4096); }

  // Waits (in real time, generously) until the poll has completed n ticks.
  static bool awaitTicks(Store& s, uint64_t n) {
    for (int i = 0; i < 5000 && s.pollTicks() < n; ++i) std::this_thread::sleep_for(1ms);
    return s.pollTicks() >= n;
  }
  // Moves virtual time by one poll interval once the poll sleeps, and waits
  // for that tick to finish.
  void tick(Store& s) {
    uint64_t before = s.pollTicks();
    ASSERT_TRUE(clock.awaitSleepers(1));
    clock.advance(10s);
    ASSERT_TRUE(awaitTicks(s, before + 1));
  }

  fs::path dir, file;
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  base::FakeClock clock;
};

TEST_F(StoreTest, LoadReadsTheFileThenTheLegacySettingThenDefaults) {
  struct Case {
    const char* file;  // nullptr: no file
    std::optional<Mode> legacy;
    bool hasLegacy;
    Mode want;
  } cases[] = {
      {R"({"theme":"midnight"})", {}, false, Nightshine},
      {R"({"theme":"light"})", Nightshine, true, Sunshine},
      {R"({"theme":"sunrise"})", {}, false, Sunrise},
      {R"({"theme":"system"})", {}, false, FollowSystem},
      {R"({"Theme":"sunshine","extra":1})", {}, false, Sunshine},  // member names ignore case
      // Capital S is unknown: the legacy setting decides, then the default.
      {R"({"theme":"Sunrise"})", Sunshine, true, Sunshine},
      {R"({"theme":"Sunrise"})", {}, false, Nightshine},
      {R"({"theme":5})", Sunshine, true, Sunshine},
      {R"({"theme":"sun)", Sunshine, true, Sunshine},
      {"", {}, true, Nightshine},  // legacy present but not ok
      {nullptr, Sunshine, true, Sunshine},  // old preferences with the dark flag false
      {nullptr, {}, false, Nightshine},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    fs::remove(file);
    if (c.file) write(c.file);
    auto s = make();
    Legacy legacy;
    if (c.hasLegacy) legacy = [&] { return c.legacy; };
    EXPECT_EQ(s->Load(legacy), c.want);
    EXPECT_EQ(s->Current(), c.want);
    EXPECT_EQ(s->Revision(), 0u);
    // Nothing is written back.
    if (c.file) {
      EXPECT_EQ(read(), c.file);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST_F(StoreTest, SecondLoadKeepsTheFirstResult) {
  write(R"({"theme":"sunrise"})");
  auto s = make();
  EXPECT_EQ(s->Current(), Nightshine);  // nothing loaded yet
  EXPECT_EQ(s->Load(), Sunrise);
  write(R"({"theme":"light"})");
  int legacyCalls = 0;
  EXPECT_EQ(s->Load([&] {
    ++legacyCalls;
    return std::optional<Mode>(Sunshine);
  }),
            Sunrise);
  EXPECT_EQ(legacyCalls, 0);
}

TEST_F(StoreTest, SetWritesTheFileAndRaisesTheRevisionOnlyOnAChange) {
  auto s = make();
  int woken = 0;
  auto cancel = s->Watch([&] { ++woken; });

  // Set before any Load counts as a change.
  s->Set(Sunshine);
  EXPECT_EQ(s->Revision(), 1u);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(read(), R"({"theme":"sunshine"})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The same mode again rewrites the file and wakes nobody.
  fs::remove(file);
  s->Set(Sunshine);
  EXPECT_EQ(s->Revision(), 1u);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(read(), R"({"theme":"sunshine"})");

  for (auto [m, name] : {std::pair{Sunrise, "sunrise"}, {FollowSystem, "system"}, {Nightshine, "nightshine"},
                         {Mode(9), "nightshine"}}) {
    s->Set(m);
    EXPECT_EQ(read(), std::string(R"({"theme":")") + name + R"("})");
  }
  EXPECT_EQ(s->Revision(), 5u);
  EXPECT_EQ(woken, 5);
  // A later Load returns what was set and does not read the file.
  write(R"({"theme":"light"})");
  EXPECT_EQ(s->Load(), Mode(9));

  // The file round-trips through a fresh store.
  s->Set(Sunrise);
  EXPECT_EQ(make()->Load(), Sunrise);
  cancel();
}

TEST_F(StoreTest, SetAfterLoadOfTheSameModeWakesNobody) {
  write(R"({"theme":"dark"})");
  auto s = make();
  ASSERT_EQ(s->Load(), Nightshine);
  s->Set(Nightshine);
  EXPECT_EQ(s->Revision(), 0u);
  // The file now holds the canonical name.
  EXPECT_EQ(read(), R"({"theme":"nightshine"})");
}

TEST_F(StoreTest, AFailedWriteKeepsTheModeForThisRun) {
  Store::Options o;
  o.path = [d = dir] { return (d / "missing-folder" / "theme.json").string(); };
  o.probe = probe;
  o.clock = &clock;
  Store s(o);
  s.Set(Sunrise);
  EXPECT_EQ(s.Current(), Sunrise);
  EXPECT_EQ(s.Revision(), 1u);
}

TEST_F(StoreTest, WatchersCanBeCancelledAndMayChangeTheListWhileCalled) {
  auto s = make();
  // No callback: a cancel that can be called any number of times.
  Cancel none = s->Watch(nullptr);
  none();
  none();

  int a = 0, b = 0, late = 0;
  Cancel cancelB;
  Cancel cancelLate;
  Cancel cancelA = s->Watch([&] {
    ++a;
    if (cancelB) cancelB();  // unregisters another watcher from inside a call
    if (!cancelLate) cancelLate = s->Watch([&] { ++late; });
  });
  cancelB = s->Watch([&] { ++b; });
  s->Set(Sunrise);
  // b may or may not have been called in that round (no fixed order), but
  // never again afterwards.
  int bAfterFirst = b;
  s->Set(Sunshine);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, bAfterFirst);
  EXPECT_EQ(late, 1);
  cancelA();
  cancelA();
  s->Set(Nightshine);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(late, 2);
  cancelLate();
}

TEST_F(StoreTest, FollowSystemFollowsTheDesktopSetting) {
  auto s = make();
  s->Set(FollowSystem);
  uint64_t rev = s->Revision();
  int woken = 0;
  auto cancel = s->Watch([&] { ++woken; });

  // Unreadable setting: dark (whatever the failed probe said of dark).
  // The first resolution reads it at once.
  probe->set({false, false});
  EXPECT_EQ(s->Resolve(FollowSystem), Nightshine);
  EXPECT_EQ(probe->calls.load(), 1);
  EXPECT_EQ(s->Resolve(FollowSystem), Nightshine);
  EXPECT_EQ(probe->calls.load(), 1);  // later calls use the last result

  // The desktop is read and prefers light: the next tick raises the
  // revision.
  probe->set({false, true});
  tick(*s);
  EXPECT_EQ(s->Revision(), rev + 1);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(s->Resolve(FollowSystem), Sunshine);

  // Nothing changed: no raise.
  tick(*s);
  EXPECT_EQ(s->Revision(), rev + 1);

  // It turns dark.
  probe->set({true, true});
  tick(*s);
  EXPECT_EQ(s->Revision(), rev + 2);
  EXPECT_EQ(s->Resolve(FollowSystem), Nightshine);

  // Light again, then only ok changes (the setting becomes unreadable):
  // that raises too, and the mode turns dark.
  probe->set({false, true});
  tick(*s);
  EXPECT_EQ(s->Resolve(FollowSystem), Sunshine);
  probe->set({false, false});
  tick(*s);
  EXPECT_EQ(s->Revision(), rev + 4);
  EXPECT_EQ(s->Resolve(FollowSystem), Nightshine);

  // Another mode chosen: the poll ticks but reads nothing.
  s->Set(Sunshine);
  uint64_t revSunshine = s->Revision();
  int calls = probe->calls.load();
  probe->set({true, true});
  tick(*s);
  tick(*s);
  EXPECT_EQ(probe->calls.load(), calls);
  EXPECT_EQ(s->Revision(), revSunshine);

  // Chosen again: probing resumes at the next tick.
  s->Set(FollowSystem);
  uint64_t revBack = s->Revision();
  tick(*s);
  EXPECT_EQ(probe->calls.load(), calls + 1);
  EXPECT_EQ(s->Revision(), revBack + 1);
  EXPECT_EQ(s->Resolve(FollowSystem), Nightshine);
  cancel();
}

TEST_F(StoreTest, ConcurrentFirstResolutionsShareOneProbe) {
  auto s = make();
  probe->set({true, true});
  std::vector<std::thread> ts;
  std::atomic<int> dark{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (s->Resolve(FollowSystem) == Nightshine) ++dark;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(dark.load(), 8);
  EXPECT_EQ(probe->calls.load(), 1);
}

TEST_F(StoreTest, SetAndCurrentFromManyThreads) {
  auto s = make();
  std::atomic<int> woken{0};
  auto cancel = s->Watch([&] { ++woken; });
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        s->Set(Mode((i + k) % 3));
        (void)s->Current();
        (void)s->Revision();
        auto c = s->Watch([] {});
        c();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(uint64_t(woken.load()), s->Revision());
  // The file holds one whole record of one of the modes written (the
  // writes race each other outside the lock; none is torn).
  std::string text = read();
  Mode m;
  ASSERT_GT(text.size(), 12u);
  EXPECT_TRUE(Parse(std::string_view(text).substr(10, text.size() - 12), m)) << text;
  cancel();
}

TEST(StoreFolder, TheFileLivesWithTheSettingsAndTheOldOneIsTakenOver) {
  // Earlier versions kept the file in the cache folder, which cleaning tools
  // empty; the choice made there still counts, and is kept with the settings.
  testhome::TempHome h;
  fs::create_directories(h.cache() / "VYR");
  ASSERT_TRUE(base::writeFileAtomic(h.cache() / "VYR/theme.json", R"({"theme":"sunrise"})", 0644));
  Store::Options o;
  o.probe = std::make_shared<FakeProbe>();
  Store s(o);
  EXPECT_EQ(s.Load(), Sunrise);
  EXPECT_FALSE(fs::exists(h.cache() / "VYR/theme.json"));
  s.Set(Sunshine);
  auto text = base::readFile(h.config() / "VYR/theme.json", 4096);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"theme":"sunshine"})");
  EXPECT_FALSE(fs::exists(h.cache() / "VYR/theme.json"));
}

}  // namespace
}  // namespace theme
