#pragma once
// What the pane and batch tests share: a private home, a folder of local
// files, a fake clock for the waits in seconds, fake clipboard and sound,
// and session models made against them (connected to the host double when
// a test needs the remote side). Waits poll with generous limits.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "dbg/quiet.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/state_work.hpp"

namespace panestest {

using namespace std::chrono_literals;
using viewerapp::App;
using viewerapp::AppPtr;
namespace fs = std::filesystem;

inline constexpr auto kPatience = 20s;
inline constexpr const char* kDevice = "viewer-00112233aabbccdd";

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline void writeFile(const fs::path& p, const std::string& content = {}) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

inline std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline int countLines(App& a, std::string_view part) {
  int n = 0;
  for (const auto& l : a.logSnapshot())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}
inline bool logHas(App& a, std::string_view line) {
  for (const auto& l : a.logSnapshot())
    if (l == line) return true;
  return false;
}

// State work that waits in a queue until the test runs it, in any order:
// shows what a call does on its own task and what it leaves to the
// background.
class HeldWork {
 public:
  HeldWork() {
    viewerapp::setStateWorkRunner([this](viewerapp::StateWork w) {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(w));
    });
  }
  ~HeldWork() {
    viewerapp::setStateWorkRunner({});
    runAll();
  }
  std::size_t size() {
    std::lock_guard lk(mu_);
    return q_.size();
  }
  // Runs the piece at index i (0 = oldest) and removes it.
  void run(std::size_t i) {
    viewerapp::StateWork w;
    {
      std::lock_guard lk(mu_);
      w = std::move(q_.at(i));
      q_.erase(q_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    w();
  }
  void runAll() {
    while (size() > 0) run(0);
  }

 private:
  std::mutex mu_;
  std::deque<viewerapp::StateWork> q_;
};

class PanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetProcessState();
    dbg::quietLog().closeFile();
    dbg::SetQuiet(true);
    fs::create_directories(dir);
  }

  void TearDown() override {
    for (auto& a : apps_) a->disconnect();
    // The models go first: the waits they started end with them.
    apps_.clear();
    EXPECT_TRUE(viewerapp::waitStateWorkIdle(std::chrono::milliseconds(kPatience)));
    dbg::SetQuiet(false);
    dbg::quietLog().closeFile();
    forgetProcessState();
  }

  static void forgetProcessState() {
    viewerapp::testing::resetPrefsProcessState();
    viewerapp::testing::forgetE2EKeyStore();
    viewerapp::testing::resetSessionRegistries();
  }

  AppPtr makeApp(std::string target = "127.0.0.1", int port = 9) {
    viewerapp::appOptions o;
    o.clock = &clock;
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp(target, port, kDevice, true, std::move(o));
    apps_.push_back(a);
    return a;
  }

  // Runs op and waits until the local listing version moved past what it
  // was before.
  template <class Op>
  void andListed(App& a, Op op) {
    const auto before = localVer(a);
    op();
    ASSERT_TRUE(eventually([&] { return localVer(a) > before; }));
  }
  static std::int64_t localVer(App& a) {
    std::lock_guard lk(a.mu);
    return a.files.localListVer;
  }

  std::string quietText() const {
    auto t = base::readFile(home_.state() / "VYR" / "quiet.log", 1 << 22);
    return t ? *t : std::string();
  }

  testhome::TempHome home_;  // first: everything below may use the files
  fs::path dir = home_.root() / "data";
  base::FakeClock clock;
  std::shared_ptr<testkit::media::FakeClipboard> clip = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener;

  void keep(const AppPtr& a) { apps_.push_back(a); }

 private:
  std::vector<AppPtr> apps_;
};

// A host double on the loopback that serves its own folder (hostDir) over
// the file protocol, and models connected to it. The default application
// that opens copies is replaced by a list of the paths handed to it.
class HostPanesTest : public PanesTest {
 protected:
  void SetUp() override {
    PanesTest::SetUp();
    fs::create_directories(hostDir());
    fs::create_directories(localDir());
    files = std::make_unique<testkit::FileHost>(hostDir());
    files->serve(host);
    viewerapp::setDefaultAppOpener([this](const std::string& p) {
      std::lock_guard lk(openedMu_);
      opened_.push_back(p);
    });
  }
  void TearDown() override {
    PanesTest::TearDown();
    host.stop();
    files->stop();
    viewerapp::setDefaultAppOpener({});
  }

  fs::path hostDir() const { return home_.root() / "host"; }
  fs::path localDir() const { return home_.root() / "local"; }

  // A model connected to the host double (or to another double), its waits
  // on the fake clock unless another is given.
  AppPtr connectedApp(testkit::HostDouble* other = nullptr, base::Clock* clk = nullptr) {
    testkit::HostDouble& h = other ? *other : host;
    viewerapp::appOptions o;
    o.clock = clk ? clk : &clock;
    o.dial = viewerapp::defaultDialSeams(nullptr);
    o.dial->upgrade = [](AppPtr, std::string, viewerapp::clientPtr) {};
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp(h.ip(), h.port(), kDevice, true, std::move(o));
    keep(a);
    a->connect();
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(a->mu);
      return a->cli && a->state == viewerapp::stConnected;
    }));
    return a;
  }

  // The host's session after its handshake.
  testkit::HostSessionPtr hostSession(testkit::HostDouble* other = nullptr) {
    auto s = (other ? *other : host).nextSession(kPatience);
    EXPECT_TRUE(s);
    if (s) {
      EXPECT_TRUE(s->waitHandshake(kPatience));
    }
    return s;
  }

  std::vector<std::string> openedCopies() {
    std::lock_guard lk(openedMu_);
    return opened_;
  }

  testkit::HostDouble host;
  std::unique_ptr<testkit::FileHost> files;

 private:
  std::mutex openedMu_;
  std::vector<std::string> opened_;
};

// Copies of the queue's rows, taken under the lock.
inline std::vector<viewerapp::xfer> rowsOf(App& a) {
  std::lock_guard lk(a.mu);
  std::vector<viewerapp::xfer> out;
  for (const auto& r : a.files.xfers) out.push_back(*r);
  return out;
}
// Whether every row of the queue is finished (and there are n of them).
inline bool allFinished(App& a, std::size_t n) {
  std::lock_guard lk(a.mu);
  if (a.files.xfers.size() != n) return false;
  for (const auto& r : a.files.xfers)
    if (!r->finished()) return false;
  return true;
}
inline std::size_t promptCount(App& a) {
  std::lock_guard lk(a.mu);
  return a.files.overPrompt.size();
}

// Copies of the pane fields a test looks at, taken under the lock.
struct paneCopy {
  std::string path, parent, err, note;
  std::vector<wire::DirEntry> entries;
  std::int64_t ver = 0;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Name);
    return out;
  }
};
inline paneCopy localOf(App& a) {
  std::lock_guard lk(a.mu);
  const auto& f = a.files;
  return {f.localPath, f.localParent, f.localErr, f.localNote, f.localEntries, f.localListVer};
}
inline paneCopy remoteOf(App& a) {
  std::lock_guard lk(a.mu);
  const auto& f = a.files;
  return {f.remotePath, f.remoteParent, f.remoteErr, f.remoteNote, f.remoteEntries, f.remoteListVer};
}

}  // namespace panestest
