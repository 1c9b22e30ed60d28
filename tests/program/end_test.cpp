// The program's end when it is not the user who closes it: its X server
// goes away (killed under it), or a signal to end comes (SIGTERM and SIGHUP,
// as a logout sends them, SIGINT from a terminal). Each round runs the program on an Xvfb of the round's own
// and ends it at a random moment: while it starts, with its window open,
// or in a session with the demo host with the clipboard shared. It must
// end by itself within the bounded time of a window close, in order (its
// sessions say goodbye to their host, and no task is left running), with
// the conventional status (1 without its X server, killed by the signal
// for a signal), with no core and no sanitizer report. A write of the Home to the host component that is
// under way when the end comes reaches the host, or is named in the log
// when the host never answers.
//
// The test runs in a network namespace of its own (loopback only); the
// programs it starts share it. VYR_END_ROUNDS sets the rounds of each kind
// (default 3): 50 for the long check by hand. VYR_END_NICE runs the
// programs at that niceness (19 for one given little CPU), and
// VYR_END_BUSY starts that many busy loops beside them for the test's time.
// VYR_END_QUIETLOG turns the viewers' quiet log on, and a failed round
// shows it (the times of the end's steps, to the millisecond).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/signal.hpp"
#include "testkit/hostapi/local_api.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

