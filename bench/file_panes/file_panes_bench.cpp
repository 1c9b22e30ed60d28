// A remote folder of 200,000 entries, end to end. A session model is
// connected to the host double over a WebSocket on loopback whose host end
// the benchmark holds, so it can ping the viewer as a relay or a host does.
// The host answers a listing of "/big" with 200,000 entries and of "/small"
// with three.
//
// Five figures, each with its goal:
// - while the big listing is handled (from the host's answer until the pane
//   has it), the longest round trip of a WebSocket ping sent every 10 ms:
//   under 100 ms;
// - the session tab drawing its Files section with the 200,000 rows all
//   selected, the pointer moving over them: every frame (the tab's cycle
//   and the drawing into pixels) under 16 ms, judged on the 95th
//   percentile, the longest shown too;
// - Delete's click with those 200,000 rows selected: every frame from the
//   one that takes the click until the delete confirmation names the rows
//   under 16 ms (the time until it names them is printed);
// - the row menu's Delete and Download with those rows selected, as a mouse
//   opens the menu on a row and clicks the entry: every frame from the
//   menu's press until the confirmation names the rows (Delete) or the
//   shelf shows the batch's line (Download), under 16 ms;
// - the process's memory before the big listing, with it shown, and once a
//   small listing replaced it (printed); and once the window then rested
//   (drew no frame, so the freed memory is handed back): at most 8 MiB
//   more than before the big listing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/scope.hpp"
#include "bench/common/file_rig.hpp"
#include "gui/headless.hpp"
#include "net/tcp.hpp"
#include "testkit/host/host_double.hpp"
#include "vtransport/ws.hpp"
#include "viewerapp/views/ui.hpp"
#include "viewerapp/views/views.hpp"
#include "ws/conn.hpp"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr int kBig = 200'000;
// How much more memory than before the big listing the process may keep
// once a small listing replaced it and the window rested.
constexpr double kMemGoalMiB = 8;

