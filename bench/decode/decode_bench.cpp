// What a host can make the viewer spend on one listing or viewer list.
//
// Two sets of figures, each with its goal:
// - decoding shapes of 10 MB that a hostile host may send (many small values
//   where nothing is wanted, a list that is an object, deep nesting, lists
//   of tiny entries, many members, one long text), each against a
//   well-formed 10 MB listing: every shape within twice the time of the
//   well-formed one;
// - in a session connected to the host double, a big listing and a big
//   viewer list being decoded when the user clicks Disconnect: the time
//   from the Disconnect to the end of the decoding, under 100 ms;
// - in such a session, a 60 MB control message of every hostile kind
//   against a well-formed 60 MB listing: peak memory, time and the link's
//   pings meanwhile (ctrl_kinds.cpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "bench/common/file_rig.hpp"
#include "bench/decode/ctrl_kinds.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/session/peer_text.hpp"
#include "wire/keep.hpp"
#include "wire/msg.hpp"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr std::size_t kShapeBytes = std::size_t(10) << 20;
constexpr int kRuns = 5;

double ms(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// `head`, then `one(i)` for i = 0, 1, ... separated by `sep` until the text
// holds `bytes`, then `tail`.
std::string filled(std::string_view head, const std::function<std::string(std::size_t)>& one, std::string_view sep,
                   std::string_view tail, std::size_t bytes) {
  std::string out(head);
  out.reserve(bytes + 256);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += sep;
    out += one(i);
  }
  out += tail;
  return out;
}

std::string wellFormedListing(std::size_t bytes, std::int64_t id = 1) {
  return filled(
      R"({"kind":"fs-listing","id":)" + std::to_string(id) + R"(,"path":"/big","parent":"/","entries":[)",
      [](std::size_t i) {
        return R"({"name":"holiday-photo-)" + std::to_string(1'000'000 + i) + R"(.jpg","size":)" +
               std::to_string(100'000 + i) + R"(,"mtime":)" + std::to_string(1'700'000'000 + i) + "}";
      },
      ",", "]}", bytes);
}

std::string wellFormedViewerList(std::size_t bytes) {
  return filled(
      R"({"kind":"viewer-list","viewers":[)",
      [](std::size_t i) {
        return R"({"id":)" + std::to_string(i + 1) + R"(,"name":"viewer at desk )" + std::to_string(i) +
               R"(","since":1700000000})";
      },
      ",", "]}", bytes);
}

struct Shape {
  const char* what;
  bool viewers;  // read as a viewer list, else as a listing
  std::string text;
};

std::vector<Shape> hostileShapes() {
  const auto same = [](std::string s) { return [s](std::size_t) { return s; }; };
  std::vector<Shape> v;
  v.push_back({"a member holding empty objects", false,
               filled(R"({"kind":"fs-listing","junk":[)", same("{}"), ",", "]}", kShapeBytes)});
  v.push_back({"\"viewers\" as an object of empty members", true,
               filled(
                   R"({"kind":"viewer-list","viewers":{)",
                   [](std::size_t i) { return "\"" + std::to_string(i) + "\":{}"; }, ",", "}}", kShapeBytes)});
  v.push_back({"deep nesting", false,
               R"({"kind":"fs-listing","junk":)" + std::string(kShapeBytes / 2, '[') +
                   std::string(kShapeBytes / 2, ']') + "}"});
  v.push_back({"entries of empty objects (past the cap)", false,
               filled(R"({"kind":"fs-listing","entries":[)", same("{}"), ",", "]}", kShapeBytes)});
  v.push_back({"entries of one member each", false,
               filled(R"({"kind":"fs-listing","entries":[)", same(R"({"size":1})"), ",", "]}", kShapeBytes)});
  v.push_back({"viewers of one member each (each read for its own mark)", true,
               filled(R"({"kind":"viewer-list","viewers":[)", same(R"({"self":false})"), ",", "]}", kShapeBytes)});
  v.push_back({"viewers of empty objects", true,
               filled(R"({"kind":"viewer-list","viewers":[)", same("{}"), ",", "]}", kShapeBytes)});
  v.push_back({"another list of the message holding empty objects", false,
               filled(R"({"kind":"fs-listing","peers":[)", same("{}"), ",", "]}", kShapeBytes)});
  v.push_back({"a member holding small numbers", false,
               filled(R"({"kind":"fs-listing","junk":[)", same("0"), ",", "]}", kShapeBytes)});
  v.push_back({"members of unknown names", false,
               filled(
                   R"({"kind":"fs-listing",)", [](std::size_t i) { return "\"m" + std::to_string(i) + "\":0"; }, ",",
                   "}", kShapeBytes)});
  v.push_back({"members of a known name, repeated", false,
               filled(R"({"kind":"fs-listing",)", same(R"("size":1)"), ",", "}", kShapeBytes)});
  v.push_back({"one long text", false,
               R"({"kind":"fs-listing","text":")" + std::string(kShapeBytes, 'x') + R"("})"});
  return v;
}

