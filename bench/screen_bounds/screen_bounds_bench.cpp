// What a host can make the viewer spend with the screen channel.
//
// A session connected to the host double over loopback, its tab drawn by a
// window loop of its own as a window does (a frame whenever the session
// asks for one, the toolkit's rendering of the frame included, 1280 x 860),
// and the host sends, each in a fresh session:
// - a 16384 x 16384 size (a message of 5 bytes);
// - a hostile tile: a flat JPEG of 16384 x 16384 (one MiB, seconds of a
//   core and a gigabyte to decode whole);
// - the largest tile taken: a flat 4096 x 4096 JPEG into a 16384 x 16384
//   picture, the whole of it in view; then the user disconnects.
// Each is followed by a chat line from the host, which the session must
// read soon after: the read task is not held up behind the picture.
// For each: the growth of the process's peak resident memory, the CPU time
// of the whole process from the message until the session settled (the
// window's frames included), the longest frame of the window meanwhile and
// the time until the chat line was read; after the Disconnect, the memory
// still resident above what it was before the picture came. Each is the
// median of five sessions; the goal lines come last.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/clock.hpp"
#include "gui/headless.hpp"
#include "openh264/frame_msg.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "testkit/media/jpeg_encode.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"
#include "viewerapp/views/ui.hpp"

namespace {

using benchrig::cpuMs;
using benchrig::waitFor;
using benchrig::ms;

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr double kMiB = 1024.0 * 1024.0;

// A "Key:  N kB" line of /proc/self/status, in bytes.
double statusBytes(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string k(key);
  while (std::getline(f, line))
    if (line.rfind(k, 0) == 0) return double(std::stoll(line.substr(k.size()))) * 1024.0;
  return 0;
}

// The peak resident memory starts again from what is resident now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A session with the host double and the window loop that draws its tab.
struct Session {
  testhome::TempHome home;
  testkit::HostDouble host;
  testkit::HostSessionPtr hs;
  testkit::media::FakeOpener sound;
  viewerapp::AppPtr app;
  std::unique_ptr<viewerapp::ui> u;

  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;
  bool stop = false;
  double longestFrame = 0;
  int frames = 0;
  int pictureW = 0;  // the picture's width as the last frame drew it
  std::thread window;

  bool start() {
    viewerapp::appOptions o;
    o.clipboard = std::make_shared<testkit::media::FakeClipboard>();
    o.openPlayer = sound.opener();
    o.listLocalFolder = false;
    app = viewerapp::newApp(host.ip(), host.port(), "viewer-00112233aabbccdd", true, std::move(o));
    app->setInvalidate([this] {
      std::lock_guard lk(mu);
      asked = true;
      cv.notify_all();
    });
    u = viewerapp::newUI(host.ip(), host.port());
    app->connect();
    if (!waitFor(
            [&] {
              std::lock_guard lk(app->mu);
              return app->state == viewerapp::stConnected;
            },
            20s))
      return false;
    hs = host.nextSession(20s);
    if (!hs) return false;
    window = std::thread([this] { loop(); });
    return true;
  }

  // A frame whenever the session or the last frame asks for one, at most
  // every 15 ms as a window's loop paces itself; between them the window
  // rests.
  void loop() {
    gui::test::Frame fr({1280, 860});
    for (;;) {
      {
        std::unique_lock lk(mu);
        const auto wake = fr.state().redrawAt;
        const bool again = fr.state().redraw;
        if (wake && !again) {
          const auto in = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - std::chrono::system_clock::now());
          cv.wait_for(lk, std::max(in, 0ms), [&] { return asked || stop; });
        } else if (!again) {
          cv.wait(lk, [&] { return asked || stop; });
        }
        if (stop) return;
        asked = false;
      }
      const auto t0 = steady::now();
      fr.layout([&](gui::Context& c) { return viewerapp::layout(*u, *app, c); });
      (void)fr.render();
      const double took = ms(steady::now() - t0);
      {
        std::lock_guard lk(mu);
        longestFrame = std::max(longestFrame, took);
        ++frames;
        pictureW = u->picSrc.w;
      }
      std::this_thread::sleep_for(15ms);
    }
  }

  void resetFrames() {
    std::lock_guard lk(mu);
    longestFrame = 0;
    frames = 0;
  }
  int shownWidth() {
    std::lock_guard lk(mu);
    return pictureW;
  }
  std::size_t chatLines() {
    std::lock_guard lk(app->mu);
    return app->chat.size();
  }
  bool sendChat() {
    wire::Msg m;
    m.Kind = "chat";
    m.Text = "still there?";
    m.Name = "host";
    m.FromHost = true;
    return bool(hs->sendCtrl(m));
  }

  ~Session() {
    {
      std::lock_guard lk(mu);
      stop = true;
      cv.notify_all();
    }
    if (window.joinable()) window.join();
    if (app) app->disconnect();
    host.stop();
    u.reset();
    app.reset();
    (void)viewerapp::waitStateWorkIdle(30s);
  }
};

struct Figures {
  double peakMiB = 0;     // growth of the peak resident memory
  double cpuMs = 0;       // CPU time of the process
  double frameMs = 0;     // the longest window frame
  double chatMs = 0;      // the chat line after the picture, read after
  double leftMiB = 0;     // resident after the Disconnect, above before
  bool ok = false;
};

