// What a host can make the viewer spend through one control message of any
// kind: in a session with the host double, one 60 MB message of each
// hostile kind (a chat holding twenty million empty objects, lists or
// texts, a kind this viewer does not know, a chat that names its kind only
// after its junk, the host's clipboard and answers to a file-system call
// holding junk beside what they carry), each against a well-formed 60 MB
// listing sent the same way. For each: the growth of the process's peak
// memory, the time until the viewer is done with the message (and the CPU
// the process spent meanwhile), and the longest the link's pings waited for
// their answer from the moment the message was sent. Goals: memory and
// time within the listing's (5% over it at most, what the measures vary
// by), every ping answered within 100 ms.
#include "bench/decode/ctrl_kinds.hpp"

#include <benchmark/benchmark.h>

#include "bench/common/clock.hpp"
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "bench/common/file_rig.hpp"
#include "bench/common/resident.hpp"
#include "testkit/host/beast_link.hpp"
#include "viewerapp/links/conn.hpp"

namespace ctrlbench {
namespace {

using benchrig::cpuMs;
using benchrig::ms;

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr std::size_t kBytes = std::size_t(60) << 20;
constexpr auto kPingEvery = 10ms;
constexpr double kPingGoalMs = 100;
// How far over the listing's a figure may be and still be within it: what
// a measure of resident memory and of time varies by between runs.
constexpr double kNoise = 1.05;

// `head`, then `one` repeated (comma separated) until the text holds
// `bytes`, then `tail`.
std::string filled(std::string_view head, std::string_view one, std::string_view tail, std::size_t bytes) {
  std::string out(head);
  out.reserve(bytes + tail.size() + one.size() + 1);
  for (bool first = true; out.size() < bytes; first = false) {
    if (!first) out += ',';
    out += one;
  }
  out += tail;
  return out;
}

std::string wellFormedListing(std::int64_t id) {
  std::string out = R"({"kind":"fs-listing","id":)" + std::to_string(id) + R"(,"path":"/big","parent":"/","entries":[)";
  out.reserve(kBytes + 256);
  for (std::size_t i = 0; out.size() < kBytes; ++i) {
    if (i) out += ',';
    out += R"({"name":"holiday-photo-)" + std::to_string(1'000'000 + i) + R"(.jpg","size":)" +
           std::to_string(100'000 + i) + R"(,"mtime":)" + std::to_string(1'700'000'000 + i) + "}";
  }
  return out + "]}";
}

// How one message is sent and when the viewer is done with it.
enum class until {
  shown,      // a listing, shown in the pane
  handled,    // the read task has gone past it and nothing else reads it
  clipboard,  // the clipboard's writer has put its text
  answered,   // the file-system call that waited for it has returned
};

struct kind {
  const char* what;
  until done;
  // The message; `id` is the number of the file-system call it answers.
  std::function<std::string(viewerapp::App&, std::int64_t id)> text;
};

std::vector<kind> kinds() {
  return {
      {"a well-formed listing", until::shown,
       [](viewerapp::App& a, std::int64_t) {
         std::int64_t seq;
         {
           std::lock_guard lk(a.mu);
           seq = a.files.remoteSeq;
           a.files.remotePending = true;
         }
         return wellFormedListing(seq);
       }},
      {"a \"chat\" holding 20 million {}", until::handled,
       [](viewerapp::App&, std::int64_t) {
         return filled(R"({"kind":"chat","name":"host","text":"hi","junk":[)", "{}", "]}", kBytes);
       }},
      {"a \"chat\" holding 20 million []", until::handled,
       [](viewerapp::App&, std::int64_t) {
         return filled(R"({"kind":"chat","name":"host","text":"hi","junk":[)", "[]", "]}", kBytes);
       }},
      {"a \"chat\" holding 20 million \"\"", until::handled,
       [](viewerapp::App&, std::int64_t) {
         return filled(R"({"kind":"chat","name":"host","text":"hi","junk":[)", R"("")", "]}", kBytes);
       }},
      {"an unknown kind holding 20 million {}", until::handled,
       [](viewerapp::App&, std::int64_t) { return filled(R"({"kind":"no-such-kind","junk":[)", "{}", "]}", kBytes); }},
      {"a \"chat\" naming its kind after 20 million {}", until::handled,
       [](viewerapp::App&, std::int64_t) {
         return filled(R"({"junk":[)", "{}", R"(],"kind":"chat","name":"host","text":"hi"})", kBytes);
       }},
      {"a \"clipboard\" holding 20 million {} beside its text", until::clipboard,
       [](viewerapp::App&, std::int64_t) {
         return filled(R"({"kind":"clipboard","junk":[)", "{}", R"(],"text":"copied on the host"})", kBytes);
       }},
      {"a file-system answer holding 20 million {} beside its items", until::answered,
       [](viewerapp::App&, std::int64_t id) {
         return filled(R"({"kind":"fsx-r","id":)" + std::to_string(id) + R"(,"junk":[)", "{}",
                       R"(],"entries":[{"name":"a"},{"name":"b"}]})", kBytes);
       }},
      {"a file-system answer listing 20 million {}", until::answered,
       [](viewerapp::App&, std::int64_t id) {
         return filled(R"({"kind":"fsx-r","id":)" + std::to_string(id) + R"(,"entries":[)", "{}", "]}", kBytes);
       }},
  };
}

struct outcome {
  std::string what;
  bool ran = false;
  std::string why;  // why there is no figure
  double growthMB = 0;
  double ms = 0;
  double cpuMs = 0;
  double worstPingMs = 0;  // negative: a ping went unanswered for its whole wait
  int pings = 0;
  std::string said;  // what came of the message
};
std::vector<outcome> results;

// Nothing of the session reads a big message any more.
bool idle(viewerapp::App& a) {
  {
    std::lock_guard lk(a.files.listingMu);
    if (a.files.listingRunning) return false;
  }
  {
    std::lock_guard lk(a.hand.bigMu);
    if (a.hand.bigRunning) return false;
  }
  std::lock_guard lk(a.mu);
  return !a.clip.writing;
}

// Waits until the read task has handled everything the host sent so far
// (a reply of the host's to a call of the bench's own comes after it).
bool readTaskPast(viewerapp::App& a, testkit::HostSession& hs, std::chrono::seconds limit) {
  constexpr std::int64_t id = -424242;
  auto slot = std::make_shared<viewerapp::fsxReply>(1);
  {
    std::lock_guard lk(a.files.fsxMu);
    a.files.fsxWaiters[id] = slot;
  }
  wire::Msg s;
  s.Kind = "fsx-r";
  s.ID = id;
  std::optional<viewerapp::fsxAnswer> got;
  const bool ok = hs.sendCtrl(s) && slot->recvFor(got, limit) == base::ChanStatus::Ok;
  std::lock_guard lk(a.files.fsxMu);
  a.files.fsxWaiters.erase(id);
  return ok;
}

outcome run(const kind& k) {
  outcome out;
  out.what = k.what;
  benchrig::FileRig rig;
  // Once the pane shows the folder it asked for when the host accepted the
  // session: a request made after the message was built would make the
  // message useless, and an answer to it that came after the message would
  // call the message's reading off.
  if (!rig.start(nullptr, [](viewerapp::App& a) { return !a.files.remotePending && !a.files.remotePath.empty(); })) {
    out.why = "no session with the host double";
    return out;
  }
  viewerapp::App& a = *rig.app;
  auto sessions = rig.host.sessions();
  if (sessions.empty()) {
    out.why = "the host double has no session";
    return out;
  }
  testkit::HostSession& hs = *sessions.back();
  auto link = std::dynamic_pointer_cast<testkit::BeastLink>(hs.link());
  if (!link) {
    out.why = "the session is not on the host double's own link";
    return out;
  }

  // A file-system call waits for the answer: the host double hands its
  // request number over and answers nothing itself.
  std::atomic<std::int64_t> asked{0};
  std::atomic<bool> answered{false};
  std::thread caller;
  if (k.done == until::answered) {
    hs.onCtrl("fsx-readdir", [&](testkit::HostSession&, const wire::Msg& m) { asked = m.ID; });
    caller = std::thread([&] {
      auto r = a.fsxReaddir("/hostile");
      out.said = r ? std::to_string(r->size()) + " items" : "refused: " + r.error().message();
      answered = true;
    });
    if (!benchrig::waitFor([&] { return asked.load() != 0; }, 30s)) {
      out.why = "the file-system call never went out";
      caller.join();
      return out;
    }
  }

  base::Bytes sealed;
  {
    const std::string text = k.text(a, asked.load());
    auto s = hs.sealedMessage(viewerapp::chControl, base::asBytes(text));
    if (!s) {
      out.why = "the host double could not seal the message";
      if (caller.joinable()) caller.join();
      return out;
    }
    sealed = std::move(*s);
  }
  // From here on the memory and the time are the message's. The host
  // double's own buffer of it stays as it is until the end, not to be
  // counted either way.
  link->keepSent(true);
  ::malloc_trim(0);
  const std::int64_t before = benchrig::residentBytes("VmRSS:");
  const bool peakKnown = benchrig::resetPeak();
  const double cpu0 = cpuMs();
  const auto t0 = steady::now();
  if (!link->WriteOwned(std::move(sealed))) {
    out.why = "the host double could not send the message";
    if (caller.joinable()) caller.join();
    return out;
  }

  // The pings start once the message has gone: what they wait for then is
  // the viewer, not the host's own sending.
  std::atomic<bool> stopPings{false};
  std::atomic<int> pings{0};
  std::atomic<double> worst{0};
  std::thread pinger([&] {
    if (!link->waitSent(120s)) return;
    while (!stopPings) {
      auto rtt = link->ping(120s);
      const double v = rtt ? ms(*rtt) : -1;
      if (v < 0 || v > worst.load()) worst = v < 0 ? -1 : v;
      ++pings;
      if (v < 0) return;
      std::this_thread::sleep_for(kPingEvery);
    }
  });

  bool done = false;
  switch (k.done) {
    case until::shown:
      done = benchrig::waitFor(
          [&] {
            std::lock_guard lk(a.mu);
            return a.files.remotePath == "/big";
          },
          180s);
      if (done) {
        std::lock_guard lk(a.mu);
        out.said = std::to_string(a.files.remoteEntries.size()) + " entries shown";
      }
      break;
    case until::handled:
      done = readTaskPast(a, hs, 180s);
      if (done) {
        std::lock_guard lk(a.mu);
        out.said = a.chat.empty() ? "not taken" : "taken as a chat line";
      }
      break;
    case until::clipboard:
      done = benchrig::waitFor([&] { return !rig.clip->textsSet().empty(); }, 180s);
      if (done) out.said = "the clipboard holds \"" + rig.clip->textsSet().back() + "\"";
      break;
    case until::answered:
      done = benchrig::waitFor([&] { return answered.load(); }, 180s);
      break;
  }
  done = done && benchrig::waitFor([&] { return idle(a); }, 180s);
  const auto t1 = steady::now();
  const double cpu1 = cpuMs();
  const std::int64_t peak = benchrig::residentBytes("VmHWM:");
  // A few pings at least, however quick the message was.
  (void)benchrig::waitFor([&] { return pings.load() >= 5 || worst.load() < 0; }, 180s);
  stopPings = true;
  pinger.join();
  link->keepSent(false);
  if (caller.joinable()) caller.join();
  if (!done) {
    out.why = "the viewer was not done with it within 180 s";
    return out;
  }
  if (!peakKnown || before < 0 || peak < 0) {
    out.why = "the process's peak memory cannot be read here";
    return out;
  }
  out.ran = true;
  out.growthMB = double(peak - before) / (1 << 20);
  out.ms = ms(t1 - t0);
  out.cpuMs = cpu1 - cpu0;
  out.worstPingMs = worst.load();
  out.pings = pings.load();
  return out;
}

void BM_ControlMessagesOfEveryKind(benchmark::State& st) {
  for (auto _ : st) {
    for (const auto& k : kinds()) results.push_back(run(k));
  }
}
BENCHMARK(BM_ControlMessagesOfEveryKind)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

void printGoalLines() {
  if (results.empty()) return;
  const outcome& ref = results.front();
  if (!ref.ran) {
    std::printf("a 60 MB well-formed listing in a session: no figure (%s): NOT met\n", ref.why.c_str());
    return;
  }
  auto pingText = [](const outcome& o) {
    return o.worstPingMs < 0 ? std::string("a ping went unanswered for 120 s")
                             : "the longest ping answer " + std::to_string(int(o.worstPingMs + 0.5)) + " ms (" +
                                   std::to_string(o.pings) + " pings)";
  };
  std::printf("a 60 MB well-formed listing in a session: peak memory +%.0f MB, %.0f ms (%.0f ms CPU), %s [%s] "
              "(goal: pings answered within %.0f ms): %s\n",
              ref.growthMB, ref.ms, ref.cpuMs, pingText(ref).c_str(), ref.said.c_str(), kPingGoalMs,
              ref.worstPingMs >= 0 && ref.worstPingMs < kPingGoalMs ? "met" : "NOT met");
  for (std::size_t i = 1; i < results.size(); ++i) {
    const outcome& o = results[i];
    if (!o.ran) {
      std::printf("60 MB, %s: no figure (%s): NOT met\n", o.what.c_str(), o.why.c_str());
      continue;
    }
    const double mem = o.growthMB / ref.growthMB, time = o.ms / ref.ms;
    const bool met = mem <= kNoise && time <= kNoise && o.worstPingMs >= 0 && o.worstPingMs < kPingGoalMs;
    std::printf("60 MB, %s: peak memory +%.0f MB (%.2f× the listing's), %.0f ms (%.2f×; %.0f ms CPU), %s [%s] "
                "(goal: memory and time within the listing's, %.2f× at most, pings answered within %.0f ms): %s\n",
                o.what.c_str(), o.growthMB, mem, o.ms, time, o.cpuMs, pingText(o).c_str(), o.said.c_str(), kNoise,
                kPingGoalMs, met ? "met" : "NOT met");
  }
}

}  // namespace ctrlbench
