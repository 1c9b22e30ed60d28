// What a host can make the viewer spend with the work its messages start,
// in a session with the host double over loopback:
// - 50 flat JPEG tiles of 4096 x 4096 (3.3 MB in all) into a picture of
//   16384 x 16384, then a chat line: the longest the link's pings waited
//   for their answer meanwhile, when the chat line was read, and the
//   viewer's CPU while the tiles were decoded, in cores (goals: pings and
//   the chat line within 100 ms; the picture's work on one core at most,
//   and the viewer in all on 1.1, its read task answering the pings);
// - a progressive tile of 4096 x 4096 in 43 scans that carry next to
//   nothing: the CPU and the peak memory it cost, and what became of it;
// - a Disconnect while a tile of one 8K screen is being decoded: the time
//   from the Disconnect until the decode has ended (goal: within 100 ms);
// - 30,000 "consent" "accepted", 30,000 "audio-start" and, to compare,
//   30,000 "chat": the tasks each burst started and the CPU per message
//   (goals: five tasks at most, and at most twice a chat's CPU);
// - a 60 MB text on the host's clipboard, of one line and of short lines
//   (whose line breaks the message escapes): the growth of the peak and of
//   the resident memory until the local clipboard holds it, and what stays
//   after the Disconnect (goals: three copies of the text at most at the
//   peak, while the message is read, one once the clipboard holds it, and
//   one after the Disconnect, when the clipboard still holds it for the
//   user to paste).
// The clipboard is the display's when there is one (scripts/with-display),
// else one that keeps the text once, as the display's does. The goal lines
// come last. Arguments name the parts to run (tiles, progressive,
// disconnect, messages, clipboard); none runs them all.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/clock.hpp"
#include "base/tasks.hpp"
#include "bench/common/resident.hpp"
#include "clipboard/clipboard.hpp"
#include "openh264/frame_msg.hpp"
#include "testkit/host/beast_link.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/media/fake_player.hpp"
#include "testkit/media/jpeg_encode.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"
#include "wire/msg.hpp"

namespace {

using benchrig::cpuMs;
using benchrig::waitFor;
using benchrig::ms;

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr double kMB = 1024.0 * 1024.0;
constexpr double kPingGoalMs = 100;

// The CPU time of the threads this process did not name, by thread: the
// host double's and the bench's own (the viewer's tasks all have names),
// so that what the viewer spent is the process's time less theirs.
std::map<std::string, double> threadsMs(const std::string& named);
std::map<std::string, double> unnamedThreadsMs() {
  const std::string own = [] {
    std::ifstream f("/proc/self/comm");
    std::string s;
    std::getline(f, s);
    return s;
  }();
  return threadsMs(own);
}

// The CPU time of the threads whose name is `named`, by thread.
std::map<std::string, double> threadsMs(const std::string& named) {
  std::map<std::string, double> out;
  const std::string& own = named;
  const double tick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream c(e.path() / "comm");
    std::string comm;
    std::getline(c, comm);
    if (comm != own) continue;
    std::ifstream st(e.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields after the name: state is the 3rd; utime and stime the 14th and 15th.
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i >= 14) ticks += std::stod(field);
    out[e.path().filename().string()] = ticks * tick;
  }
  return out;
}

