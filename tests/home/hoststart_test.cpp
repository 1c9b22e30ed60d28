// The search for the host component's program file and its start: the
// fake host program records how it was started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/file.hpp"
#include "tests/base/temp_home.hpp"
#include "tests/home/home_rig.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/hoststart.hpp"

namespace {

using namespace hometest;
namespace fs = std::filesystem;
using viewerapp::findHostBinary;

// The chmod after the write sets the exact mode, whatever the umask left; the parent folders come
// first because ofstream creates none.
void makeFile(const fs::path& p, mode_t mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  ::chmod(p.c_str(), mode);
}

TEST(HostBinary, SearchTakesTheEnvironmentThenTheFolderInOrder) {
  testhome::TempHome h;
  const fs::path dir = h.root() / "app";
  const fs::path named = h.root() / "elsewhere" / "my-host";
  makeFile(named, 0755);
  makeFile(h.root() / "elsewhere" / "plain-file", 0644);
  fs::create_directories(h.root() / "a-folder");

  // Nothing there yet.
  auto none = findHostBinary(std::nullopt, dir);
  // ASSERT, since the next line reads the error, which only a failed result has.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), viewerapp::kHostMissing);

  makeFile(dir / "vyr-combo", 0644);  // not executable: skipped
  makeFile(dir / "vyr-host", 0755);
  makeFile(dir / "components" / "vyr-combo", 0755);
  makeFile(dir / "Tolvane", 0755);
  struct row {
    const char* what;
    std::optional<std::string> env;
    fs::path want;
  };
  // A value that cannot be used falls back to the folder search instead of failing it:
  // "elsewhere/my-host" does exist under the root, but only the absolute form of that path is
  // taken.
  const row rows[] = {
      {"unset", std::nullopt, dir / "components" / "vyr-combo"},
      {"named, with blanks around", "  " + named.string() + "\n", named},
      {"relative", std::string("elsewhere/my-host"), dir / "components" / "vyr-combo"},
      {"not executable", (h.root() / "elsewhere" / "plain-file").string(), dir / "components" / "vyr-combo"},
      {"a folder", (h.root() / "a-folder").string(), dir / "components" / "vyr-combo"},
      {"missing", (h.root() / "nope").string(), dir / "components" / "vyr-combo"},
  };
  for (const auto& r : rows) {
    auto got = findHostBinary(r.env, dir);
    ASSERT_TRUE(got) << r.what;
    EXPECT_EQ(*got, r.want) << r.what;
  }
  // Removing the winner each time uncovers the next choice: components/vyr-combo, then vyr-host,
  // then Tolvane. The vyr-combo without execute permission stays in place throughout and is never
  // picked.
  fs::remove(dir / "components" / "vyr-combo");
  EXPECT_EQ(*findHostBinary(std::nullopt, dir), dir / "vyr-host");
  fs::remove(dir / "vyr-host");
  EXPECT_EQ(*findHostBinary(std::nullopt, dir), dir / "Tolvane");
  // Folders normally carry execute bits too, so the permission alone must not make one count as a
  // program.
  EXPECT_FALSE(viewerapp::vyrExecutable(h.root() / "a-folder"));
}

TEST(HostBinary, EnvironmentEntryReplacesAnOlderOne) {
  using V = std::vector<std::string>;
  // The old entry is dropped and the new one goes last, with the others in their order.
  // VYR_EMBEDDED_HOST_X shares the prefix and must stay, so the name has to match up to the "=".
  EXPECT_EQ(viewerapp::hostEnvironment({"A=1", "VYR_EMBEDDED_HOST=0", "B=2", "VYR_EMBEDDED_HOST_X=3"}),
            (V{"A=1", "B=2", "VYR_EMBEDDED_HOST_X=3", "VYR_EMBEDDED_HOST=1"}));
  EXPECT_EQ(viewerapp::hostEnvironment({}), V{"VYR_EMBEDDED_HOST=1"});
}

// Environment entries for the fake host, put back afterwards.
class envVars {
 public:
  void set(const char* name, const std::string& value) {
    // Only the first set of a name saves the old value; setting VYR_FAKE_HOST_EXIT to 3 and then 4
    // still restores what was there before the 3.
    if (!saved_.count(name)) {
      const char* o = std::getenv(name);
      // No value records that the variable was unset, so the destructor removes it rather than
      // leaving it empty.
      saved_[name] = o ? std::optional<std::string>(o) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~envVars() {
    for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Parsing does not throw: an unreadable file gives null and broken text a discarded value, and
// neither passes the caller's is_object check.
Json readRecord(const fs::path& p) {
  auto t = base::readFile(p, 1 << 20);
  return t ? Json::parse(*t, nullptr, false) : Json();
}

// A free loopback port (bound, then let go).
std::uint16_t freePort() {
  auto probe = std::make_shared<LocalApi>();
  LocalApiServer s(probe);
  return s.port();
}

TEST(HostStart, TheFirstFailedReadStartsTheFoundProgramWhichThenAnswers) {
  testhome::TempHome h;
  envVars env;
  const fs::path rec = h.root() / "record.json";
  const std::uint16_t port = freePort();
  env.set("VYR_FAKE_HOST_RECORD", rec.string());
  env.set("VYR_FAKE_HOST_PORT", std::to_string(port));
  env.set("VYR_FAKE_HOST_ID", "5550001112");
  env.set("VYR_EMBEDDED_HOST", "0");  // replaced, not repeated
  // An unusable program would send the search on to the folder, and the test would fail later for
  // a less obvious reason.
  ASSERT_TRUE(viewerapp::vyrExecutable(fakeHostProgram())) << fakeHostProgram();
  env.set("VYR_HOST_BINARY", fakeHostProgram().string());

  // Something the child must not inherit: a file without close-on-exec.
  const fs::path secret = h.root() / "secret";
  // Opened without O_CLOEXEC on purpose: a plain fork and exec would hand it on, and the child's
  // record would then list its path.
  int leak = ::open(secret.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leak, 0);

  viewerapp::homeDeps d;
  d.hostBinary = [] { return viewerapp::vyrHostBinary(); };  // the real search
  // Nothing listens on this port until the child does, so the monitor's first read fails and sets
  // off the start.
  homeRig r(d, port);
  auto& st = r.st;
  pid_t child = 0;
  {
    // The jthread's destructor stops and joins the monitor at the end of this block, so no further
    // read runs once the child is killed below.
    std::jthread mon([&](std::stop_token s) { st->runHostMonitor(s); });
    ASSERT_TRUE(eventually([&] { return fs::exists(rec); }));
    Json j = readRecord(rec);
    ASSERT_TRUE(j.is_object());
    child = j["pid"].get<pid_t>();
    EXPECT_EQ(j["argv"], (Json{fakeHostProgram().string(), "-background"}));
    // Counted rather than just found, because an entry added beside the inherited "0" would leave
    // two of the same name.
    int embedded = 0;
    for (const auto& e : j["env"]) {
      const std::string s = e.get<std::string>();
      if (s.starts_with("VYR_EMBEDDED_HOST=")) {
        ++embedded;
        EXPECT_EQ(s, "VYR_EMBEDDED_HOST=1");
      }
    }
    EXPECT_EQ(embedded, 1);
    EXPECT_EQ(j["sid"], j["pid"]);  // a session of its own
    // Descriptors 0 to 2 must point at /dev/null; above them only sockets and the secret file are
    // refused.
    for (const auto& fd : j["fds"]) {
      const std::string target = fd["target"].get<std::string>();
      EXPECT_NE(target, secret.string());
      if (fd["fd"].get<int>() > 2) {
        EXPECT_FALSE(target.starts_with("socket:")) << target;
      } else {
        EXPECT_EQ(target, "/dev/null");
      }
    }
    // Checked before the test moves the clock, while the start is still open.
    EXPECT_TRUE(st->frame().starting);

    // It serves the API: the next ticks find it online, which clears the
    // start.
    ASSERT_TRUE(eventually([&] {
      // The monitor waits on this clock and not on real time, so each try moves it on a second.
      r.clk.advance(1s);
      auto f = st->frame();
      return f.online && !f.starting;
    }));
    // This ID was given only to the fake host through its environment, so the answer came from the
    // started program.
    EXPECT_EQ(st->frame().host.ID, "5550001112");
  }
  ::close(leak);
  // Guards the kill: a pid of 0 would signal the test's own process group.
  ASSERT_GT(child, 0);
  ::kill(child, SIGTERM);
  EXPECT_TRUE(st->waitTasks(20s));  // the child was reaped
  // Signal 0 only asks whether the pid exists. A zombie still does, so -1 means the child was
  // really waited for.
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_TRUE(st->frame().hostErr.empty());
}

TEST(HostStart, AProgramThatEndsBeforeAnsweringClearsStartingWithItsReason) {
  testhome::TempHome h;
  envVars env;
  env.set("VYR_FAKE_HOST_EXIT", "3");
  std::atomic<int> searches{0};
  viewerapp::homeDeps d;
  d.hostBinary = [&]() -> base::Result<fs::path> {
    ++searches;
    return fakeHostProgram();
  };
  homeRig r(d);
  // With the double answering, the Home could count as online, and startHost starts nothing then.
  r.api->setDown(true);
  r.st->startHost();
  ASSERT_TRUE(r.st->waitTasks(20s));
  auto f = r.st->frame();
  EXPECT_FALSE(f.starting);
  EXPECT_EQ(f.hostErr, "Host component stopped before it answered (exit status 3)");

  // The start button works again.
  env.set("VYR_FAKE_HOST_EXIT", "4");
  // The new exit status tells this run's message from one left over from the first.
  r.st->startHost();
  ASSERT_TRUE(r.st->waitTasks(20s));
  // Each start searches again; the path found the first time is not reused.
  EXPECT_EQ(searches.load(), 2);
  EXPECT_EQ(r.st->frame().hostErr, "Host component stopped before it answered (exit status 4)");
}

// A program file the system will not start (a file of another format, a
// script whose interpreter this user may not run, or one whose interpreter
// is gone) ends the start with why, in the words of the table of start
// failures (which every language has), never the system's English.
TEST(HostStart, AFileTheSystemWillNotStartSaysWhyInTheTablesWords) {
  testhome::TempHome h;
  const fs::path dir = h.root() / "app";
  fs::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
    const fs::path p = dir / name;
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
    return p;
  };
  const fs::path interp = write("interp", "#!/bin/sh\n", 0644);  // no execute permission
  struct Case {
    const char* what;
    fs::path program;
    std::string_view format;
  } cases[] = {
      {"a file of another format", write("vyr-host-garbage", std::string("\x7f" "ELF\x01\x02 not a program", 20), 0755),
       viewerapp::kHostNotAProgram},
      {"an interpreter without execute permission", write("vyr-host-noexec", "#!" + interp.string() + "\n", 0755),
       viewerapp::kHostNotAllowed},
      {"an interpreter that is gone", write("vyr-host-gone", "#!" + (dir / "nowhere").string() + "\n", 0755),
       viewerapp::kHostNotFoundToRun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All three files pass the search's own check, so the failure can only come from the attempt
    // to run them.
    ASSERT_TRUE(viewerapp::vyrExecutable(c.program));
    viewerapp::homeDeps d;
    d.hostBinary = [p = c.program]() -> base::Result<fs::path> { return p; };
    homeRig r(d);
    r.api->setDown(true);
    r.st->startHost();
    ASSERT_TRUE(r.st->waitTasks(20s));
    const auto f = r.st->frame();
    EXPECT_FALSE(f.starting);
    EXPECT_EQ(f.hostErr, uitext::FillTexts(c.format, {c.program.string()}));
    EXPECT_EQ(f.hostErr.find("start host component"), std::string::npos) << f.hostErr;
    EXPECT_EQ(f.hostErr.find(" error"), std::string::npos) << f.hostErr;
    for (const auto& lang : uitext::Langs()) {
      // English is the table's key itself, so it would equal the untranslated text.
      if (lang.Code == "en") continue;
      uitext::Set(lang.Code);
      EXPECT_NE(uitext::T(c.format), c.format) << lang.Code;
      // A translation that lost its %s would drop the program's path from the message.
      EXPECT_NE(uitext::T(c.format).find("%s"), std::string_view::npos) << lang.Code;
    }
    // The language is shared state, and the next case compares against English. The checks in the
    // loop are EXPECTs, so a failed one still gets here.
    uitext::Set("en");
  }
}

TEST(HostStart, StartsNothingWhileOnlineOrInAnEmbeddedBuild) {
  std::atomic<int> searches{0};
  viewerapp::homeDeps d;
  d.hostBinary = [&]() -> base::Result<fs::path> {
    ++searches;
    return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
  };
  {
    homeRig r(d);
    {
      // No monitor runs in this test, so online is set by hand, under the state's mutex.
      std::unique_lock lk(r.st->mu);
      r.st->online = true;
    }
    r.st->startHost();
    EXPECT_EQ(searches.load(), 0);
  }
  d.embeddedHost = true;
  homeRig r(d);
  {
    std::unique_lock lk(r.st->mu);
    // A leftover error shows that startHost clears it in an embedded build even though it starts
    // nothing.
    r.st->hostErr = "old";
  }
  r.st->startHost();
  // The counter spans both halves, so 0 here covers the online case as well.
  EXPECT_EQ(searches.load(), 0);
  EXPECT_TRUE(r.st->frame().hostErr.empty());
  EXPECT_FALSE(r.st->frame().starting);
}

}  // namespace
