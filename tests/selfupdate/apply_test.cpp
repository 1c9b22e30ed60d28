// Replacing the program file in a temporary install folder: the new file's
// content and mode, the old one set aside, the restart of the real new
// program with the same arguments less the end-to-end key, and every
// failure (including a crash in the middle of the write) leaving a complete
// program in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "selfupdate/apply.hpp"
#include "selfupdate/process.hpp"
#include "tests/selfupdate/support.hpp"

namespace selfupdate {
namespace {

using selfupdate_test::InstallFolder;
using selfupdate_test::modeOf;
using selfupdate_test::readAll;
using V = std::vector<std::string>;

// Seams around an install folder; records what the process was asked to do.
struct Recorder {
  V events;
  int exitStatus = -1;

  ProcessSeams seams(const InstallFolder& f, V args = {}) {
    ProcessSeams s;
    s.programPath = [p = f.program]() -> base::Result<std::filesystem::path> { return p; };
    s.arguments = [args]() -> base::Result<V> { return args; };
    s.start = [this](const std::filesystem::path& p, const V& a) {
      events.push_back("start");
      return startProgram(p, a);
    };
    s.savePrefs = [this] { events.push_back("save"); };
    s.exit = [this](int st) {
      events.push_back("exit");
      exitStatus = st;
    };
    s.pid = 4242;
    return s;
  }
};

TEST(Apply, ReplacesTheProgramAndRestartsItWithTheSameArguments) {
  InstallFolder f;
  Recorder rec;
  const std::string probe = selfupdate_test::probeBytes();
  auto seams = rec.seams(f, {"-host", "127.0.0.1", "-e2e", "SECRET-KEY", "-connect", "-port=9150"});
  // A descriptor without close-on-exec must not reach the new program.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  // The mode is exact whatever the umask.
  mode_t oldMask = ::umask(077);
  auto st = Apply(selfupdate_test::bytesOf(probe), seams);
  ::umask(oldMask);
  ::close(stray);
  ASSERT_TRUE(st) << st.error().message();

  EXPECT_EQ(rec.events, (V{"save", "start", "exit"}));
  EXPECT_EQ(rec.exitStatus, 0);
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return f.probeRan(); })) << "the new program did not run";
  EXPECT_EQ(f.probeArgs(), (V{"-host", "127.0.0.1", "-connect", "-port=9150"}));
  EXPECT_EQ(f.probeFds(), (V{"0", "1", "2"}));

  EXPECT_EQ(readAll(f.program), probe);
  EXPECT_EQ(modeOf(f.program), 0755u);
  EXPECT_EQ(readAll(f.file("vyr-viewer.old")), InstallFolder::kOldContent);
  EXPECT_EQ(f.names(), (V{"argv.out", "fds.out", "vyr-viewer", "vyr-viewer.old"}));
}

TEST(Apply, OldNameTakenSetsAsideUnderTheProcessIdAndCleanupRemovesBoth) {
  InstallFolder f;
  Recorder rec;
  // An older "vyr-viewer.old" that cannot be deleted.
  std::filesystem::create_directory(f.file("vyr-viewer.old"));
  selfupdate_test::writeAll(f.file("vyr-viewer.old") / "busy", "x");
  auto seams = rec.seams(f);
  seams.start = [&](const std::filesystem::path&, const V&) -> base::Status {
    rec.events.push_back("start");
    return {};
  };
  const std::string build = selfupdate_test::elfLike();
  auto st = Apply(selfupdate_test::bytesOf(build), seams);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(readAll(f.program), build);
  EXPECT_EQ(readAll(f.file("vyr-viewer.4242.old")), InstallFolder::kOldContent);

  CleanupOld(seams);
  EXPECT_FALSE(std::filesystem::exists(f.file("vyr-viewer.4242.old")));
  EXPECT_TRUE(std::filesystem::exists(f.file("vyr-viewer.old")));  // still cannot be deleted
  std::filesystem::remove(f.file("vyr-viewer.old") / "busy");
  CleanupOld(seams);
  EXPECT_EQ(f.names(), (V{"vyr-viewer"}));
}