double ms(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The resident memory of this process, in MiB.
double rssMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return double(std::stoll(line.substr(6))) / 1024.0;
  return 0;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

wire::Msg listingOf(const std::string& path, std::int64_t id) {
  wire::Msg l;
  l.Kind = "fs-listing";
  l.ID = id;
  l.Path = path;
  l.Parent = "/";
  if (path == "/big") {
    l.Entries.reserve(kBig);
    for (int i = 0; i < kBig; ++i)
      l.Entries.push_back({"holiday-photo-" + std::to_string(1000000 - i) + ".jpg", false, 100'000 + i,
                           1'700'000'000 + i, 0, 0, false});
  } else {
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) l.Entries.push_back({n, false, 10, 1'700'000'000, 0, 0, false});
  }
  return l;
}

// Pings sent over the host's end of the link and their round trips.
struct Pinger {
  ws::ConnPtr conn;
  std::mutex mu;
  std::map<std::uint64_t, steady::time_point> sent;
  std::vector<std::pair<steady::time_point, double>> trips;  // when sent, round trip in ms
  std::uint64_t next = 0;

  void ping() {
    std::uint64_t n;
    {
      std::lock_guard lk(mu);
      n = ++next;
      sent[n] = steady::now();
    }
    const std::string payload = std::to_string(n);
    (void)conn->WriteControl(ws::PingMessage, base::asBytes(payload), steady::now() + 5s);
  }
  void pong(std::string_view payload) {
    const auto now = steady::now();
    std::lock_guard lk(mu);
    const auto it = sent.find(std::stoull(std::string(payload)));
    if (it == sent.end()) return;
    trips.emplace_back(it->second, ms(now - it->second));
    sent.erase(it);
  }
};

struct Result {
  bool ran = false;
  double pingWorst = 0, pingTypical = 0;
  int pings = 0;
  double handledMs = 0, carriedMs = 0;
  double pingWorstWithTransfer = 0;
  std::vector<double> frameMs;
  std::vector<double> deleteMs;  // the frames of Delete's click, until the dialog named the rows
  double deleteNamedMs = -1;     // from the click to the frame that named them
  // The row menu's Delete and Download: the frames from the menu's press
  // until the dialog named the rows, or the shelf showed the batch.
  std::vector<double> menuDeleteMs, menuDownloadMs;
  double menuDeleteDoneMs = -1, menuDownloadDoneMs = -1;
  double memBefore = 0, memWith = 0, memAfter = 0;
  double memRested = 0, restedMs = 0;  // once the window rested after the small listing, and how long that took
};
Result result;

void BM_AFolderOf200000Entries(benchmark::State& st) {
  for (auto _ : st) {
    testhome::TempHome home;
    testkit::HostDouble host;
    auto pinger = std::make_shared<Pinger>();
    std::atomic<steady::time_point::rep> answeredAt{0};
    // The answers are written by a task of their own, from text encoded
    // beforehand: the host's read loop, which takes the pongs, stays free,
    // and the time measured is the viewer's.
    std::vector<std::thread> senders;
    std::mutex sendersMu;
    auto joinSenders = base::defer([&] {
      std::lock_guard lk(sendersMu);
      for (auto& t : senders)
        if (t.joinable()) t.join();
    });
    host.onSession([&](testkit::HostSession& s) {
      s.onCtrl("fs-list", [&](testkit::HostSession& hs, const wire::Msg& m) {
        auto json = std::make_shared<std::string>(wire::encode(listingOf(m.Path, m.ID)).value_or(std::string()));
        const bool big = m.Path == "/big";
        auto self = hs.shared_from_this();
        std::lock_guard lk(sendersMu);
        senders.emplace_back([self, json, big, &answeredAt] {
          if (big) answeredAt = steady::now().time_since_epoch().count();
          (void)self->send(2, base::asBytes(*json));
        });
      });
    });
    std::vector<net::TcpListenerPtr> listeners;
    viewerapp::appOptions o;
    o.dial = viewerapp::defaultDialSeams(nullptr);
    o.dial->upgrade = [](viewerapp::AppPtr, std::string, viewerapp::clientPtr) {};
    o.dial->address = [&](std::string_view, int, std::string_view, bool,
                          base::Duration) -> base::Result<viewerapp::clientPtr> {
      auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
      if (!l) return std::unexpected(l.error());
      listeners.push_back(*l);
      auto viewerEnd = net::dialTcp((*l)->addr(), steady::now() + 5s);
      if (!viewerEnd) return std::unexpected(viewerEnd.error());
      auto hostEnd = (*l)->accept();
      if (!hostEnd) return std::unexpected(hostEnd.error());
      auto hostWs = ws::newConn(*hostEnd, nullptr, true);
      hostWs->SetReadLimit(vtransport::kWSReadLimit);
      hostWs->SetPongHandler([pinger](std::string_view p) {
        pinger->pong(p);
        return base::Status{};
      });
      pinger->conn = hostWs;
      host.serveSession(vtransport::NewWS(hostWs));
      return viewerapp::client::make(vtransport::NewWS(ws::newConn(*viewerEnd, nullptr, false)), "LAN");
    };
    auto clip = std::make_shared<testkit::media::FakeClipboard>();
    testkit::media::FakeOpener opener;
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    viewerapp::AppPtr app = viewerapp::newApp(host.ip(), host.port(), "viewer-00112233aabbccdd", true, std::move(o));
    viewerapp::App& a = *app;
    a.connect();
    auto shown = [&](const std::string& path) {
      std::lock_guard lk(a.mu);
      return a.cli && a.files.remotePath == path && !a.files.remotePending;
    };
    if (!benchrig::waitFor([&] { return shown(""); }, 30s)) {
      st.SkipWithError("no accepted session with the host double");
      return;
    }
    auto u = viewerapp::newUI(host.ip(), host.port());
    u->tab = viewerapp::secFiles;
    gui::test::Frame fr({1280, 860});
    auto frame = [&] {
      fr.now += 16ms;
      fr.layout([&](gui::Context& c) { return viewerapp::layout(*u, a, c); });
      (void)fr.render();
    };
    for (int i = 0; i < 10; ++i) frame();
    result.memBefore = rssMiB();

    // The big listing, with pings every 10 ms until the pane has it.
    a.remoteBrowse("/big", "");
    std::atomic<bool> pinging{true};
    const std::int64_t arrivedBefore = a.files.listingArrived.load();
    std::atomic<steady::time_point::rep> receivedAt{0};
    std::thread pings([&] {
      while (pinging) {
        pinger->ping();
        std::this_thread::sleep_for(10ms);
      }
    });
    // When the viewer's read task had the whole listing and handed it on.
    std::thread watch([&] {
      while (pinging && a.files.listingArrived.load() == arrivedBefore) std::this_thread::sleep_for(1ms);
      receivedAt = steady::now().time_since_epoch().count();
    });
    const bool got = benchrig::waitFor([&] { return shown("/big"); }, 120s);
    const auto handled = steady::now();
    std::this_thread::sleep_for(200ms);
    pinging = false;
    pings.join();
    watch.join();
    if (!got) {
      st.SkipWithError("the big listing never reached the pane");
      return;
    }
    const steady::time_point answered{steady::duration(answeredAt.load())};
    const steady::time_point received{steady::duration(receivedAt.load())};
    result.handledMs = ms(handled - received);
    result.carriedMs = ms(received - answered);
    {
      std::lock_guard lk(pinger->mu);
      auto trips = [&](steady::time_point from) {
        std::vector<double> out;
        for (const auto& [at, trip] : pinger->trips)
          if (at >= from && at <= handled) out.push_back(trip);
        // A ping still unanswered counts as long as it has waited.
        for (const auto& [n, at] : pinger->sent)
          if (at >= from && at <= handled) out.push_back(ms(steady::now() - at));
        return out;
      };
      const auto during = trips(received);
      result.pings = int(during.size());
      result.pingWorst = percentile(during, 1.0);
      result.pingTypical = percentile(during, 0.5);
      result.pingWorstWithTransfer = percentile(trips(answered), 1.0);
    }

    // Every row selected, the pointer moving over them.
    for (int i = 0; i < 3; ++i) frame();
    u->remoteAllBtn.click();
    frame();
    frame();
    {
      std::vector<double> frames;
      for (int i = 0; i < 120; ++i) {
        fr.move({float(900 + (i % 7) * 20), float(400 + (i % 11) * 25)});
        const auto t0 = steady::now();
        frame();
        frames.push_back(ms(steady::now() - t0));
      }
      result.frameMs = std::move(frames);
    }
    if (u->remoteSel.size() != std::size_t(kBig)) {
      st.SkipWithError("Select all did not select every row");
      return;
    }
    result.memWith = rssMiB();

    // Delete's click (as the Delete key or the row menu presses it) in the
    // 200,000 selected rows: the frames from the one that takes it until the
    // dialog names the rows and counts the rest.
    {
      auto named = [&] {
        for (const auto& t : fr.texts())
          if (t.find("(+199,994 more)") != std::string::npos) return true;
        return false;
      };
      u->remoteDelBtn.click();
      const auto clickAt = steady::now();
      for (int i = 0; i < 600 && result.deleteNamedMs < 0; ++i) {
        const auto t0 = steady::now();
        frame();
        result.deleteMs.push_back(ms(steady::now() - t0));
        if (named()) result.deleteNamedMs = ms(steady::now() - clickAt);
        std::this_thread::sleep_until(t0 + 16ms);
      }
      if (result.deleteNamedMs < 0) {
        st.SkipWithError("the delete confirmation never named the rows");
        return;
      }
      u->delCancelBtn.click();
      frame();
    }

    // The row menu, as a mouse uses it: a secondary press and release on a
    // selected row opens it, a press and release on the entry clicks it.
    // Every frame from the menu's first press until what the entry opens
    // is shown is timed.
    {
      auto clickAt = [&](gui::PointF p, gui::Buttons b, std::vector<double>& frames) {
        fr.move(p);
        fr.press(p, b);
        auto t0 = steady::now();
        frame();
        frames.push_back(ms(steady::now() - t0));
        std::this_thread::sleep_until(t0 + 16ms);
        fr.release(p, b);
        t0 = steady::now();
        frame();
        frames.push_back(ms(steady::now() - t0));
        std::this_thread::sleep_until(t0 + 16ms);
      };
      auto menuEntry = [&](gui::Clickable& entry, std::vector<double>& frames, const std::function<bool()>& shown,
                           double& doneMs) {
        const auto rowAt = fr.centreOf(&u->remoteRows[std::size_t(std::max(u->remoteList.pos.first, 0)) + 2]);
        const auto from = steady::now();
        clickAt(rowAt, gui::button::Secondary, frames);
        if (!u->rowMenuOpen || !fr.rectOf(&entry)) return false;
        clickAt(fr.centreOf(&entry), gui::button::Primary, frames);
        for (int i = 0; i < 600 && doneMs < 0; ++i) {
          if (shown()) {
            doneMs = ms(steady::now() - from);
            break;
          }
          const auto t0 = steady::now();
          frame();
          frames.push_back(ms(steady::now() - t0));
          std::this_thread::sleep_until(t0 + 16ms);
        }
        return doneMs >= 0;
      };
      auto named = [&] {
        for (const auto& t : fr.texts())
          if (t.find("(+199,994 more)") != std::string::npos) return true;
        return false;
      };
      if (!menuEntry(u->rmDelete, result.menuDeleteMs, named, result.menuDeleteDoneMs)) {
        st.SkipWithError("the row menu's Delete never named the rows");
        return;
      }
      u->delCancelBtn.click();
      frame();
      // Download into a local folder of the bench's own; the host double
      // answers no fetch, so the batch waits on its first file.
      const std::string into = (home.root() / "downloads").string();
      std::filesystem::create_directories(into);
      a.localBrowseNow(into, "");
      for (int i = 0; i < 3; ++i) frame();
      auto batchShown = [&] {
        if (u->rowMenuOpen) return false;
        for (const auto& t : fr.texts())
          if (t.find("200,000 selected") != std::string::npos || t.find("200,000 files") != std::string::npos)
            return true;
        return false;
      };
      if (!menuEntry(u->rmXfer, result.menuDownloadMs, batchShown, result.menuDownloadDoneMs)) {
        st.SkipWithError("the row menu's Download never showed its batch");
        return;
      }
      // The frames after it, while the batch is being checked and queued.
      for (int i = 0; i < 30; ++i) {
        const auto t0 = steady::now();
        frame();
        result.menuDownloadMs.push_back(ms(steady::now() - t0));
        std::this_thread::sleep_until(t0 + 16ms);
      }
      u->xferCancelAllBtn.click();
      for (int i = 0; i < 5; ++i) frame();
      (void)benchrig::waitFor([&] {
        std::lock_guard lk(a.mu);
        return std::all_of(a.files.xfers.begin(), a.files.xfers.end(), [](const auto& r) { return r->finished(); });
      }, 30s);
      // The stopped batch's rows go, as Clear takes them: the memory figures
      // below are the listing's.
      a.clearFinishedXfers();
      for (int i = 0; i < 3; ++i) frame();
    }

    // A small listing replaces it.
    a.remoteBrowse("/small", "");
    if (!benchrig::waitFor([&] { return shown("/small"); }, 60s)) {
      st.SkipWithError("the small listing never reached the pane");
      return;
    }
    for (int i = 0; i < 10; ++i) frame();
    result.memAfter = rssMiB();
    // The window rests (no frame), as a window does once nothing changes:
    // the memory the big listing took goes back to the system.
    {
      const auto restFrom = steady::now();
      do {
        std::this_thread::sleep_for(100ms);
        result.memRested = rssMiB();
      } while (result.memRested > result.memBefore + kMemGoalMiB && steady::now() - restFrom < 5s);
      result.restedMs = ms(steady::now() - restFrom);
    }
    result.ran = true;
    st.counters["ping_worst_ms"] = result.pingWorst;
    st.counters["frame_p95_ms"] = percentile(result.frameMs, 0.95);
    a.disconnect();
    host.stop();
    app.reset();
    u.reset();
    (void)viewerapp::waitStateWorkIdle(30s);
  }
}
BENCHMARK(BM_AFolderOf200000Entries)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!result.ran) return 0;
  std::printf("ping while a %d-entry listing is handled (%.0f ms from the read task's receipt to the pane): %d pings, "
              "median %.1f ms, longest %.1f ms (goal: every ping answered within 100 ms): %s\n",
              kBig, result.handledMs, result.pings, result.pingTypical, result.pingWorst,
              result.pingWorst < 100 ? "met" : "NOT met");
  std::printf("  with the %.0f ms the link took to carry the listing itself (a ping waits behind a message already on "
              "the link): longest %.1f ms\n",
              result.carriedMs, result.pingWorstWithTransfer);
  const double p95 = percentile(result.frameMs, 0.95);
  std::printf("frames of the Files section with %d rows, all selected, the pointer moving: %zu frames, median %.1f ms, "
              "95th percentile %.1f ms, longest %.1f ms (goal: under 16 ms): %s\n",
              kBig, result.frameMs.size(), percentile(result.frameMs, 0.5), p95, percentile(result.frameMs, 1.0),
              p95 < 16 ? "met" : "NOT met");
  const double delLongest = percentile(result.deleteMs, 1.0);
  if (std::getenv("VYR_BENCH_ALL_FRAMES")) {
    for (double x : result.deleteMs) std::printf("%.1f ", x);
    std::printf("\n");
  }
  std::printf("Delete's click in %d selected rows: %zu frames until the confirmation named them (%.0f ms after the "
              "click), longest %.1f ms (goal: every frame under 16 ms): %s\n",
              kBig, result.deleteMs.size(), result.deleteNamedMs, delLongest, delLongest < 16 ? "met" : "NOT met");
  for (const auto& [what, frames, doneMs, until] :
       {std::tuple{"Delete", &result.menuDeleteMs, result.menuDeleteDoneMs, "the confirmation named them"},
        std::tuple{"Download", &result.menuDownloadMs, result.menuDownloadDoneMs, "the shelf showed the batch"}}) {
    const double longest = percentile(*frames, 1.0);
    std::printf("the row menu's %s in %d selected rows: %zu frames from the menu's press (%.0f ms until %s, and on), "
                "median %.1f ms, longest %.1f ms (goal: every frame under 16 ms): %s\n",
                what, kBig, frames->size(), doneMs, until, percentile(*frames, 0.5), longest,
                longest < 16 ? "met" : "NOT met");
  }
  std::printf("memory: %.0f MiB before the listing, %.0f MiB with the %d entries shown and selected, %.0f MiB once a "
              "listing of 3 entries replaced it\n",
              result.memBefore, result.memWith, kBig, result.memAfter);
  const double kept = result.memRested - result.memBefore;
  std::printf("memory once a listing of 3 entries replaced the %d entries and the window rested %.1f s: %.0f MiB, %.0f "
              "MiB more than before (goal: at most %.0f MiB more): %s\n",
              kBig, result.restedMs / 1000, result.memRested, kept, kMemGoalMiB, kept <= kMemGoalMiB ? "met" : "NOT met");
  return 0;
}
