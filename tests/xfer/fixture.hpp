#pragma once
// What the transfer tests share: a private home with a local folder and the
// host's shared folder, a fake clock for every wait in seconds, a host
// double on the loopback that serves the file protocol over its folder (or
// leaves channel 3 to the test), and session models connected to it. Waits
// are generous and poll; nothing sleeps through the model's own waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/file.hpp"
#include "dbg/quiet.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/host/msg_pipe.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/state_work.hpp"

namespace xfertest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using viewerapp::App;
using viewerapp::AppPtr;
using viewerapp::xferPtr;

inline constexpr auto kPatience = 60s;  // far beyond any expected wait
inline constexpr const char* kDevice = "viewer-00112233aabbccdd";

// The largest file of most round trips: a few MiB, enough for many frames
// and a partial last one.
inline constexpr std::int64_t kLargestFile = (std::int64_t(3) << 20) + 17;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline wire::Msg msg(std::string kind) {
  wire::Msg m;
  m.Kind = std::move(kind);
  return m;
}

// A deterministic byte pattern of any length, made fast enough for
// hundreds of MiB; seeds give different contents.
inline void fillPattern(std::uint8_t* p, std::size_t n, std::uint64_t seed, std::uint64_t at) {
  for (std::size_t i = 0; i < n; i++) {
    std::uint64_t x = (at + i) / 8 * 0x9E3779B97F4A7C15ull + seed * 0xD1B54A32D192ED03ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    p[i] = static_cast<std::uint8_t>(x >> (((at + i) % 8) * 8));
  }
}

inline void writePattern(const fs::path& path, std::int64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> buf(4 << 20);
  for (std::int64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, std::int64_t(buf.size())));
    fillPattern(buf.data(), n, seed, static_cast<std::uint64_t>(at));
    out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(n));
    at += std::int64_t(n);
  }
}

inline base::Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether two files hold the same bytes (both must exist).
inline bool sameFiles(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  if (!fs::is_regular_file(a, ea) || !fs::is_regular_file(b, eb)) return false;
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return true;
}

inline std::string sha256Hex(base::ByteView data) {
  viewerapp::sha256Stream h;
  h.update(data);
  return h.hex();
}

// A copy of a row, taken under the model's lock.
inline viewerapp::xfer rowOf(App& a, const xferPtr& r) {
  std::lock_guard lk(a.mu);
  return *r;
}
inline std::string stateOfRow(App& a, const xferPtr& r) { return rowOf(a, r).state; }

// A download file long enough to be cut off in the middle by a test, after
// at least kArrived bytes of it arrived.
inline constexpr std::int64_t kLong = std::int64_t(40) << 20;
inline constexpr std::int64_t kArrived = std::int64_t(1) << 20;

// Cuts the link of a running download once part of it arrived here (a link
// the host cuts itself may take the last bytes it sent with it, all of them
// on a loaded machine): the row waits, queued, to continue.
inline void cutOff(App& a, const xferPtr& row, const testkit::HostSessionPtr& s) {
  ASSERT_TRUE(eventually([&] { return rowOf(a, row).done >= kArrived; }));
  s->abort();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a.mu);
    return a.cli == nullptr && row->state == "queued" && row->resumable;
  }));
}

inline bool logHas(App& a, std::string_view part) {
  for (const auto& l : a.logSnapshot())
    if (l.find(part) != std::string::npos) return true;
  return false;
}
// A log line may be written just after the state a test waits for, by
// the thread that set it: wait for it rather than look once.
inline bool logSoon(App& a, std::string_view part) {
  return eventually([&] { return logHas(a, part); }, std::chrono::seconds(20));
}
inline int logCount(App& a, std::string_view part) {
  int n = 0;
  for (const auto& l : a.logSnapshot())
    if (l.find(part) != std::string::npos) n++;
  return n;
}

