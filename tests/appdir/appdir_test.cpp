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
  EXPECT_EQ(appdir::candidates(), (std::vector<std::string>{(h.cache() / "VYR").string(), (h.config() / "VYR").string(),
                                                            (h.root() / "work/VYR").string(), (h.tmp() / "VYR").string()}));
  // Without HOME, XDG variables or TMPDIR only the working folder is left.
  h.set("HOME", std::nullopt);
  h.set("XDG_CACHE_HOME", std::nullopt);
  h.set("XDG_CONFIG_HOME", std::nullopt);
  h.set("TMPDIR", std::nullopt);
  EXPECT_EQ(appdir::candidates(), (std::vector<std::string>{(h.root() / "work/VYR").string()}));
}

TEST(AppDir, TakesTheFirstCandidateThatCanBeCreatedAndWritten) {
  testhome::TempHome h;
  fs::create_directory(h.root() / "work");
  CwdScope cwd(h.root() / "work");
  const mode_t oldMask = ::umask(077);

  // 1. The cache folder, created with its parents and mode 0755.
  h.set("XDG_CACHE_HOME", h.root() / "new/cache");
  EXPECT_EQ(appdir::Dir(), (h.root() / "new/cache/VYR").string());
  struct stat st {};
  ASSERT_EQ(::stat((h.root() / "new/cache/VYR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(emptyDir(h.root() / "new/cache/VYR")) << "the write test leaves nothing behind";
  EXPECT_EQ(appdir::Path("quiet.log"), (h.root() / "new/cache/VYR/quiet.log").string());

  // 2. A file where the folder should be: the configuration folder.
  fs::remove_all(h.root() / "new");
  fs::create_directories(h.root() / "new");
  spit(h.root() / "new/cache", "not a folder");
  EXPECT_EQ(appdir::Dir(), (h.config() / "VYR").string());

  // 3. Then the working folder, 4. then $TMPDIR.
  fs::remove_all(h.config());
  spit(h.config(), "not a folder");
  EXPECT_EQ(appdir::Dir(), (h.root() / "work/VYR").string());
  fs::remove_all(h.root() / "work/VYR");
  spit(h.root() / "work/VYR", "not a folder");
  EXPECT_EQ(appdir::Dir(), (h.tmp() / "VYR").string());

  // 5. Nothing usable: the program's own folder, untested.
  fs::remove_all(h.tmp() / "VYR");
  spit(h.tmp() / "VYR", "not a folder");
  EXPECT_EQ(appdir::Dir(), appdir::lastResort());
  EXPECT_EQ(appdir::lastResort(), fs::read_symlink("/proc/self/exe").parent_path().string());
  ::umask(oldMask);
}

TEST(AppDir, TheWriteTestCannotBeTurnedAgainstAPlantedLink) {
  testhome::TempHome h;
  fs::path victim = h.root() / "victim";
  spit(victim, "precious");
  // A link under the old fixed name of the test file would have been
  // truncated through; the test never opens an existing name.
  fs::create_directories(h.cache() / "VYR");
  fs::create_symlink(victim, h.cache() / "VYR/.qev-write-test");
  EXPECT_TRUE(appdir::writable((h.cache() / "VYR").string()));
  EXPECT_EQ(appdir::Dir(), (h.cache() / "VYR").string());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(h.cache() / "VYR/.qev-write-test"));
}

TEST(AppDir, SkipsACandidateThatIsALinkOrOpenToOthers) {
  testhome::TempHome h;
  // A link in place of the folder (as another user could plant in a shared
  // temporary folder) is passed over and its target gets nothing.
  fs::create_directory(h.root() / "elsewhere");
  fs::create_directory_symlink(h.root() / "elsewhere", h.cache() / "VYR");
  EXPECT_EQ(appdir::Dir(), (h.config() / "VYR").string());
  EXPECT_TRUE(emptyDir(h.root() / "elsewhere"));

  // A folder anybody may write to is passed over too.
  fs::create_directories(h.config() / "VYR");
  ::chmod((h.config() / "VYR").c_str(), 0777);
  fs::create_directory(h.root() / "work");
  CwdScope cwd(h.root() / "work");
  EXPECT_EQ(appdir::Dir(), (h.root() / "work/VYR").string());

  // As is one that belongs to somebody else.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((h.root() / "work/VYR").c_str(), 65534, 65534), 0);
    EXPECT_EQ(appdir::Dir(), (h.tmp() / "VYR").string());
  }
}

TEST(AppDir, WritableIsFalseForAMissingFolder) {
  testhome::TempHome h;
  EXPECT_FALSE(appdir::writable((h.root() / "missing").string()));
  EXPECT_TRUE(appdir::writable(h.root().string()));
}
