#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appdir/appdir.hpp"
#include "tests/base/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Runs with the working folder moved into the test's home.
class CwdScope {
 public:
  explicit CwdScope(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~CwdScope() { fs::current_path(old_); }

 private:
  fs::path old_;
};

bool emptyDir(const fs::path& p) { return fs::is_directory(p) && fs::directory_iterator(p) == fs::directory_iterator(); }

}  // namespace

TEST(AppDir, CandidatesInOrder) {
  testhome::TempHome h;
  fs::create_directory(h.root() / "work");
  CwdScope cwd(h.root() / "work");
  // Settings: the configuration folder; the log: the state folder first.
  const std::vector<std::string> settings{(h.config() / "VYR").string(), (h.root() / "work/VYR").string(),
                                          (h.tmp() / "VYR").string()};
  EXPECT_EQ(appdir::candidates(), settings);
  std::vector<std::string> state{(h.state() / "VYR").string()};
  state.insert(state.end(), settings.begin(), settings.end());
  EXPECT_EQ(appdir::stateCandidates(), state);
  // Without XDG_STATE_HOME the state folder is ~/.local/state.
  h.set("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(appdir::stateCandidates().front(), (h.home() / ".local/state/VYR").string());
  // Without HOME, XDG variables or TMPDIR only the working folder is left.
  h.set("HOME", std::nullopt);
  h.set("XDG_CACHE_HOME", std::nullopt);
  h.set("XDG_CONFIG_HOME", std::nullopt);
  h.set("TMPDIR", std::nullopt);
  EXPECT_EQ(appdir::candidates(), (std::vector<std::string>{(h.root() / "work/VYR").string()}));
  EXPECT_EQ(appdir::stateCandidates(), (std::vector<std::string>{(h.root() / "work/VYR").string()}));
}

TEST(AppDir, TakesTheFirstCandidateThatCanBeCreatedAndWritten) {
  testhome::TempHome h;
  fs::create_directory(h.root() / "work");
  CwdScope cwd(h.root() / "work");
  const mode_t oldMask = ::umask(077);

  // 1. The configuration folder (the state folder for the log), created
  // with its parents and mode 0755.
  h.set("XDG_CONFIG_HOME", h.root() / "new/config");
  h.set("XDG_STATE_HOME", h.root() / "new/state");
  EXPECT_EQ(appdir::Dir(), (h.root() / "new/config/VYR").string());
  EXPECT_EQ(appdir::StateDir(), (h.root() / "new/state/VYR").string());
  for (const char* d : {"new/config/VYR", "new/state/VYR"}) {
    struct stat st {};
    ASSERT_EQ(::stat((h.root() / d).c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    EXPECT_TRUE(emptyDir(h.root() / d)) << "the write test leaves nothing behind";
  }
  EXPECT_EQ(appdir::Path("theme.json"), (h.root() / "new/config/VYR/theme.json").string());
  EXPECT_EQ(appdir::StatePath("quiet.log"), (h.root() / "new/state/VYR/quiet.log").string());
  EXPECT_FALSE(fs::exists(h.cache() / "VYR")) << "nothing goes to the cache folder any more";

  // 2. A file where the state folder should be: the log joins the settings.
  fs::remove_all(h.root() / "new/state");
  spit(h.root() / "new/state", "not a folder");
  EXPECT_EQ(appdir::StateDir(), (h.root() / "new/config/VYR").string());

  // 3. Then the working folder, 4. then $TMPDIR.
  fs::remove_all(h.root() / "new/config");
  spit(h.root() / "new/config", "not a folder");
  EXPECT_EQ(appdir::Dir(), (h.root() / "work/VYR").string());
  EXPECT_EQ(appdir::StateDir(), (h.root() / "work/VYR").string());
  fs::remove_all(h.root() / "work/VYR");
  spit(h.root() / "work/VYR", "not a folder");
  EXPECT_EQ(appdir::Dir(), (h.tmp() / "VYR").string());

  // 5. Nothing usable: the program's own folder, untested.
  fs::remove_all(h.tmp() / "VYR");
  spit(h.tmp() / "VYR", "not a folder");
  EXPECT_EQ(appdir::Dir(), appdir::lastResort());
  EXPECT_EQ(appdir::StateDir(), appdir::lastResort());
  EXPECT_EQ(appdir::lastResort(), fs::read_symlink("/proc/self/exe").parent_path().string());
  ::umask(oldMask);
}

TEST(AppDir, FilesLeftInTheCacheFolderAreTakenOverOnce) {
  testhome::TempHome h;
  const fs::path old = h.cache() / "VYR";
  fs::create_directories(old);
  spit(old / "theme.json", R"({"theme":"sunrise"})");
  ::chmod((old / "theme.json").c_str(), 0644);
  spit(old / "quiet.log", "an old line\n");
  ::chmod((old / "quiet.log").c_str(), 0600);

  const std::string settings = appdir::Dir(), state = appdir::StateDir();
  appdir::adoptOld("theme.json", settings);
  appdir::adoptOld("quiet.log", state);
  appdir::adoptOld("quiet.log.old", state);  // none there: nothing happens
  EXPECT_EQ(slurp(fs::path(settings) / "theme.json"), R"({"theme":"sunrise"})");
  EXPECT_EQ(slurp(fs::path(state) / "quiet.log"), "an old line\n");
  EXPECT_FALSE(fs::exists(fs::path(state) / "quiet.log.old"));
  for (auto [f, mode] : {std::pair{fs::path(settings) / "theme.json", 0644u}, {fs::path(state) / "quiet.log", 0600u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << f;
  }
  EXPECT_TRUE(emptyDir(old)) << "the old place is read once and left empty";

  // A file already in the new place is kept; the old one is left alone.
  spit(old / "theme.json", R"({"theme":"light"})");
  appdir::adoptOld("theme.json", settings);
  EXPECT_EQ(slurp(fs::path(settings) / "theme.json"), R"({"theme":"sunrise"})");
  EXPECT_TRUE(fs::exists(old / "theme.json"));

  // A link in the old place is not followed.
  fs::remove(old / "theme.json");
  fs::remove(fs::path(settings) / "theme.json");
  spit(h.root() / "victim", "private");
  fs::create_symlink(h.root() / "victim", old / "theme.json");
  appdir::adoptOld("theme.json", settings);
  EXPECT_FALSE(fs::exists(fs::path(settings) / "theme.json"));
  EXPECT_EQ(slurp(h.root() / "victim"), "private");

  // A cache folder on another file system than the new place: copied, then
  // removed from the old place.
  if (fs::exists("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    const fs::path shm = fs::path("/dev/shm") / ("vyr-appdir-" + std::to_string(::getpid()));
    fs::create_directories(shm / "VYR");
    h.set("XDG_CACHE_HOME", shm);
    spit(shm / "VYR/quiet.log.old", "older lines\n");
    appdir::adoptOld("quiet.log.old", state);
    EXPECT_EQ(slurp(fs::path(state) / "quiet.log.old"), "older lines\n");
    EXPECT_FALSE(fs::exists(shm / "VYR/quiet.log.old"));
    fs::remove_all(shm);
  }
}

TEST(AppDir, TheWriteTestCannotBeTurnedAgainstAPlantedLink) {
  testhome::TempHome h;
  fs::path victim = h.root() / "victim";
  spit(victim, "precious");
  // A link under the old fixed name of the test file would have been
  // truncated through; the test never opens an existing name.
  fs::create_directories(h.config() / "VYR");
  fs::create_symlink(victim, h.config() / "VYR/.qev-write-test");
  EXPECT_TRUE(appdir::writable((h.config() / "VYR").string()));
  EXPECT_EQ(appdir::Dir(), (h.config() / "VYR").string());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(h.config() / "VYR/.qev-write-test"));
}

TEST(AppDir, SkipsACandidateThatIsALinkOrOpenToOthers) {
  testhome::TempHome h;
  fs::create_directory(h.root() / "work");
  CwdScope cwd(h.root() / "work");
  // A link in place of the folder (as another user could plant in a shared
  // temporary folder) is passed over and its target gets nothing.
  fs::create_directory(h.root() / "elsewhere");
  fs::create_directory_symlink(h.root() / "elsewhere", h.config() / "VYR");
  EXPECT_EQ(appdir::Dir(), (h.root() / "work/VYR").string());
  EXPECT_TRUE(emptyDir(h.root() / "elsewhere"));

  // A folder anybody may write to is passed over too.
  ::chmod((h.root() / "work/VYR").c_str(), 0777);
  EXPECT_EQ(appdir::Dir(), (h.tmp() / "VYR").string());

  // As is one that belongs to somebody else.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((h.tmp() / "VYR").c_str(), 65534, 65534), 0);
    EXPECT_EQ(appdir::Dir(), appdir::lastResort());
  }
}

TEST(AppDir, WritableIsFalseForAMissingFolder) {
  testhome::TempHome h;
  EXPECT_FALSE(appdir::writable((h.root() / "missing").string()));
  EXPECT_TRUE(appdir::writable(h.root().string()));
}
