/*
 * Opens a UDP path with two threads on one socket: a background task sends probes in rounds while
 * the calling thread reads, answers and decides when the pair is complete. They share the
 * last-heard address, guarded by a mutex, and a stop signal. Punch and PunchMulti both lead to
 * that loop, while AwaitPeer only listens and answers, which a later Punch learns through
 * peerProbed. Once reading has begun, each way out clears the read deadline, so the caller does
 * not inherit it.
 */
#include "punch/punch.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/signal.hpp"
#include "base/span_text.hpp"
#include "base/tasks.hpp"
#include "punch/datagrams.hpp"
#include "punch/limits.hpp"

namespace punch {

namespace {

using namespace std::chrono_literals;

// The shared part of Punch and PunchMulti. With `single`, the one candidate
// is the peer and the last-seen port is probed only when it differs from it.
base::Result<net::Addr> punchCore(net::UdpConn& socket, const std::vector<net::Addr>& cands, bool single,
                                  base::Duration timeout, std::string timeoutText, bool peerProbed) {
  auto& clock = base::systemClock();
  auto deadline = clock.now() + timeout;
  std::mutex mu;
  std::optional<net::Addr> lastSeen;
  base::Signal stop;
  ProbeBudget budget;
  auto probe = [&](const net::Addr& to) {
    if (budget.take()) (void)socket.writeTo(base::asBytes(kProbe), to);
  };
  base::TaskThread sender("punch probes", [&](std::stop_token) {
    for (bool first = true;; first = false) {
      for (const auto& c : cands) probe(c);
      if (!first) {
        std::optional<net::Addr> seen;
        {
          std::lock_guard lk(mu);
          seen = lastSeen;
        }
        // A peer probed at port 5000 but heard from 5007 is probed at both from the next round on;
        // heard from 5000, it is not probed twice.
        if (seen && (!single || seen->toString() != cands.front().toString())) probe(*seen);
      }
      if (stop.waitFor(100ms)) return;
    }
  });
  // The signal must fire before the join, since the probe loop has no other way out; joining
  // before the return also means no probe is sent once the caller has the socket back.
  auto finish = [&] {
    stop.fire();
    sender.join();
    socket.setReadDeadline(net::noDeadline);
  };
  auto fromPeer = [&](const net::Addr& from) {
    return std::any_of(cands.begin(), cands.end(), [&](const net::Addr& c) { return c.ip == from.ip; });
  };

  bool gotAnswer = false, gotProbe = peerProbed;
  std::uint8_t buf[kReadBuffer];
  while (clock.now() < deadline) {
    // Short reads, cut at the deadline: with 50 ms left the read waits 50, not 200. A failed read
    // just leads back to the clock check.
    socket.setReadDeadline(std::min(clock.now() + 200ms, deadline));
    auto d = socket.readFrom(buf);
    if (!d || !fromPeer(d->from)) continue;
    {
      std::lock_guard lk(mu);
      lastSeen = d->from;
    }
    const auto kind = classify(base::ByteView(buf, d->n)).kind;
    if (kind == DatagramKind::answer) {
      gotAnswer = true;
    } else if (kind == DatagramKind::probe) {
      (void)socket.writeTo(base::asBytes(kAnswer), d->from);
      gotProbe = true;
    }
    // The two halves may come in either order and, with several candidates, from different ones;
    // the address returned is that of the later half.
    if (gotAnswer && gotProbe) {
      // Extra answers, so the peer completes its side even if some are lost.
      for (int i = 0; i < 4; ++i) (void)socket.writeTo(base::asBytes(kAnswer), d->from);
      finish();
      return d->from;
    }
  }
  finish();
  return base::fail(base::Code::Timeout, std::move(timeoutText));
}

}  // namespace

base::Result<net::Addr> Punch(net::UdpConn& socket, const net::Addr& peer, base::Duration timeout,
                              PunchOptions options) {
  return punchCore(socket, {peer}, true, timeout, fmt::format("punch to {} timed out", peer.toString()),
                   options.peerProbed);
}

base::Result<net::Addr> PunchMulti(net::UdpConn& socket, const std::vector<net::Addr>& candidates,
                                   base::Duration timeout) {
  auto cands = usableCandidates(candidates);
  if (cands.empty()) return base::fail(base::Code::Invalid, "punch: no peer candidates");
  // Counted after filtering: three candidates of which one is usable go through Punch, with its
  // port rule and its time-out text.
  if (cands.size() == 1) return Punch(socket, cands.front(), timeout);
  return punchCore(socket, cands, false, timeout, fmt::format("punch to {} candidates timed out", cands.size()),
                   false);
}

base::Result<net::Addr> AwaitPeer(net::UdpConn& socket, base::Duration timeout) {
  auto& clock = base::systemClock();
  auto deadline = clock.now() + timeout;
  std::uint8_t buf[kReadBuffer];
  while (clock.now() < deadline) {
    socket.setReadDeadline(std::min(clock.now() + 300ms, deadline));
    auto d = socket.readFrom(buf);
    if (!d || classify(base::ByteView(buf, d->n)).kind != DatagramKind::probe) continue;
    (void)socket.writeTo(base::asBytes(kAnswer), d->from);
    socket.setReadDeadline(net::noDeadline);
    return d->from;
  }
  socket.setReadDeadline(net::noDeadline);
  return base::fail(base::Code::Timeout, fmt::format("no peer probe within {}", base::spanText(timeout)));
}

}  // namespace punch
