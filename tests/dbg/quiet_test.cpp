/*
 * Exercises a line log that can be switched on and off, rotates by size, pauses after a failed
 * open and takes in the standard logger's lines with paths and addresses masked. Most tests use a
 * Fixture, which gives a private QuietLog a temporary folder, the UTC zone and a fake clock, then
 * read the files back, so even the milliseconds can be compared. The last test drives the
 * process-wide functions instead; it switches the log off and resets the logger's output, since
 * both outlive the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/stdlog.hpp"
#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "tests/base/temp_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::vector<std::string> lines(const fs::path& p) {
  auto v = base::split(slurp(p), '\n');
  // Text ending in a line feed splits into one extra empty piece; without it the size is the
  // number of lines.
  if (!v.empty() && v.back().empty()) v.pop_back();
  return v;
}

// 2025-03-07 14:05:09.123 in UTC, the zone the tests run in.
base::WallTime fixedWall() {
  return base::WallTime(std::chrono::seconds(1741356309)) + 123ms;
}

// Sets TZ to UTC for its lifetime, then restores the earlier value or unsets it, so the stamps
// don't depend on the machine's zone.
class UtcZone {
 public:
  UtcZone() {
    const char* tz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (tz) old_ = tz;
    // Tells a TZ that was set but empty from one that was not set, which old_ alone can't.
    had_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// A quiet log of its own over a folder and a fake clock.
struct Fixture {
  testhome::TempHome home;
  UtcZone utc;
  base::FakeClock clock{fixedWall()};
  std::string dir = (home.root() / "data").string();
  // The folder is passed as a callback that reads dir when called, so a test can redirect the log
  // by changing f.dir. The log holds this and the clock's address: it stays the last member, to be
  // destroyed before them, and a Fixture must not be copied.
  dbg::QuietLog log{{.dir = [this] { return dir; }, .clock = &clock, .program = "vyr-viewer"}};
  fs::path file() const { return fs::path(dir) / "quiet.log"; }
  fs::path old() const { return fs::path(dir) / "quiet.log.old"; }
  std::string prefix() const { return "2025-03-07 14:05:09.123 [" + std::to_string(::getpid()) + "] "; }
  Fixture() { fs::create_directories(dir); }
};

// Counts how often it is formatted.
struct Counted {
  int* n;
};

}  // namespace

// Raises the counter each time a value is formatted, which shows that log() doesn't format its
// arguments while the log is off.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, fmt::format_context& ctx) const {
    ++*c.n;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

TEST(QuietLog, WritesNothingWhileOff) {
  Fixture f;
  int formatted = 0;
  f.log.log("hello {}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_FALSE(fs::exists(f.file()));
  f.log.setEnabled(true);
  f.log.log("hello {}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  // Switching off writes a closing line, so the file ends with four: header, ON line, the one
  // message and OFF line.
  f.log.setEnabled(false);
  f.log.log("after {}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  // Switched off, the file stays where it is.
  EXPECT_EQ(lines(f.file()).size(), 4u);
}

TEST(QuietLog, OneLineInTheExactFormat) {
  Fixture f;
  f.log.setEnabled(true);
  f.log.setEnabled(true);  // a second ON writes nothing
  // A message stays on one line: a line break inside it becomes " | ", with CR LF counted as one
  // break, and a trailing line feed leaves " | " at the end.
  f.log.log("a\r\nb");
  f.log.log("{} + {} = {}", 1, 2, 3);
  f.log.log("braces {{}} and a trailing line feed\n");
  // 09.123 s plus 1.877 s makes 11.000 s, so with the hour added the next stamp is 15:05:11.000.
  f.clock.advance(1h + 1s + 877ms);
  f.log.log("later");
  f.log.setEnabled(false);
  const std::string p = f.prefix();
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(slurp(f.file()), "2025-03-07 14:05:09.123 [" + pid + "] --- vyr-viewer ---\n" +       //
                                 p + std::string(dbg::kOnLine) + "\n" +                                //
                                 p + "a | b\n" +                                                       //
                                 p + "1 + 2 = 3\n" +                                                   //
                                 p + "braces {} and a trailing line feed | \n" +                       //
                                 "2025-03-07 15:05:11.000 [" + pid + "] later\n" +                  //
                                 "2025-03-07 15:05:11.000 [" + pid + "] " + std::string(dbg::kOffLine) + "\n");
  // Exactly mode 0600: group and others get no access to the log.
  EXPECT_EQ(fs::status(f.file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The next open, after the close, starts with a header again.
  f.log.setEnabled(true);
  auto l = lines(f.file());
  // Seven lines from the first session plus a new header and ON line make nine, with the header at
  // index 7.
  ASSERT_EQ(l.size(), 9u);
  EXPECT_TRUE(l[7].ends_with(" --- vyr-viewer ---"));
}

TEST(QuietLog, RotatesBeforePassingTwoMebibytes) {
  Fixture f;
  spit(f.old(), "a much older log");
  const std::string line = f.prefix() + "x\n";
  f.log.setEnabled(true);
  const auto header = slurp(f.file());  // header and ON line
  // Fill the file up to exactly the limit: no rotation yet.
  std::uint64_t have = header.size();
  std::string filler(dbg::kRotateBytes - have - line.size(), 'f');
  // One long line of filler, made to land exactly on the limit.
  std::string fillText = filler.substr(0, filler.size() - f.prefix().size() - 1);
  // write() adds a prefix and a line feed, which is why both were taken off fillText. Afterwards
  // the file is line.size() bytes short of the limit, just the room the "x" line needs.
  f.log.write(fillText);
  f.log.write("x");
  EXPECT_EQ(fs::file_size(f.file()), dbg::kRotateBytes);
  EXPECT_EQ(slurp(f.old()), "a much older log");

  // The next line would pass it: the file moves to .old and the line
  // starts a fresh file without a header.
  f.log.write("y");
  EXPECT_EQ(fs::file_size(f.old()), dbg::kRotateBytes);
  EXPECT_EQ(slurp(f.file()), f.prefix() + "y\n");

  // Again: exactly one .old, the previous one replaced.
  std::string big(dbg::kRotateBytes / 2, 'z');
  // Each of these lines is half the limit plus its prefix and line feed. The first still fits
  // behind "y"; the second would pass the limit, so "y" and the first move to .old and the second
  // starts the new file.
  f.log.write(big);
  f.log.write(big);
  EXPECT_TRUE(slurp(f.old()).starts_with(f.prefix() + "y\n"));
  EXPECT_TRUE(slurp(f.file()).starts_with(f.prefix() + "zzz"));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(f.dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quiet.log", "quiet.log.old"}));
  EXPECT_LE(fs::file_size(f.file()), dbg::kRotateBytes);
  EXPECT_LE(fs::file_size(f.old()), dbg::kRotateBytes);
}

TEST(QuietLog, AfterAFailedOpenNothingIsTriedFor30Seconds) {
  Fixture f;
  f.dir = (f.home.root() / "missing").string();
  f.log.setEnabled(true);  // the ON line fails to open the file
  fs::create_directories(f.dir);
  // The folder exists by now, so only the wait after the failed open keeps this line out.
  f.log.write("dropped 1");
  f.clock.advance(29s);
  f.log.write("dropped 2");
  EXPECT_FALSE(fs::exists(f.file()));
  // 29 s + 1 s reaches the full 30 s, and the next write tries to open the file again.
  f.clock.advance(1s);
  f.log.write("kept");
  auto l = lines(f.file());
  // Just the header and "kept": the ON line and the dropped writes are not made up for later.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l[0].ends_with(" --- vyr-viewer ---"));
  EXPECT_TRUE(l[1].ends_with("] kept"));
}

TEST(QuietLog, FollowsTheDataFolderAndNeverWritesThroughALink) {
  Fixture f;
  f.log.setEnabled(true);
  f.log.write("one");
  std::string first = f.dir;
  f.dir = (f.home.root() / "data2").string();
  fs::create_directories(f.dir);
  f.log.write("two");
  // Header, ON line and "one"; "two" went to the new folder.
  EXPECT_EQ(lines(fs::path(first) / "quiet.log").size(), 3u);
  auto l = lines(f.file());
  // A change of folder opens a new file with its own header but no second ON line.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l[0].ends_with(" --- vyr-viewer ---"));

  // A link planted in place of the log is not followed.
  f.log.closeFile();
  fs::path victim = f.home.root() / "victim";
  spit(victim, "precious");
  fs::remove(f.file());
  fs::create_symlink(victim, f.file());
  f.log.write("three");
  EXPECT_EQ(slurp(victim), "precious");
}

TEST(QuietLog, LinesFromManyThreadsStayWhole) {
  Fixture f;
  f.log.setEnabled(true);
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) f.log.log("thread {} line {} {}", t, i, std::string(50, 'p'));
    });
  for (auto& t : ts) t.join();
  auto l = lines(f.file());
  ASSERT_EQ(l.size(), 2u + kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  // Skips the header and ON line. Threads may interleave in any order, so next[t] holds the line
  // number expected from thread t alone.
  for (std::size_t i = 2; i < l.size(); ++i) {
    // The fake clock stands still, so one prefix fits every line.
    ASSERT_TRUE(l[i].starts_with(f.prefix() + "thread ")) << l[i];
    int t = 0, n = 0;
    ASSERT_EQ(std::sscanf(l[i].c_str() + f.prefix().size(), "thread %d line %d", &t, &n), 2);
    EXPECT_EQ(n, next[t]++) << "lines of one thread keep their order";
    EXPECT_TRUE(l[i].ends_with(std::string(50, 'p')));
  }
}

TEST(QuietLog, StripsTheStandardLoggerStamp) {
  EXPECT_EQ(dbg::stripLoggerStamp("2025/03/07 14:05:09 hello"), "hello");
  EXPECT_EQ(dbg::stripLoggerStamp("2025/03/07 14:05:09 "), "");
  // With dashes for slashes, or no space after the seconds, it isn't the logger's stamp and the
  // text comes back unchanged.
  EXPECT_EQ(dbg::stripLoggerStamp("2025-03-07 14:05:09 hello"), "2025-03-07 14:05:09 hello");
  EXPECT_EQ(dbg::stripLoggerStamp("2025/03/07 14:05:09"), "2025/03/07 14:05:09");
  EXPECT_EQ(dbg::stripLoggerStamp("hello"), "hello");
}

// The process's own log, through its data folder and the standard logger.
TEST(ProcessQuietLog, TeesTheStandardLoggerMasked) {
  testhome::TempHome h;
  std::vector<std::string> under;
  base::setStdlogOutput([&](std::string_view l) { under.emplace_back(l); });
  // The log lives in the state folder; what an earlier version wrote into
  // the cache folder is carried over there once.
  const fs::path file = h.state() / "VYR/quiet.log";
  fs::create_directories(h.cache() / "VYR");
  std::ofstream(h.cache() / "VYR/quiet.log") << "2025-03-07 14:05:09.123 [1] an earlier line\n";

  dbg::Quiet("not while off");
  base::stdlog("not while off either");
  EXPECT_FALSE(fs::exists(file));

  dbg::SetQuiet(true);
  // The repeated call must not write a second ON line, or the count of nine below would be off.
  dbg::SetQuiet(true);
  EXPECT_TRUE(base::stdlogTeeInstalled());
  dbg::Quiet("session bye: received from the host");
  base::stdlog("open /home/u/Documents/tax.pdf failed");
  base::stdlogf("dial {}, then {}", "10.0.0.5:9150", "report.pdf");
  base::stdlog(std::string(1500, 'a'));
  // Goes straight to the tee, so it reaches the file, without stamp and line ending, but not the
  // vector under.
  dbg::quietLogTeeWrite("2025/03/07 14:05:09 hello\r\n");
  dbg::SetQuiet(false);
  base::stdlog("after off");
  // Drops the callback, which refers to the local vector, before the test returns.
  base::setStdlogOutput(nullptr);

  auto l = lines(file);
  ASSERT_EQ(l.size(), 9u) << slurp(file);
  // Cuts off the time stamp and process id, up to and including the first "] ".
  auto text = [&](std::size_t i) { return l[i].substr(l[i].find("] ") + 2); };
  EXPECT_EQ(text(0), "an earlier line");
  EXPECT_FALSE(fs::exists(h.cache() / "VYR/quiet.log"));
  EXPECT_TRUE(l[1].ends_with(" ---"));
  EXPECT_EQ(text(2), dbg::kOnLine);
  EXPECT_EQ(text(3), "session bye: received from the host");
  // Lines from the standard logger are marked "log: "; those from dbg::Quiet, like the one before,
  // are not.
  EXPECT_EQ(text(4), "log: open <path> failed");
  EXPECT_EQ(text(5), "log: dial <addr> then <file>.pdf");
  // Of the 1500 bytes the first 1000 are kept, and the note counts the other 500.
  EXPECT_EQ(text(6), "log: " + std::string(1000, 'a') + " \u2026(500 more bytes dropped)");
  EXPECT_EQ(text(7), "log: hello");
  EXPECT_EQ(text(8), dbg::kOffLine);

  // The logger's own output got every line, unmasked.
  ASSERT_EQ(under.size(), 5u);
  // The five are the stdlog and stdlogf calls, including those made while the quiet log was off,
  // so index 1 is the first one after switching on.
  EXPECT_TRUE(under[1].ends_with("open /home/u/Documents/tax.pdf failed\n"));
  EXPECT_TRUE(under[4].ends_with("after off\n"));
}