TEST(Apply, NeitherNameFreeLeavesTheProgramUntouched) {
  InstallFolder f;
  Recorder rec;
  for (const char* n : {"vyr-viewer.old", "vyr-viewer.4242.old"}) {
    std::filesystem::create_directory(f.file(n));
    selfupdate_test::writeAll(f.file(n) / "busy", "x");
  }
  auto st = Apply(selfupdate_test::elfBytes(), rec.seams(f));
  ASSERT_FALSE(st);
  const std::string& msg = st.error().message();
  EXPECT_EQ(msg.rfind("rename self (", 0), 0u) << msg;
  EXPECT_NE(msg.find("vyr-viewer.old: "), std::string::npos) << msg;
  EXPECT_NE(msg.find("; and "), std::string::npos) << msg;
  EXPECT_NE(msg.find("vyr-viewer.4242.old: "), std::string::npos) << msg;
  EXPECT_EQ(readAll(f.program), InstallFolder::kOldContent);
  EXPECT_EQ(modeOf(f.program), 0755u);
  EXPECT_EQ(f.names(), (V{"vyr-viewer", "vyr-viewer.4242.old", "vyr-viewer.old"}));
  EXPECT_TRUE(rec.events.empty());
}

TEST(Apply, FailedWriteLeavesTheProgramUntouched) {
  InstallFolder f;
  Recorder rec;
  auto seams = rec.seams(f);
  seams.afterWrite = [](std::size_t written) -> base::Status {
    if (written >= (std::size_t(2) << 20)) return base::fail("no space left on device");
    return {};
  };
  auto st = Apply(selfupdate_test::elfBytes(std::size_t(5) << 20), seams);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("no space left on device"), std::string::npos) << st.error().message();
  EXPECT_EQ(readAll(f.program), InstallFolder::kOldContent);
  EXPECT_EQ(modeOf(f.program), 0755u);
  EXPECT_EQ(f.names(), (V{"vyr-viewer"}));
  EXPECT_TRUE(rec.events.empty());
}

TEST(Apply, CrashWhileWritingLeavesTheCompleteOldProgram) {
  InstallFolder f;
  Recorder rec;
  auto seams = rec.seams(f);
  // The process dies with the new file half written.
  seams.afterWrite = [](std::size_t written) -> base::Status {
    if (written >= (std::size_t(3) << 20)) ::_exit(7);
    return {};
  };
  const base::Bytes big = selfupdate_test::elfBytes(std::size_t(6) << 20);
  EXPECT_EXIT((void)Apply(big, seams), ::testing::ExitedWithCode(7), "");

  EXPECT_EQ(readAll(f.program), InstallFolder::kOldContent);
  EXPECT_EQ(modeOf(f.program), 0755u);
  // What the crash left behind is only the unfinished temporary file, and
  // the next start removes it.
  auto names = f.names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "vyr-viewer");
  EXPECT_EQ(names[1].rfind("vyr-viewer.update-", 0), 0u) << names[1];
  CleanupOld(seams);
  EXPECT_EQ(f.names(), (V{"vyr-viewer"}));
}

