#include "selfupdate/download.hpp"

#include <fmt/format.h>

#include <atomic>

#include "selfupdate/http_get.hpp"
#include "selfupdate/stall_timer.hpp"

namespace selfupdate {

std::string secondsText(base::Duration d) {
  double s = std::chrono::duration<double>(d).count();
  std::string t = fmt::format("{:.9f}", s);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t + "s";
}

base::Result<base::Bytes> downloadProgressing(std::string_view url, std::size_t limit, base::Duration stall,
                                              const DownloadOptions& opts) {
  base::Clock& clock = opts.clock ? *opts.clock : base::systemClock();
  HttpGet::Options ho;
  ho.roots = opts.roots;
  // The dial and handshake happen before the watchdog can cancel anything,
  // so they carry the stall time as a deadline of their own.
  ho.connectDeadline = std::chrono::steady_clock::now() + stall;
  auto get = HttpGet::send(url, ho);
  if (!get) return base::fail(get.error().wrap("download binary"));
  HttpGet& req = **get;

  // The watchdog cancels the request when neither the header nor any data
  // arrived for the stall time; it is stopped on every way out.
  const base::TimePoint deadline = clock.now() + opts.timeLimit;
  StallTimer timer(clock, stall, [&req] { req.cancel(); }, opts.timeLimit);
  auto stopTimer = [&] { timer.stop(); };

  // The overall limit's failure, as the bytes in stand.
  auto overdue = [&](std::size_t in) {
    return base::fail(base::Code::Timeout, fmt::format("download not finished within {} ({} bytes in)",
                                                       secondsText(opts.timeLimit), in));
  };

  auto head = req.readHead();
  if (!head) {
    bool stalled = timer.fired(), late = timer.overdue();
    stopTimer();
    if (late) return overdue(0);
    if (stalled) return base::fail(base::Code::Timeout, "download binary: timeout awaiting response headers");
    return base::fail(head.error().wrap("download binary"));
  }
  if (head->statusCode != 200) {
    stopTimer();
    noteRedirect("update download", *head);
    return base::fail(base::Code::Refused, fmt::format("binary status {}", head->statusCode));
  }
  timer.kick();

  base::Bytes body;
  constexpr std::size_t kPiece = 64 * 1024;
  while (body.size() < limit) {
    std::size_t old = body.size();
    std::size_t want = std::min(kPiece, limit - old);
    body.resize(old + want);
    auto n = req.readBody(std::span(body).subspan(old, want));
    if (!n) {
      body.resize(old);
      bool stalled = timer.fired(), late = timer.overdue();
      stopTimer();
      if (late) return overdue(body.size());
      if (stalled) {
        return base::fail(base::Code::Timeout, fmt::format("download stalled after {} with no data ({} bytes in)",
                                                           secondsText(stall), body.size()));
      }
      return base::fail(n.error().wrap("read binary"));
    }
    body.resize(old + *n);
    if (*n == 0) break;
    // A read that brought data after the time was up does not make up for
    // it (the watchdog cancels a read that waits past it).
    if (timer.overdue() || clock.now() >= deadline) {
      stopTimer();
      return overdue(body.size());
    }
    timer.kick();
    if (opts.onProgress) opts.onProgress(body.size());
  }
  stopTimer();
  return body;
}

}  // namespace selfupdate