// The median time of decoding text, and whether it decoded (a refusal is
// as good an outcome for a hostile shape as a result).
struct Timed {
  double ms = 0;
  std::string outcome;
};
Timed timeDecode(const std::string& text, bool viewers) {
  std::vector<double> runs;
  std::string outcome;
  for (int r = 0; r < kRuns; ++r) {
    const auto t0 = steady::now();
    if (viewers) {
      auto l = wire::decodeViewerList(text, viewerapp::kPeerListItems);
      runs.push_back(ms(steady::now() - t0));
      outcome = l ? std::to_string(l->viewers.size()) + " kept, " + std::to_string(l->more) + " counted"
                  : "refused: " + l.error().message();
    } else {
      auto l = wire::decodeListing(text, viewerapp::kMaxListedEntries);
      runs.push_back(ms(steady::now() - t0));
      outcome = l ? std::to_string(l->entries.size()) + " kept, " + std::to_string(l->more) + " counted"
                  : "refused: " + l.error().message();
    }
  }
  std::sort(runs.begin(), runs.end());
  return {runs[runs.size() / 2], outcome.substr(0, 90)};
}

struct ShapeResult {
  std::string what;
  double ms = 0;
  std::string outcome;
};
struct Result {
  bool shapesRan = false;
  double wellFormedMs = 0;
  double wellFormedViewersMs = 0;
  std::vector<ShapeResult> shapes;
  struct Stop {
    bool ran = false;
    std::string why;  // why there is no figure
    double decodeMs = 0;  // how long the decode had run when Disconnect came
    double stopMs = 0;    // Disconnect to the end of the decode
  };
  Stop listing, viewers;
} result;