TEST(Apply, StartFailureKeepsTheNewFileAndTheOldAside) {
  InstallFolder f;
  Recorder rec;
  // A header of this machine's programs, but nothing a kernel can load.
  const std::string build = selfupdate_test::elfLike();
  auto st = Apply(selfupdate_test::bytesOf(build), rec.seams(f, {"-view"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "start " + f.program.string() + ": exec format error");
  EXPECT_EQ(readAll(f.program), build);
  EXPECT_EQ(modeOf(f.program), 0755u);
  EXPECT_EQ(readAll(f.file("vyr-viewer.old")), InstallFolder::kOldContent);
  EXPECT_EQ(rec.events, (V{"save", "start"}));
}

TEST(Apply, AFileThatIsNoProgramForThisMachineChangesNothing) {
  // A correctly signed file for another platform would be installed and
  // then fail to start, leaving the foreign file in place of the program.
  auto other = [](std::string& b) {
    const bool x86 = b[18] == 62;  // EM_X86_64
    b[18] = static_cast<char>(x86 ? 183 : 62);  // EM_AARCH64 on x86-64, else x86-64
    b[19] = 0;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"windows program", "MZ\x90" + std::string(61, '\0'), "not an ELF file"},
      {"shell script", "#!/bin/sh\necho hello\n", "not an ELF file"},
      {"empty", "", "not an ELF file"},
      {"another architecture", selfupdate_test::elfLike(4096, other), "built for machine "},
      {"other word size", selfupdate_test::elfLike(4096, [](std::string& b) { b[4] = b[4] == 2 ? 1 : 2; }),
       "word size"},
      {"other byte order", selfupdate_test::elfLike(4096, [](std::string& b) { b[5] = b[5] == 1 ? 2 : 1; }),
       "byte order"},
      {"object file", selfupdate_test::elfLike(4096, [](std::string& b) { b[16] = 1, b[17] = 0; }),
       "not an executable"},
      {"cut header", selfupdate_test::elfLike(4096).substr(0, 30), "header cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFolder f;
    Recorder rec;
    auto st = Apply(selfupdate_test::bytesOf(c.bytes), rec.seams(f));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind("the update is not a program for this machine (", 0), 0u)
        << st.error().message();
    EXPECT_NE(st.error().message().find(c.why), std::string::npos) << st.error().message();
    EXPECT_EQ(readAll(f.program), InstallFolder::kOldContent);
    EXPECT_EQ(f.names(), (V{"vyr-viewer"}));
    EXPECT_TRUE(rec.events.empty());
  }
}

TEST(Apply, UnknownProgramPathIsAnError) {
  ProcessSeams s;
  s.programPath = []() -> base::Result<std::filesystem::path> { return base::fail("locate program file: gone"); };
  bool exited = false;
  s.exit = [&](int) { exited = true; };
  auto st = Apply(selfupdate_test::elfBytes(), s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "locate program file: gone");
  EXPECT_FALSE(exited);
  CleanupOld(s);  // does nothing
}

TEST(CleanupOld, RemovesWhatReplacementsLeftAndNothingElse) {
  InstallFolder f;
  // What replacements leave: the file set aside under either name, and a
  // new program that was not finished. Everything else only looks alike:
  // another program's files, or the user's own.
  for (const char* n : {"vyr-viewer.old", "vyr-viewer.123.old", "vyr-viewer..old", "vyr-viewer.x.y.old",
                        "vyr-viewer.update-0123456789abcdef.new", "vyr-viewer.old.keep", "vyr-viewerX.1.old",
                        "other.old", "vyr-viewer.cfg.new", "vyr-viewer.json", "vyr-viewer.settings.old",
                        "vyr-viewer.12.3.old", "vyr-viewer.update-notes.new", "vyr-viewer.update-0123456789ABCDEF.new",
                        "vyr-viewer.update-0123456789abcdef0.new"}) {
    selfupdate_test::writeAll(f.file(n), "x");
  }
  ProcessSeams s;
  s.programPath = [p = f.program]() -> base::Result<std::filesystem::path> { return p; };
  CleanupOld(s);
  EXPECT_EQ(f.names(), (V{"other.old", "vyr-viewer", "vyr-viewer..old", "vyr-viewer.12.3.old", "vyr-viewer.cfg.new",
                          "vyr-viewer.json", "vyr-viewer.old.keep", "vyr-viewer.settings.old",
                          "vyr-viewer.update-0123456789ABCDEF.new", "vyr-viewer.update-0123456789abcdef0.new",
                          "vyr-viewer.update-notes.new", "vyr-viewer.x.y.old", "vyr-viewerX.1.old"}));
  EXPECT_EQ(readAll(f.program), InstallFolder::kOldContent);
}

TEST(Process, RealProgramPathAndArguments) {
  const auto& argv = ::testing::internal::GetArgvs();
  auto args = selfArguments();
  ASSERT_TRUE(args) << args.error().message();
  EXPECT_EQ(*args, V(argv.begin() + 1, argv.end()));
  auto path = selfProgramPath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, std::filesystem::canonical(argv[0]));
}

}  // namespace
}  // namespace selfupdate