// The viewer's CPU time since `from` (the process's less that of the
// threads it did not name that ran at both ends).
struct ViewerCpu {
  double process = cpuMs();
  std::map<std::string, double> others = unnamedThreadsMs();
  double since() const {
    double spent = cpuMs() - process;
    for (const auto& [tid, ms] : unnamedThreadsMs())
      if (auto it = others.find(tid); it != others.end()) spent -= ms - it->second;
    return spent;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<std::string> goals;

void goal(const std::string& what, bool met) { goals.push_back(what + ": " + (met ? "met" : "NOT met")); }

// A clipboard that keeps a text once, numbering what it puts up as the
// display's does: the bench's stand-in where there is no display.
class OneCopyClipboard final : public clipboard::Clipboard {
 public:
  std::string Text() override {
    std::lock_guard lk(mu_);
    return text_;
  }
  base::Status SetText(std::string_view text) override {
    if (auto item = PutText(text); !item) return std::unexpected(item.error());
    return {};
  }
  base::Result<std::uint64_t> PutText(std::string_view text) override {
    std::lock_guard lk(mu_);
    text_.assign(text);
    ++seq_;
    own_ = ++items_;
    return own_;
  }
  std::uint64_t OwnItem() override {
    std::lock_guard lk(mu_);
    return own_;
  }
  base::Result<std::optional<base::Bytes>> Image() override { return std::nullopt; }
  base::Status SetImage(base::ByteView) override { return base::fail(base::Code::Refused, "no pictures here"); }
  std::uint64_t Seq() override {
    std::lock_guard lk(mu_);
    return seq_;
  }

 private:
  std::mutex mu_;
  std::string text_;
  std::uint64_t seq_ = 1, items_ = 0, own_ = 0;
};

// A session with the host double, on the host double's own link.
struct Session {
  testhome::TempHome home;
  testkit::HostDouble host;
  testkit::media::FakeOpener opener;
  viewerapp::AppPtr app;
  testkit::HostSessionPtr hs;
  std::shared_ptr<testkit::BeastLink> link;

  bool start(std::shared_ptr<clipboard::Clipboard> board = std::make_shared<OneCopyClipboard>()) {
    viewerapp::appOptions o;
    o.dial = viewerapp::defaultDialSeams(nullptr);
    o.dial->upgrade = [](viewerapp::AppPtr, std::string, viewerapp::clientPtr) {};
    o.clipboard = std::move(board);
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    app = viewerapp::newApp(host.ip(), host.port(), "viewer-00112233aabbccdd", true, std::move(o));
    app->connect();
    if (!waitFor(
            [&] {
              std::lock_guard lk(app->mu);
              return app->cli && app->state == viewerapp::stConnected;
            },
            30s))
      return false;
    auto all = host.sessions();
    if (all.empty()) return false;
    hs = all.back();
    link = std::dynamic_pointer_cast<testkit::BeastLink>(hs->link());
    return link != nullptr;
  }

  // Waits until the read task has handled everything the host sent so far:
  // the host's reply to a call of the bench's own comes after it.
  bool readTaskPast(std::chrono::seconds limit) {
    static std::int64_t n = 0;
    const std::int64_t id = -424242 - ++n;
    auto slot = std::make_shared<viewerapp::fsxReply>(1);
    {
      std::lock_guard lk(app->files.fsxMu);
      app->files.fsxWaiters[id] = slot;
    }
    wire::Msg s;
    s.Kind = "fsx-r";
    s.ID = id;
    std::optional<viewerapp::fsxAnswer> got;
    const bool ok = hs->sendCtrl(s) && slot->recvFor(got, limit) == base::ChanStatus::Ok;
    std::lock_guard lk(app->files.fsxMu);
    app->files.fsxWaiters.erase(id);
    return ok;
  }

  bool chatRead() {
    std::lock_guard lk(app->mu);
    return !app->chat.empty();
  }

  ~Session() {
    if (app) app->disconnect();
    host.stop();
    app.reset();
    (void)viewerapp::waitStateWorkIdle(30s);
  }
};

// The link's pings, every 10 ms, while it runs: the longest wait for an
// answer, and how many waited longer than the goal.
struct Pinger {
  std::atomic<bool> stop{false};
  std::atomic<double> worst{0};
  std::atomic<int> pings{0}, late{0};
  std::thread t;
  void start(testkit::BeastLink& link) {
    t = std::thread([this, &link] {
      while (!stop) {
        auto rtt = link.ping(120s);
        if (!rtt) {
          worst = -1;
          return;
        }
        const double v = ms(*rtt);
        if (v > worst.load()) worst = v;
        if (v > kPingGoalMs) ++late;
        ++pings;
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  void finish() {
    stop = true;
    if (t.joinable()) t.join();
  }
  ~Pinger() { finish(); }
  std::string said() const {
    if (worst.load() < 0) return "a ping went unanswered for 120 s";
    char buf[160];
    std::snprintf(buf, sizeof buf, "the longest ping answer %.0f ms (%d pings, %d over %.0f ms)", worst.load(),
                  pings.load(), late.load(), kPingGoalMs);
    return buf;
  }
};

wire::Msg chatLine() {
  wire::Msg m;
  m.Kind = "chat";
  m.Text = "still there?";
  m.Name = "host";
  m.FromHost = true;
  return m;
}

// ---- 50 tiles of 4096 x 4096.

void tileFlood() {
  const char* what = "50 flat tiles of 4096x4096 into a 16384x16384 picture, a chat line behind them";
  Session s;
  if (!s.start()) {
    goal(std::string(what) + ": no session with the host double", false);
    return;
  }
  testkit::ScreenSender tx(s.hs);
  if (!tx.sendResize(16384, 16384) || !waitFor([&] { return s.app->scr.size().ok; }, 30s)) {
    goal(std::string(what) + ": the picture's size was not taken (" + s.app->scr.problem() + ")", false);
    return;
  }
  const base::Bytes flat = testkit::media::flatJPEG(4096, 4096);
  std::vector<base::Bytes> tiles;
  for (int i = 0; i < 50; ++i) {
    const int cell = i % 16;
    tiles.push_back(openh264::encodeTileFrame(std::uint16_t(cell % 4 * 4096), std::uint16_t(cell / 4 * 4096), flat));
  }
  Pinger p;
  p.start(*s.link);
  const ViewerCpu viewer;
  const auto workerBefore = threadsMs("screen decode");
  const auto t0 = steady::now();
  for (const auto& t : tiles)
    if (!tx.sendRaw(t)) break;
  const auto chatSent = steady::now();
  (void)s.hs->sendCtrl(chatLine());
  const bool chat = waitFor([&] { return s.chatRead(); }, 120s);
  const double chatMs = ms(steady::now() - chatSent);
  const bool past = s.readTaskPast(300s);
  const bool settled = past && s.app->scr.waitSettled(600s);
  const auto t1 = steady::now();
  const double viewerMs = viewer.since();
  double workerMs = 0;
  for (const auto& [tid, t] : threadsMs("screen decode")) {
    const auto it = workerBefore.find(tid);
    workerMs += t - (it == workerBefore.end() ? 0 : it->second);
  }
  // A few pings after, however quick it was.
  (void)waitFor([&] { return p.pings.load() >= 5 || p.worst.load() < 0; }, 30s);
  p.finish();
  const auto drops = s.app->scr.drops();
  const double cores = viewerMs / std::max(1.0, ms(t1 - t0));
  std::printf("%s: %zu bytes of tiles, done after %.0f ms (the viewer's CPU %.0f ms, %.2f cores, %.0f ms of it the "
              "screen's worker's), %llu covered while waiting, %llu dropped for a full queue, %s, chat read after "
              "%.0f ms\n",
              what, flat.size() * tiles.size(), ms(t1 - t0), viewerMs, cores, workerMs,
              static_cast<unsigned long long>(drops.coveredTiles), static_cast<unsigned long long>(drops.fullTiles),
              p.said().c_str(), chatMs);
  if (!settled || !chat) {
    goal(std::string(what) + ": the session did not take them in", false);
    return;
  }
  char line[400];
  std::snprintf(line, sizeof line, "%s: %s (goal: every ping within %.0f ms)", what, p.said().c_str(), kPingGoalMs);
  goal(line, p.worst.load() >= 0 && p.late.load() == 0);
  std::snprintf(line, sizeof line, "%s: the chat line read after %.0f ms (goal: within %.0f ms)", what, chatMs,
                kPingGoalMs);
  goal(line, chatMs < kPingGoalMs);
  const double workerCores = workerMs / std::max(1.0, ms(t1 - t0));
  std::snprintf(line, sizeof line,
                "%s: the viewer's CPU %.2f cores while they were decoded, %.2f of them the screen's worker's (goal: "
                "the picture's work on one core at most, 1.00; the viewer in all, the read task answering 100 pings "
                "a second besides, 1.10)",
                what, cores, workerCores);
  goal(line, workerCores <= 1.0 && cores <= 1.1);
}

// ---- A progressive tile of 43 scans that carry next to nothing.

void progressiveTile() {
  const char* what = "a progressive tile of 4096x4096 in 43 scans of next to nothing";
  auto jpeg = testkit::media::flatProgressiveJPEG(4096, 4096, 43);
  Session s;
  if (!jpeg || !s.start()) {
    std::printf("%s: no figure\n", what);
    return;
  }
  testkit::ScreenSender tx(s.hs);
  (void)tx.sendResize(4096, 4096);
  (void)waitFor([&] { return s.app->scr.size().ok; }, 30s);
  const base::Bytes frame = openh264::encodeTileFrame(0, 0, *jpeg);
  ::malloc_trim(0);
  const std::int64_t before = benchrig::residentBytes("VmRSS:");
  benchrig::resetPeak();
  const double cpu0 = cpuMs();
  (void)tx.sendRaw(frame);
  const bool done = s.readTaskPast(120s) && s.app->scr.waitSettled(120s);
  const double cpu = cpuMs() - cpu0;
  const double peak = double(benchrig::residentBytes("VmHWM:") - before) / kMB;
  const std::string said = s.app->scr.refusal();
  std::printf("%s (%zu bytes): %s, CPU %.0f ms, peak memory +%.0f MiB; the tab says: %s\n", what, jpeg->size(),
              done ? "handled" : "not handled in 120 s", cpu, peak, said.empty() ? "(nothing)" : said.c_str());
}

// ---- A Disconnect while a picture is decoded.

void disconnectDuringDecode() {
  const char* what = "a Disconnect while a flat tile of 8192x4320 is being decoded";
  const base::Bytes tile = openh264::encodeTileFrame(0, 0, testkit::media::flatJPEG(8192, 4320));
  std::vector<double> took;
  for (int run = 0; run < 5; ++run) {
    Session s;
    if (!s.start()) break;
    testkit::ScreenSender tx(s.hs);
    if (!tx.sendResize(8192, 4320) || !waitFor([&] { return s.app->scr.size().ok; }, 30s)) break;
    if (!tx.sendRaw(tile) || !s.readTaskPast(60s)) break;
    std::this_thread::sleep_for(50ms);  // well into its decode
    if (s.app->scr.settled() || s.app->scr.codecName() == "JPEG") {
      std::printf("%s, run %d: the decode was over before the Disconnect\n", what, run + 1);
      continue;
    }
    const auto t0 = steady::now();
    std::thread user([&] { s.app->disconnect(); });
    (void)waitFor([&] { return s.app->scr.settled(); }, 60s);
    const double t = ms(steady::now() - t0);
    user.join();
    std::printf("%s, run %d: the decode ended %.1f ms after the Disconnect\n", what, run + 1, t);
    took.push_back(t);
  }
  if (took.empty()) {
    goal(std::string(what) + ": no figure", false);
    return;
  }
  char line[300];
  std::snprintf(line, sizeof line, "%s: the decode ended %.1f ms after the Disconnect, median of %zu (goal: within "
                "%.0f ms)", what, median(took), took.size(), kPingGoalMs);
  goal(line, median(took) < kPingGoalMs);
}

// ---- Messages sent again and again.

struct Burst {
  double cpuPerMsgUs = 0;
  std::uint64_t tasks = 0;
  std::string pings;
  bool ok = false;
};

Burst burst(const wire::Msg& m, bool sound) {
  constexpr int kTimes = 30000;
  Burst b;
  Session s;
  if (!s.start()) return b;
  {
    std::lock_guard lk(s.app->mu);
    s.app->snd.audioOn = sound;
  }
  auto json = wire::encode(m);
  if (!json) return b;
  std::vector<base::Bytes> sealed;
  sealed.reserve(kTimes);
  for (int i = 0; i < kTimes; ++i) {
    auto one = s.hs->sealedMessage(viewerapp::chControl, base::asBytes(*json));
    if (!one) return b;
    sealed.push_back(std::move(*one));
  }
  auto quiet = [&] {
    return !s.app->soundStarts.running() && !s.app->resumeOffers.running() && s.app->sends.idle() &&
           viewerapp::waitStateWorkIdle(0ms);
  };
  (void)waitFor(quiet, 30s);
  Pinger p;
  p.start(*s.link);
  const std::uint64_t tasks0 = base::tasksStarted();
  const double cpu0 = cpuMs();
  for (auto& one : sealed)
    if (!s.link->WriteOwned(std::move(one))) return b;
  b.ok = s.readTaskPast(300s);
  (void)waitFor(quiet, 30s);
  const double cpu = cpuMs() - cpu0;
  b.tasks = base::tasksStarted() - tasks0;
  (void)waitFor([&] { return p.pings.load() >= 5 || p.worst.load() < 0; }, 30s);
  p.finish();
  b.cpuPerMsgUs = cpu * 1000 / kTimes;
  b.pings = p.said();
  return b;
}

void messageFloods() {
  wire::Msg accepted;
  accepted.Kind = "consent";
  accepted.State = "accepted";
  wire::Msg audio;
  audio.Kind = "audio-start";
  audio.Value = 48000;
  const Burst chat = burst(chatLine(), false);
  const Burst consent = burst(accepted, false);
  const Burst sound = burst(audio, true);
  std::printf("30,000 \"chat\": %llu tasks started, %.1f us CPU a message, %s\n",
              static_cast<unsigned long long>(chat.tasks), chat.cpuPerMsgUs, chat.pings.c_str());
  for (const auto& [name, b] : {std::pair<const char*, const Burst&>{"\"consent\" \"accepted\"", consent},
                                std::pair<const char*, const Burst&>{"\"audio-start\"", sound}}) {
    std::printf("30,000 %s: %llu tasks started, %.1f us CPU a message, %s\n", name,
                static_cast<unsigned long long>(b.tasks), b.cpuPerMsgUs, b.pings.c_str());
    if (!b.ok || !chat.ok) {
      goal(std::string("30,000 ") + name + ": the session did not take them in", false);
      continue;
    }
    char line[300];
    std::snprintf(line, sizeof line, "30,000 %s: %llu tasks started (goal: at most 5)", name,
                  static_cast<unsigned long long>(b.tasks));
    goal(line, b.tasks <= 5);
    std::snprintf(line, sizeof line,
                  "30,000 %s: %.1f us CPU a message, %.2f times a chat line's %.1f us (goal: at most 2 times)", name,
                  b.cpuPerMsgUs, b.cpuPerMsgUs / std::max(0.01, chat.cpuPerMsgUs), chat.cpuPerMsgUs);
    goal(line, b.cpuPerMsgUs <= 2 * chat.cpuPerMsgUs);
  }
}

// ---- A 60 MB text on the host's clipboard.

// lines: the text in lines of its own, whose breaks the message escapes
// (its reader then decodes the text into a buffer of its own).
void hostClipboard(bool lines) {
  constexpr std::size_t kText = std::size_t(60) << 20;
  const bool display = std::getenv("DISPLAY") != nullptr;
  const std::string what = std::string("a 60 MB text ") + (lines ? "of short lines" : "of one line") +
                           " on the host's clipboard (" +
                           (display ? "the display's clipboard" : "a clipboard that keeps it once") + ")";
  std::string text;
  text.reserve(kText);
  for (std::size_t i = 0; text.size() < kText; ++i)
    text += "line " + std::to_string(i) + " of the host's text" + (lines ? "\n" : ". ");
  text.resize(kText);
  Session s;
  auto board = display ? clipboard::system() : std::make_shared<OneCopyClipboard>();
  if (!s.start(board)) {
    goal(what + ": no session with the host double", false);
    return;
  }
  // What an earlier run left on the display's clipboard goes first: each
  // run counts its own text alone.
  (void)board->SetText("-");
  base::Bytes sealed;
  {
    wire::Msg m;
    m.Kind = "clipboard";
    m.Text = text;
    auto json = wire::encode(m);
    if (!json) return;
    auto one = s.hs->sealedMessage(viewerapp::chControl, base::asBytes(*json));
    if (!one) return;
    sealed = std::move(*one);
  }
  std::string().swap(text);
  // From here on the memory is the viewer's; the host double's own buffer
  // of the message stays as it is until the end.
  s.link->keepSent(true);
  ::malloc_trim(0);
  const std::int64_t before = benchrig::residentBytes("VmRSS:");
  benchrig::resetPeak();
  const auto t0 = steady::now();
  if (!s.link->WriteOwned(std::move(sealed))) return;
  const bool held = waitFor(
      [&] {
        std::lock_guard lk(s.app->mu);
        return s.app->clip.lastRecvItem != 0 && !s.app->clip.writing;
      },
      120s);
  const double tookMs = ms(steady::now() - t0);
  // Two looks of the clipboard's poller at it.
  std::this_thread::sleep_for(2 * viewerapp::kClipboardPollEvery + 100ms);
  const double peak = double(benchrig::residentBytes("VmHWM:") - before) / kMB;
  const double resident = double(benchrig::residentBytes("VmRSS:") - before) / kMB;
  s.app->disconnect();
  std::this_thread::sleep_for(1500ms);  // the memory goes back meanwhile
  const double after = double(benchrig::residentBytes("VmRSS:") - before) / kMB;
  s.link->keepSent(false);
  const double copy = double(kText) / kMB;
  std::printf("%s: held after %.0f ms; peak memory +%.0f MiB, resident +%.0f MiB, after the Disconnect +%.0f MiB (the "
              "text is %.0f MiB)\n",
              what.c_str(), tookMs, peak, resident, after, copy);
  if (!held) {
    goal(what + ": the clipboard did not get it", false);
    return;
  }
  char line[400];
  std::snprintf(line, sizeof line,
                "%s: peak memory +%.0f MiB (goal: three copies at most, %.0f MiB: the message as it came, the text "
                "read out of it, and the clipboard's own)",
                what.c_str(), peak, 3 * copy + 8);
  goal(line, peak <= 3 * copy + 8);
  std::snprintf(line, sizeof line, "%s: resident +%.0f MiB while the clipboard holds it (goal: one copy, %.0f MiB)",
                what.c_str(), resident, copy + 8);
  goal(line, resident <= copy + 8);
  std::snprintf(line, sizeof line,
                "%s: resident +%.0f MiB after the Disconnect, the clipboard still holding it (goal: one copy, %.0f MiB)",
                what.c_str(), after, copy + 8);
  goal(line, after <= copy + 8);
}

}  // namespace

int main(int argc, char** argv) {
  // With arguments, only the parts named: tiles, progressive, disconnect,
  // messages, clipboard.
  auto wanted = [&](std::string_view part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (part == argv[i]) return true;
    return false;
  };
  if (wanted("tiles")) tileFlood();
  if (wanted("progressive")) progressiveTile();
  if (wanted("disconnect")) disconnectDuringDecode();
  if (wanted("messages")) messageFloods();
  if (wanted("clipboard")) {
    hostClipboard(false);
    hostClipboard(true);
  }
  std::printf("\n");
  for (const auto& l : goals) std::printf("%s\n", l.c_str());
  return 0;
}