extern "C" int quietXErrors(Display*, XErrorEvent*) { return 0; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
// The quiet logs under a round's home (VYR_END_QUIETLOG), for a failure.
std::string quietOf(const fs::path& h) {
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(h, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == "quiet.log") out += "\nquiet log " + it->path().string() + ":\n" + slurp(it->path());
  return out;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int rounds() {
  const char* v = std::getenv("VYR_END_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 3;
}

// Starts argv with the environment given (added to this process's) in dir,
// its output into log, with cores allowed; in a process group of its own.
int envNumber(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

// Busy loops beside the programs, as many as VYR_END_BUSY says, for the
// object's life.
class BusyLoops {
 public:
  BusyLoops() {
    for (int i = 0; i < envNumber("VYR_END_BUSY"); ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& dir,
            const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  if (const int n = envNumber("VYR_END_NICE"); n != 0) (void)!::nice(n);
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_CORE, &unlimited);
  for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) ::_exit(126);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Waits for the child within limit: its wait status, or -1 when it is
// still running (then it is left running).
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return st;
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

void killGroup(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string statusText(int st) {
  if (st == -1) return "still running";
  if (WIFEXITED(st)) return fmt::format("exit status {}", WEXITSTATUS(st));
  if (WIFSIGNALED(st))
    return fmt::format("killed by signal {} ({}){}", WTERMSIG(st), ::strsignal(WTERMSIG(st)),
                       WCOREDUMP(st) ? ", core dumped" : "");
  return fmt::format("status {}", st);
}

std::mt19937& numbers() {
  static std::mt19937 rng{std::random_device{}()};
  return rng;
}

// An X server of the round's own, on a display number claimed in /tmp as
// scripts/with-display claims them (Xvfb's own choice cannot be trusted
// inside a network namespace).
class Xserver {
 public:
  explicit Xserver(const fs::path& log = "/dev/null") {
    // From a number of its own each time: a number that misbehaves is not
    // tried round after round.
    const int from = 40 + std::uniform_int_distribution<int>(0, 200)(numbers());
    for (int k = 0; k < 360 && pid_ <= 0; ++k) {
      const int n = 40 + (from - 40 + k) % 360;
      if (fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)) || fs::exists(fmt::format("/tmp/.X{}-lock", n))) continue;
      const std::string claim = fmt::format("/tmp/.vyr-display-{}", n);
      if (::mkdir(claim.c_str(), 0755) != 0) {
        // A claim whose run is gone is taken over.
        const std::string owner = slurp(claim + "/pid");
        if (owner.empty() || ::kill(std::atoi(owner.c_str()), 0) == 0 || errno == EPERM) continue;
        std::error_code ec;
        fs::remove_all(claim, ec);
        if (ec || ::mkdir(claim.c_str(), 0755) != 0) continue;
      }
      std::ofstream(claim + "/pid") << ::getpid() << "\n";
      claim_ = claim;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::dup2(fds[1], 3);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string d = fmt::format(":{}", n);
        // -noreset: with no window manager, the server would reset each
        // time its last client leaves (the test's own looks at it, the
        // viewer's check of the Shift key) and drop a connection that comes
        // in during the reset, the toolkit's among them ("x11 not
        // available"). A desktop's server always has clients.
        ::execlp("Xvfb", "Xvfb", d.c_str(), "-displayfd", "3", "-noreset", "-screen", "0", "1280x800x24", "-nolisten",
                 "tcp", nullptr);
        ::_exit(127);
      }
      ::close(fds[1]);
      std::string got;
      char c;
      while (::read(fds[0], &c, 1) == 1 && c != '\n') got.push_back(c);
      ::close(fds[0]);
      if (got.empty()) {
        ::waitpid(pid, nullptr, 0);
        std::error_code ec;
        fs::remove_all(claim_, ec);
        claim_.clear();
        continue;
      }
      pid_ = pid;
      number_ = std::atoi(got.c_str());
      display_ = ":" + got;
    }
  }
  ~Xserver() {
    kill(SIGKILL);
    std::error_code ec;
    if (!claim_.empty()) fs::remove_all(claim_, ec);
  }
  Xserver(const Xserver&) = delete;
  Xserver& operator=(const Xserver&) = delete;

  bool up() const { return pid_ > 0; }
  const std::string& display() const { return display_; }
  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // A server killed outright leaves its lock and socket behind; the
    // number is still claimed, so they are this server's.
    std::error_code ec;
    fs::remove(fmt::format("/tmp/.X{}-lock", number_), ec);
    fs::remove(fmt::format("/tmp/.X11-unix/X{}", number_), ec);
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Whether a client can connect.
  bool answers() const {
    XSetErrorHandler(quietXErrors);
    Display* d = XOpenDisplay(display_.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
  }
  // Whether a top-level window whose name ends with `suffix` is shown.
  bool hasWindow(const std::string& suffix) const {
    XSetErrorHandler(quietXErrors);
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return false;
    bool found = false;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        // The title is UTF-8 text in both properties, which XFetchName
        // (STRING only) does not read.
        for (const Atom prop : {XInternAtom(d, "_NET_WM_NAME", False), Atom(XA_WM_NAME)}) {
          Atom type = 0;
          int format = 0;
          unsigned long items = 0, after = 0;
          unsigned char* data = nullptr;
          if (XGetWindowProperty(d, kids[i], prop, 0, 4096, False, AnyPropertyType, &type, &format, &items, &after,
                                 &data) == Success &&
              data) {
            found = found || (format == 8 && std::string_view(reinterpret_cast<const char*>(data), items).ends_with(suffix));
            XFree(data);
          }
        }
      }
      if (kids) XFree(kids);
    }
    XCloseDisplay(d);
    return found;
  }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
  std::string display_;
  std::string claim_;
};

// The X server killed, or a signal sent to the program.
struct Ending {
  int signal = 0;  // 0: the X server killed
  std::string name() const { return signal == 0 ? "X server killed" : std::string("SIG") + ::sigabbrev_np(signal); }
};
const Ending kEndings[] = {{0}, {SIGTERM}, {SIGHUP}, {SIGINT}};

const char* kWindowTitle = "connect to a computer";

// What every end must show, whatever its moment.
void expectCleanEnd(Ending how, int status, const std::string& log, const fs::path& dir) {
  ASSERT_NE(status, -1) << "the program did not end; its log:\n" << log;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
    EXPECT_EQ(log.find(report), std::string::npos) << report << " in the log:\n" << log;
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_FALSE(e.path().filename().string().starts_with("core")) << "a core was left: " << e.path();
  if (how.signal == 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << statusText(status) << "; the log:\n" << log;
    // Connected to the server when it went: the program says it ends.
    if (log.find("x11: lost the connection to the X server") != std::string::npos) {
      EXPECT_NE(log.find("; the program ends"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("goes on without it\n"), log.rfind("goes on without it\n")) << log;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == how.signal && !WCOREDUMP(status))
        << statusText(status) << "; the log:\n" << log;
  }
}

class ProgramEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/program-end-XXXXXX";
    root = ::mkdtemp(t);
    ::chmod(root.c_str(), 0755);
    fs::create_directories(root / "files");
    std::ofstream(root / "files" / "hello.txt") << "hello\n";
  }
  void TearDown() override {
    killGroup(demo);
    fs::remove_all(root);
  }

  // The demo host on 127.0.0.1:9150, for the whole test.
  void startDemoHost() {
    demo = spawn({DEMO_HOST, "-port", "9150", "-folder", (root / "files").string(), "-size", "320x200"}, {}, root,
                 root / "demo.log");
    ASSERT_TRUE(waitFor([&] { return slurp(root / "demo.log").find("listening") != std::string::npos; }, 60s))
        << slurp(root / "demo.log");
  }
  int demoSaid(std::string_view what) const {
    const std::string log = slurp(root / "demo.log");
    int n = 0;
    for (std::size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  int viewersSeen() const { return demoSaid("a viewer connected"); }
  int goodbyes() const { return demoSaid("control bye"); }
  bool live(int session) const { return demoSaid(fmt::format("session {}: control", session)) > 0; }

  // A fresh home for a round.
  fs::path roundHome(int i) {
    const fs::path h = root / fmt::format("round-{}", i);
    for (const char* d : {"config", "cache", "data", "state", "runtime"}) fs::create_directories(h / d);
    ::chmod((h / "runtime").c_str(), 0700);
    if (std::getenv("VYR_END_QUIETLOG")) std::ofstream(h / "config" / "qev-viewer-prefs.json") << "{\"quietLog\": true}";
    return h;
  }
  static std::vector<std::string> envFor(const fs::path& h, const Xserver& x) {
    const std::string s = h.string();
    return {"HOME=" + s,
            "XDG_CONFIG_HOME=" + s + "/config",
            "XDG_CACHE_HOME=" + s + "/cache",
            "XDG_DATA_HOME=" + s + "/data",
            "XDG_STATE_HOME=" + s + "/state",
            "XDG_RUNTIME_DIR=" + s + "/runtime",
            "DISPLAY=" + x.display(),
            "SDL_VIDEODRIVER=x11"};
  }

  fs::path root;
  pid_t demo = -1;
  std::mt19937 rng{std::random_device{}()};
  int ms(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};

}  // namespace

// The program itself with a session to the demo host (clipboard shared),
// ended at a random moment: while it starts, once its window shows, or
// in the session.
TEST_F(ProgramEnd, TheViewerEndsInOrderWhenItsXServerGoesOrASignalComes) {
  startDemoHost();
  BusyLoops busy;
  int inSession = 0;
  for (const Ending how : kEndings) {
    for (int i = 0; i < rounds(); ++i) {
      const int round = how.signal * 1000 + i;
      SCOPED_TRACE(fmt::format("{} round {}", how.name(), i));
      const fs::path h = roundHome(round);
      Xserver x(h / "xvfb.log");
      ASSERT_TRUE(x.up());
      const int before = viewersSeen();
      const int byes = goodbyes();
      const pid_t viewer = spawn({VIEWER, "-connect", "-host", "127.0.0.1"}, envFor(h, x), h, h / "viewer.log");
      // The moment: a third of the rounds while it starts, the rest once
      // its window shows, half of those in the session.
      const int kind = i % 3;
      if (kind == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms(0, 1500)));
      } else {
        // A viewer that found no display ends at once: no need to wait on.
        auto noDisplay = [&] { return slurp(h / "viewer.log").find("gui: no display") != std::string::npos; };
        ASSERT_TRUE(waitFor([&] { return x.hasWindow(kWindowTitle) || noDisplay(); }, 60s) && !noDisplay())
            << "the X server " << x.display() << (x.running() ? " runs" : " is gone")
            << (x.answers() ? " and answers" : " and does not answer") << "; its log:\n"
            << slurp(h / "xvfb.log") << "the viewer:\n" << slurp(h / "viewer.log");
        if (kind == 2) {
          ASSERT_TRUE(waitFor([&] { return live(before + 1); }, 60s)) << slurp(root / "demo.log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms(0, 1500)));
      }
      // Live: the viewer sent its first control messages in the session.
      const bool wasInSession = live(before + 1);
      const auto t0 = std::chrono::steady_clock::now();
      if (how.signal == 0) x.kill(SIGKILL);
      else ::kill(viewer, how.signal);
      // The end is bounded as a window close is (3 s), with room for a
      // loaded machine.
      const int status = waitExit(viewer, 20s);
      const auto took = std::chrono::steady_clock::now() - t0;
      if (status == -1) killGroup(viewer);
      const std::string log = slurp(h / "viewer.log");
      expectCleanEnd(how, status, log, h);
      EXPECT_EQ(log.find("while these tasks still run"), std::string::npos) << "tasks were left:\n" << log << quietOf(h);
      EXPECT_LT(took, 10s) << log;
      if (kind != 0 && how.signal != 0) {
        EXPECT_NE(log.find("the program ends on " + how.name()), std::string::npos) << log;
      }
      if (kind != 0 && how.signal == 0) {
        EXPECT_NE(log.find("x11: lost the connection to the X server"), std::string::npos) << log;
        // The window ran its close steps, also when its own thread found
        // the server gone.
        EXPECT_NE(log.find("window destroyed:"), std::string::npos) << log;
      }
      if (wasInSession) {
        ++inSession;
        // The session ended in order: the host heard the viewer leave.
        EXPECT_TRUE(waitFor([&] { return goodbyes() > byes; }, 5s)) << slurp(root / "demo.log") << "\nviewer:\n" << log << quietOf(h);
      }
    }
  }
  EXPECT_GT(inSession, 0) << "no round ended in a session";
}

// A signal that comes while the program is only just starting, before any
// of its code but its first line has run (here: from a library loaded
// ahead of the program's own, while the libraries start) is held until the
// program can end in order, and then ends it so: with its line in the log
// and by that signal, not at once by the signal's default action.
TEST_F(ProgramEnd, ASignalWhileTheProgramsLibrariesStartEndsItInOrder) {
  for (const Ending how : kEndings) {
    if (how.signal == 0) continue;
    SCOPED_TRACE(how.name());
    const fs::path h = roundHome(how.signal + 2000);
    Xserver x(h / "xvfb.log");
    ASSERT_TRUE(x.up());
    std::vector<std::string> env = envFor(h, x);
    env.push_back(std::string("LD_PRELOAD=") + EARLY_SIGNAL);
    env.push_back(fmt::format("VYR_EARLY_SIGNAL={}", how.signal));
    // An AddressSanitizer build wants its own library first; the one put
    // ahead of it here is not built with it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    const pid_t viewer = spawn({VIEWER}, env, h, h / "viewer.log");
    const int status = waitExit(viewer, 30s);
    if (status == -1) killGroup(viewer);
    const std::string log = slurp(h / "viewer.log");
    expectCleanEnd(how, status, log, h);
    EXPECT_NE(log.find("the program ends on " + how.name()), std::string::npos)
        << "the signal was not held until the program could end in order; " << statusText(status) << "; the log:\n"
        << log;
    EXPECT_EQ(log.find("while these tasks still run"), std::string::npos) << "tasks were left:\n" << log << quietOf(h);
  }
}

// A write of the Home to the host component under way when the end comes
// (the host holds its answer): it reaches the host, and it either finishes
// when the host answers during the end, or is named in the log when the
// host never does.
TEST_F(ProgramEnd, AHomeWriteUnderWayReachesTheHostOrIsNamed) {
  auto api = std::make_shared<testkit::hostapi::LocalApi>();
  testkit::hostapi::LocalApiServer srv(api);
  int hits = 0;
  BusyLoops busy;
  for (const Ending how : kEndings) {
    for (int i = 0; i < rounds(); ++i) {
      const bool answered = i % 2 == 0;
      SCOPED_TRACE(fmt::format("{} round {}, the host {}", how.name(), i, answered ? "answers" : "never answers"));
      base::Signal answer;
      testkit::hostapi::Script held;
      held.delayOnly = true;
      held.holdUntil = answer;
      api->script("POST", "/api/pin", held);
      const fs::path h = roundHome(100000 + how.signal * 1000 + i);
      Xserver x(h / "xvfb.log");
      ASSERT_TRUE(x.up());
      std::vector<std::string> env = envFor(h, x);
      env.push_back(fmt::format("VYR_HOST_API_PORT={}", srv.port()));
      env.push_back("VYR_HOST_BINARY=/bin/true");
      const pid_t prog = spawn({DESK_PROGRAM, "-post", "/api/pin"}, env, h, h / "program.log");
      ASSERT_TRUE(waitFor([&] { return slurp(h / "program.log").find("desk_program: posted") != std::string::npos; },
                          60s))
          << slurp(h / "program.log");
      ASSERT_TRUE(api->awaitHits("POST", "/api/pin", ++hits)) << "the write never reached the host";
      std::this_thread::sleep_for(std::chrono::milliseconds(ms(0, 300)));
      if (how.signal == 0) x.kill(SIGKILL);
      else ::kill(prog, how.signal);
      if (answered) answer.fire();
      const int status = waitExit(prog, 20s);
      if (status == -1) killGroup(prog);
      answer.fire();
      const std::string log = slurp(h / "program.log");
      expectCleanEnd(how, status, log, h);
      const bool named = log.find("POST /api/pin") != std::string::npos || log.find("Home writes") != std::string::npos;
      if (answered) {
        EXPECT_FALSE(named) << "a write the host answered was cut:\n" << log;
      } else {
        EXPECT_TRUE(named) << "a write the host never answered was not named:\n" << log;
      }
    }
  }
  api->clearScripts();
}
