/*
 * Checks the file helpers of base against a real file system: bounded reads, atomic and in-place
 * writes, folder creation and setting a broken file aside. Each test works under its own TempHome,
 * prepares files with plain streams or system calls, calls the helper, then looks at content, mode
 * and folder entries independently of it. Umask and working folder belong to the whole process, so
 * tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file.hpp"
#include "tests/base/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as "", so only a comparison with non-empty content also
// proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Follows symbolic links and truncates what is there; the stream closes on return, so the next
// read sees all of the bytes.
void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// lstat reports on a link itself rather than its target, and the mask drops the file type bits but
// keeps setuid, setgid and sticky beside the permissions.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every entry of the folder, to show that no temporary file stays behind.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the process umask for one scope. The destructor restores the old one even when a failed
// ASSERT returns early, so later tests do not inherit it.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t m) : old_(::umask(m)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

TEST(ReadFile, ReadsWholeFilesWithinTheLimit) {
  testhome::TempHome h;
  fs::path p = h.root() / "f";
  std::string data(100000, 'x');
  // A zero byte inside the data shows that the content is not cut as a C string would be.
  data[5] = '\0';
  spit(p, data);
  auto r = base::readFile(p, data.size());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, data);
  spit(p, "");
  // The fallback "?" tells a failed read from an empty file, which is fine even with a limit of 0.
  EXPECT_EQ(base::readFile(p, 0).value_or("?"), "");

  spit(p, data);
  auto big = base::readFile(p, data.size() - 1);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code(), base::Code::TooLarge);
  EXPECT_NE(big.error().message().find("exceeds the 99999-byte limit"), std::string::npos);

  auto missing = base::readFile(h.root() / "none", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), base::Code::NotFound);
  EXPECT_NE(missing.error().message().find("read "), std::string::npos);
}

TEST(ReadFile, RefusesLinksFoldersAndSpecialFiles) {
  testhome::TempHome h;
  spit(h.root() / "real", "secret");
  fs::create_symlink(h.root() / "real", h.root() / "link");
  // A plain blocking open of a fifo for reading waits for a writer, and none comes here, so a
  // reader doing that would hang the test.
  ASSERT_EQ(::mkfifo((h.root() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "fifo"}) {
    auto r = base::readFile(h.root() / name, 100);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().code(), base::Code::Refused) << name << ": " << r.error().message();
  }
  auto dir = base::readFile(h.root(), 100);
  ASSERT_FALSE(dir.has_value());
}

TEST(WriteFileAtomic, ReplacesTheFileWithTheExactModeAndLeavesNoTemporaryFile) {
  testhome::TempHome h;
  fs::path p = h.root() / "prefs.json";
  // A umask of 0777 strips every permission bit from a newly created file, so the mode asked for
  // holds only if it is set apart from creation. After the first round the file exists, so later
  // rounds replace it.
  for (mode_t umask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)}) {
    UmaskScope u(umask);
    for (mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0755)}) {
      std::string data = "content " + std::to_string(mode) + " " + std::to_string(umask);
      auto st = base::writeFileAtomic(p, data, mode);
      ASSERT_TRUE(st.has_value()) << st.error().message();
      EXPECT_EQ(slurp(p), data);
      EXPECT_EQ(modeOf(p), mode) << "umask " << umask;
    }
  }
  EXPECT_EQ(entries(h.root()), (std::vector<std::string>{"home", "prefs.json", "run", "tmp"}));

  // Relative paths work from the working folder.
  auto cwd = fs::current_path();
  fs::current_path(h.root());
  // EXPECT, not ASSERT: a failure must still reach the next line, which restores the working
  // folder.
  EXPECT_TRUE(base::writeFileAtomic("rel.json", "r", 0600).has_value());
  fs::current_path(cwd);
  EXPECT_EQ(slurp(h.root() / "rel.json"), "r");
}

TEST(WriteFileAtomic, RefusesAPlantedLinkAndLeavesItsTargetAlone) {
  testhome::TempHome h;
  fs::path victim = h.root() / "victim";
  spit(victim, "precious");
  ::chmod(victim.c_str(), 0600);
  fs::path p = h.root() / "state.json";
  fs::create_symlink(victim, p);
  // Content and mode both differ from the victim's, so a write or chmod that went through the link
  // would show in one of the checks below.
  auto st = base::writeFileAtomic(p, "evil", 0644);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code(), base::Code::Refused);
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(modeOf(victim), 0600u);
  EXPECT_TRUE(fs::is_symlink(p));

  // A dangling link is refused too, so nothing is created at its target.
  fs::path ghost = h.root() / "ghost";
  fs::path q = h.root() / "other.json";
  fs::create_symlink(ghost, q);
  EXPECT_FALSE(base::writeFileAtomic(q, "x", 0600).has_value());
  EXPECT_FALSE(fs::exists(ghost));

  // A failed write leaves no temporary file behind.
  fs::create_directory(h.root() / "adir");
  // Two ways to fail: the target is a folder, or its parent does not exist.
  EXPECT_FALSE(base::writeFileAtomic(h.root() / "adir", "x", 0600).has_value());
  EXPECT_FALSE(base::writeFileAtomic(h.root() / "missing/f", "x", 0600).has_value());
  EXPECT_EQ(entries(h.root()), (std::vector<std::string>{"adir", "home", "other.json", "run", "state.json", "tmp", "victim"}));
}

TEST(WriteFileInPlace, RewritesWithTheExactModeAndRefusesLinks) {
  testhome::TempHome h;
  fs::path p = h.root() / "desktop.json";
  UmaskScope u(0777);
  // The first content is longer than the second, so a rewrite without truncation would leave its
  // tail behind "short".
  ASSERT_TRUE(base::writeFileInPlace(p, "a much longer first content", 0644).has_value());
  EXPECT_EQ(modeOf(p), 0644u);
  ASSERT_TRUE(base::writeFileInPlace(p, "short", 0600).has_value());
  EXPECT_EQ(slurp(p), "short");
  EXPECT_EQ(modeOf(p), 0600u);
  auto ino = fs::status(p).type();
  EXPECT_EQ(ino, fs::file_type::regular);

  fs::path victim = h.root() / "victim";
  spit(victim, "precious");
  fs::path link = h.root() / "theme.json";
  fs::create_symlink(victim, link);
  // The empty content matters: merely opening through the link with truncation would already wipe
  // the victim.
  auto st = base::writeFileInPlace(link, "", 0644);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code(), base::Code::Refused);
  EXPECT_EQ(slurp(victim), "precious");

  ASSERT_EQ(::mkfifo((h.root() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(base::writeFileInPlace(h.root() / "fifo", "x", 0600).has_value());
}

TEST(MakeDirs, CreatesMissingFoldersWithTheExactMode) {
  testhome::TempHome h;
  // Under 077 a plain mkdir with 0755 yields 0700, so the checks below fail unless the umask is
  // overcome for the intermediate folders too.
  UmaskScope u(077);
  fs::path deep = h.root() / "a/b/c";
  ASSERT_TRUE(base::makeDirs(deep).has_value());
  for (auto p : {h.root() / "a", h.root() / "a/b", deep}) EXPECT_EQ(modeOf(p), 0755u) << p;
  ASSERT_TRUE(base::makeDirs(h.root() / "a/b/private", 0700).has_value());
  EXPECT_EQ(modeOf(h.root() / "a/b/private"), 0700u);
  // Existing folders are left as they are.
  ::chmod((h.root() / "a").c_str(), 0711);
  // 0711 differs from the default 0755, so resetting the mode of an existing folder would be
  // noticed.
  ASSERT_TRUE(base::makeDirs(deep).has_value());
  EXPECT_EQ(modeOf(h.root() / "a"), 0711u);

  spit(h.root() / "file", "x");
  auto st = base::makeDirs(h.root() / "file/sub");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find("is not a folder"), std::string::npos);
  // A regular file at the path itself is also an error, not a folder that already exists.
  EXPECT_FALSE(base::makeDirs(h.root() / "file").has_value());
}

TEST(KeepBroken, MovesTheFileAsideReplacingAnOlderCopy) {
  testhome::TempHome h;
  fs::path p = h.root() / "prefs.json";
  spit(p, "{broken 1");
  auto aside = base::keepBroken(p);
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(*aside, h.root() / "prefs.json.broken");
  EXPECT_FALSE(fs::exists(p));
  spit(p, "{broken 2");
  ASSERT_TRUE(base::keepBroken(p).has_value());
  EXPECT_EQ(slurp(h.root() / "prefs.json.broken"), "{broken 2");
  // The call before moved the file away, so there is nothing left to set aside and the result is
  // an error.
  EXPECT_FALSE(base::keepBroken(p).has_value());
}