void BM_HostileShapes(benchmark::State& st) {
  for (auto _ : st) {
    const std::string listing = wellFormedListing(kShapeBytes);
    result.wellFormedMs = timeDecode(listing, false).ms;
    result.wellFormedViewersMs = timeDecode(wellFormedViewerList(kShapeBytes), true).ms;
    for (const auto& s : hostileShapes()) {
      const Timed t = timeDecode(s.text, s.viewers);
      result.shapes.push_back({s.what, t.ms, t.outcome});
    }
    result.shapesRan = true;
  }
}
BENCHMARK(BM_HostileShapes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A session with the host double; `big` sends the text to the viewer, and
// `running` says whether the viewer's task decodes it now. Disconnect
// comes once the decoding has run for a while; the figure is the time from
// then until the task is done.
void disconnectWhileDecoding(Result::Stop& out, const std::function<std::string(viewerapp::App&)>& big,
                             const std::function<bool(viewerapp::App&)>& running,
                             const std::function<bool(viewerapp::App&)>& shown) {
  benchrig::FileRig rig;
  if (!rig.start()) {
    out.why = "no session with the host double";
    return;
  }
  viewerapp::App& a = *rig.app;
  auto sessions = rig.host.sessions();
  if (sessions.empty()) {
    out.why = "the host double has no session";
    return;
  }
  const std::string text = big(a);
  const auto sent = steady::now();
  if (!sessions.back()->send(viewerapp::chControl, base::asBytes(text))) {
    out.why = "the host double could not send the text";
    return;
  }
  if (!benchrig::waitFor([&] { return running(a); }, 60s)) {
    out.why = "the decoding never started";
    return;
  }
  const auto started = steady::now();
  // Into the decoding, though not far: on a quiet machine a 60 MB listing
  // is decoded in well under 150 ms once it has arrived.
  std::this_thread::sleep_for(30ms);
  if (!running(a)) {
    out.why = "the decoding ended before Disconnect came (" + std::to_string(int(ms(steady::now() - sent))) + " ms)";
    return;
  }
  const auto disconnectAt = steady::now();
  std::thread disconnect([&] { a.disconnect(); });
  const bool ended = benchrig::waitFor([&] { return !running(a); }, 120s);
  const auto endedAt = steady::now();
  disconnect.join();
  if (!ended) {
    out.why = "the decoding did not end";
    return;
  }
  if (shown(a)) {
    out.why = "the decoding ran to its end: what it read was shown";
    return;
  }
  out.decodeMs = ms(disconnectAt - started);
  out.stopMs = ms(endedAt - disconnectAt);
  out.ran = true;
}

// A listing can be over before Disconnect comes (a quiet machine decodes
// it fast, or the pane asked for a newer one meanwhile and it was dropped):
// such a try gives no figure and is made again, a few times at most.
bool tryAgain(const Result::Stop& s) { return !s.ran && s.why.starts_with("the decoding ended before"); }

void BM_DisconnectDuringABigListing(benchmark::State& st) {
  auto once = [] {
    disconnectWhileDecoding(
        result.listing,
        [](viewerapp::App& a) {
          std::int64_t id;
          {
            std::lock_guard lk(a.mu);
            id = a.files.remoteSeq;
            a.files.remotePending = true;
          }
          return wellFormedListing(std::size_t(60) << 20, id);
        },
        [](viewerapp::App& a) {
          std::lock_guard lk(a.files.listingMu);
          return a.files.listingRunning;
        },
        [](viewerapp::App& a) {
          std::lock_guard lk(a.mu);
          return a.files.remotePath == "/big";
        });
  };
  for (auto _ : st) {
    once();
    for (int tries = 1; tryAgain(result.listing) && tries < 5; ++tries) once();
  }
}
BENCHMARK(BM_DisconnectDuringABigListing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisconnectDuringABigViewerList(benchmark::State& st) {
  for (auto _ : st) {
    disconnectWhileDecoding(
        result.viewers, [](viewerapp::App&) { return wellFormedViewerList(std::size_t(60) << 20); },
        [](viewerapp::App& a) {
          std::lock_guard lk(a.hand.bigMu);
          return a.hand.bigRunning;
        },
        [](viewerapp::App& a) { return !a.hand.Viewers().empty(); });
  }
}
BENCHMARK(BM_DisconnectDuringABigViewerList)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void printStop(const char* what, const Result::Stop& s) {
  if (!s.ran) {
    std::printf("Disconnect while a 60 MB %s is decoded: no figure (%s): NOT met\n", what, s.why.c_str());
    return;
  }
  std::printf("Disconnect while a 60 MB %s is decoded (after %.0f ms of it): the decoding ended %.1f ms after "
              "Disconnect (goal: under 100 ms): %s\n",
              what, s.decodeMs, s.stopMs, s.stopMs < 100 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (result.shapesRan) {
    const double mb = double(kShapeBytes) / (1 << 20);
    std::printf("a well-formed %.0f MB listing: %.1f ms (%.0f MB/s); a well-formed %.0f MB viewer list: %.1f ms "
                "(median of %d)\n",
                mb, result.wellFormedMs, mb / result.wellFormedMs * 1000, mb, result.wellFormedViewersMs, kRuns);
    for (const auto& s : result.shapes) {
      const double ratio = s.ms / result.wellFormedMs;
      std::printf("%s, %.0f MB: %.1f ms, %.2f× the well-formed listing [%s] (goal: within 2×): %s\n", s.what.c_str(),
                  mb, s.ms, ratio, s.outcome.c_str(), ratio <= 2 ? "met" : "NOT met");
    }
  }
  printStop("listing", result.listing);
  printStop("viewer list", result.viewers);
  ctrlbench::printGoalLines();
  return 0;
}