// One scenario in a fresh session: `send` sends the picture's messages,
// `settled` says when the session has taken them in (after the chat line
// was read), and with `disconnect` the user disconnects after.
Figures run(const std::function<bool(testkit::ScreenSender&)>& send,
            const std::function<bool(Session&)>& settled, bool disconnect) {
  Figures f;
  Session s;
  if (!s.start()) return f;
  testkit::ScreenSender tx(s.hs);
  std::this_thread::sleep_for(300ms);  // the tab's first frames
  const std::size_t chats = s.chatLines();
  const double rssBefore = statusBytes("VmRSS:");
  s.resetFrames();
  resetPeak();
  const double cpu0 = cpuMs();
  const auto t0 = steady::now();
  if (!send(tx)) return f;
  const auto chatSent = steady::now();
  if (!s.sendChat()) return f;
  if (!waitFor([&] { return s.chatLines() > chats; }, 120s)) return f;
  f.chatMs = ms(steady::now() - chatSent);
  if (!waitFor([&] { return settled(s); }, 120s)) return f;
  // A few more frames of the settled picture.
  std::this_thread::sleep_for(300ms);
  (void)t0;
  f.cpuMs = cpuMs() - cpu0;
  f.peakMiB = (statusBytes("VmHWM:") - rssBefore) / kMiB;
  {
    std::lock_guard lk(s.mu);
    f.frameMs = s.longestFrame;
  }
  if (disconnect) {
    s.app->disconnect();
    // The tab's frames after it, then the rest in which the memory goes
    // back to the system.
    std::this_thread::sleep_for(1500ms);
    f.leftMiB = (statusBytes("VmRSS:") - rssBefore) / kMiB;
  }
  f.ok = true;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Goals {
  double peakMiB, cpuMs, frameMs, chatMs;
};

void report(const char* what, const std::function<Figures()>& once, const Goals& g,
            std::vector<std::string>& lines, double leftGoal = -1) {
  std::vector<double> peak, cpu, frame, chat, left;
  const bool disconnects = leftGoal >= 0;
  for (int i = 0; i < kRuns; ++i) {
    Figures f = once();
    if (!f.ok) {
      lines.push_back(std::string(what) + ": the session did not take it in: not met");
      return;
    }
    std::printf("%s, run %d: peak memory +%.1f MiB, CPU %.0f ms, longest frame %.1f ms, chat read after %.1f ms%s\n",
                what, i + 1, f.peakMiB, f.cpuMs, f.frameMs, f.chatMs,
                disconnects ? (", after Disconnect " + std::to_string(int(std::lround(f.leftMiB))) + " MiB").c_str() : "");
    peak.push_back(f.peakMiB);
    cpu.push_back(f.cpuMs);
    frame.push_back(f.frameMs);
    chat.push_back(f.chatMs);
    left.push_back(f.leftMiB);
  }
  auto line = [&](const char* figure, const char* unit, double v, double goal) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s: %s %.1f %s, median of %d (goal: under %.0f %s): %s", what, figure, v, unit,
                  kRuns, goal, unit, v < goal ? "met" : "not met");
    lines.push_back(buf);
  };
  line("peak memory growth", "MiB", median(peak), g.peakMiB);
  line("CPU", "ms", median(cpu), g.cpuMs);
  line("longest window frame", "ms", median(frame), g.frameMs);
  line("chat line behind it read after", "ms", median(chat), g.chatMs);
  if (leftGoal >= 0) line("resident after Disconnect, above before", "MiB", median(left), leftGoal);
}

}  // namespace

int main() {
  std::vector<std::string> goals;
  const base::Bytes hostile = testkit::media::flatJPEG(16384, 16384);
  const base::Bytes largest = testkit::media::flatJPEG(4096, 4096);

  report(
      "a 16384x16384 size",
      [] {
        return run([](testkit::ScreenSender& tx) { return bool(tx.sendResize(16384, 16384)); },
                   [](Session& s) { return s.shownWidth() == 16384; }, false);
      },
      {64, 150, 50, 100}, goals);

  report(
      "a hostile tile (flat JPEG of 16384x16384, 1 MiB)",
      [&] {
        return run([&](testkit::ScreenSender& tx) { return bool(tx.sendRaw(openh264::encodeTileFrame(0, 0, hostile))); },
                   [](Session&) { return true; }, false);
      },
      {64, 150, 50, 100}, goals);

  report(
      "the largest tile taken (flat JPEG of 4096x4096 into a 16384x16384 picture), then Disconnect",
      [&] {
        return run(
            [&](testkit::ScreenSender& tx) {
              return tx.sendResize(16384, 16384) &&
                     tx.sendRaw(openh264::encodeTileFrame(6144, 6144, largest));
            },
            [](Session& s) { return s.app->scr.codecName() == "JPEG" && s.shownWidth() == 16384; }, true);
      },
      {192, 600, 50, 300}, goals, 16);

  std::printf("\n");
  for (const auto& l : goals) std::printf("%s\n", l.c_str());
  return 0;
}