// The viewer's end of an in-memory link to the host double, passing every
// call on; a test overrides WriteMsg to hold or fail what the viewer sends.
class PassingEnd : public vtransport::Transport {
 public:
  explicit PassingEnd(testkit::PipeEndPtr e) : end_(std::move(e)) {}
  base::Status Close() override { return end_->Close(); }
  base::Status Abort() override { return end_->Abort(); }
  base::Status SetReadDeadline(base::TimePoint t) override { return end_->SetReadDeadline(t); }
  base::Result<base::Bytes> ReadMsg() override { return end_->ReadMsg(); }
  base::Status WriteMsg(base::ByteView msg) override { return end_->WriteMsg(msg); }
  const testkit::PipeEndPtr& pipe() const { return end_; }

 protected:
  testkit::PipeEndPtr end_;
};

// The viewer's end of a pipe that holds one write: the first one on a
// channel, of at least minBytes, after `pass` such writes went through and
// once armed. The held write waits until released and then goes to the
// pipe, which the test may have cut meanwhile.
class GatedEnd : public PassingEnd {
 public:
  GatedEnd(testkit::PipeEndPtr e, std::uint8_t channel, std::size_t minBytes, int pass)
      : PassingEnd(std::move(e)), channel_(channel), minBytes_(minBytes), pass_(pass) {}

  std::atomic<bool> armed{false};
  base::Signal held;     // a write waits at the gate
  base::Signal release;  // the held write goes on

  base::Status WriteMsg(base::ByteView msg) override {
    if (armed && !msg.empty() && msg[0] == channel_ && msg.size() >= minBytes_ && seen_++ >= pass_ &&
        !held.fired()) {
      held.fire();
      (void)release.waitFor(kPatience);
    }
    return end_->WriteMsg(msg);
  }

 private:
  const std::uint8_t channel_;
  const std::size_t minBytes_;
  const int pass_;
  std::atomic<int> seen_{0};
};

class XferTest : public ::testing::Test {
 protected:
  XferTest() {
    fs::create_directories(hostDir());
    fs::create_directories(localDir());
  }

  void SetUp() override {
    forgetProcessState();
    dbg::quietLog().closeFile();
    dbg::SetQuiet(true);
  }

  void TearDown() override {
    for (auto& a : apps_) a->disconnect();
    host.stop();
    if (files) files->stop();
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

  fs::path hostDir() const { return home_.root() / "host"; }
  fs::path localDir() const { return home_.root() / "local"; }

  // The host double serves its folder (call before a model connects).
  testkit::FileHost& serveFiles() {
    if (!files) {
      files = std::make_unique<testkit::FileHost>(hostDir());
      files->serve(host);
    }
    return *files;
  }

  // On the fixture's clock unless the test names another.
  AppPtr makeApp(base::Clock* on = nullptr) {
    viewerapp::appOptions o;
    o.clock = on ? on : &clock;
    o.dial = viewerapp::defaultDialSeams(nullptr);
    o.dial->upgrade = [](AppPtr, std::string, viewerapp::clientPtr) {};
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp(host.ip(), host.port(), kDevice, true, std::move(o));
    apps_.push_back(a);
    return a;
  }

  static bool connected(App& a) {
    std::lock_guard lk(a.mu);
    return a.cli && a.state == viewerapp::stConnected;
  }

  AppPtr connectedApp() {
    auto a = makeApp();
    a->connect();
    EXPECT_TRUE(eventually([&] { return connected(*a); }));
    return a;
  }

  // After the link dropped: moves the fake clock on until the model's own
  // reconnect loop has a live, accepted session again.
  bool reconnect(App& a) {
    if (!eventually([&] {
          std::lock_guard lk(a.mu);
          return a.cli == nullptr;
        }))
      return false;
    return eventually([&] {
      if (connected(a)) return true;
      clock.advance(1s);
      std::this_thread::sleep_for(5ms);
      return false;
    });
  }

  // The model dials the host double over in-memory pipes; the viewer's end
  // of its first link is what wrap makes of the pipe's end, later links
  // are plain.
  void dialFirstThrough(App& a, std::function<vtransport::TransportPtr(testkit::PipeEndPtr)> wrap) {
    viewerapp::dialSeams d = viewerapp::defaultDialSeams(nullptr);
    d.upgrade = [](AppPtr, std::string, viewerapp::clientPtr) {};
    auto first = std::make_shared<bool>(true);
    d.address = [this, wrap = std::move(wrap), first](std::string_view, int, std::string_view, bool, base::Duration) {
      auto [viewerEnd, hostEnd] = testkit::msgPipe();
      host.serveSession(hostEnd);
      vtransport::TransportPtr t = viewerEnd;
      if (std::exchange(*first, false)) t = wrap(viewerEnd);
      return base::Result<viewerapp::clientPtr>(viewerapp::client::make(t, "LAN"));
    };
    a.setDialSeams(d);
  }

  // The session the host double serves next, after its handshake.
  testkit::HostSessionPtr hostSession() {
    auto s = host.nextSession(kPatience);
    EXPECT_TRUE(s);
    if (s) {
      EXPECT_TRUE(s->waitHandshake(kPatience));
    }
    return s;
  }

  bool waitState(App& a, const xferPtr& r, std::string_view state) {
    const bool ok = eventually([&] { return stateOfRow(a, r) == state; });
    if (!ok) {
      auto c = rowOf(a, r);
      std::string log;
      for (const auto& l : a.logSnapshot()) log += "\n  " + l;
      ADD_FAILURE() << "row " << c.name << " is " << c.state << " (" << c.err << "), not " << state
                    << "; the session log:" << log;
    }
    return ok;
  }

  // How many sleeps of d the fake clock has been asked for so far.
  int requestedSleeps(base::Duration d) const {
    int n = 0;
    for (const auto& r : clock.requested()) n += r == d;
    return n;
  }
  bool awaitRequestedSleeps(base::Duration d, int n) const {
    return eventually([&] { return requestedSleeps(d) >= n; });
  }

  // After the host killed the link under a transfer: the model reconnects
  // on its own. An upload whose bytes had all been taken by the socket before
  // the drop was noticed waits in "verifying"; its size check 30 s later
  // finds no finished file on the host and sends it back to the queue.
  bool resumeAfterDrop(App& a, const xferPtr& r) {
    if (!eventually([&] {
          std::lock_guard lk(a.mu);
          return a.cli == nullptr && r->state != "active";
        }))
      return false;
    const bool verifying = stateOfRow(a, r) == "verifying";
    if (!reconnect(a)) return false;
    if (verifying && stateOfRow(a, r) == "verifying") {
      if (!awaitRequestedSleeps(std::chrono::seconds(30), 1)) return false;
      clock.advance(std::chrono::seconds(30));
    }
    return true;
  }

  std::string quietText() const {
    auto t = base::readFile(home_.state() / "VYR" / "quiet.log", 1 << 24);
    return t ? *t : std::string();
  }
  int quietCount(std::string_view part) const {
    const std::string t = quietText();
    int n = 0;
    for (auto i = t.find(part); i != std::string::npos; i = t.find(part, i + 1)) n++;
    return n;
  }

  testhome::TempHome home_;  // first: everything below may use the files
  // Each test's clock starts an hour after the last one's, so the
  // process-wide rate stamps of the diagnostic lines never lie ahead of it.
  static base::WallTime nextWallStart() {
    static int n = 0;
    return base::WallTime(std::chrono::hours(24 * 365 * 56 + ++n));
  }
  base::FakeClock clock{nextWallStart()};
  testkit::HostDouble host;
  std::unique_ptr<testkit::FileHost> files;
  std::shared_ptr<testkit::media::FakeClipboard> clip = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener;

 private:
  std::vector<AppPtr> apps_;
};

}  // namespace xfertest
