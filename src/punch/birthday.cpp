/*
 * Runs a probe sender and a reader per socket until one socket has received both a probe and an
 * answer from the same source, then settles with the peer on a single pair. Readers feed datagrams
 * to a per-socket handler, which reports to one shared decision; that decision tells the senders
 * to stop, the announcer to start and the main call to finish. The chosen pair sits under one
 * mutex and the two wake-up flags under another. Every task is joined before the call returns,
 * because they work on its local variables.
 */
#include "punch/birthday.hpp"

#include <sys/random.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/signal.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "base/waitgroup.hpp"
#include "dbg/quiet.hpp"
#include "punch/datagrams.hpp"
#include "punch/limits.hpp"

namespace punch {

namespace {

using namespace std::chrono_literals;

bool kernelRandom(std::span<std::uint8_t> out) {
  // A short read counts as failure too, so a partly filled buffer is never used as a rank.
  return ::getrandom(out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
}

}  // namespace

std::uint64_t bdayTiebreak(const std::function<bool(std::span<std::uint8_t>)>& random) {
  std::uint8_t b[8];
  if (random && random(b)) return base::getU64BE(b);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(ns.count());
}

std::uint64_t bdayTiebreak() { return bdayTiebreak(kernelRandom); }

std::uint64_t bdaySocketProbes(base::Duration timeout, std::size_t candidates) {
  // A negative timeout counts as zero, leaving two rounds. One second gives 1000 / 80 = 12, plus
  // 2, so 14 rounds, and with 10 candidates 140 probes.
  const base::Duration window = std::clamp<base::Duration>(timeout, base::Duration::zero(), kBdayMaxWindow);
  // The first round, one per interval, and one more for a round cut short.
  const auto rounds = static_cast<std::uint64_t>(window / kBdayProbeEvery) + 2;
  return rounds * std::min(candidates, kMaxCandidates);
}

bool bdayDecision::propose(std::size_t socket, const net::Addr& peer) {
  {
    std::lock_guard lk(mu_);
    if (have_ || final_) return false;
    choice_ = {socket, peer};
    rank_ = nonce_;
    have_ = mine_ = true;
  }
  stopRace();
  return true;
}

bool bdayDecision::adopt(std::size_t socket, const net::Addr& peer, std::uint64_t peerRank) {
  {
    std::lock_guard lk(mu_);
    if (final_) return false;
    // With our own pair at rank 5, a peer's 9 replaces it, while a 5 or a 3 is refused and we go
    // on announcing. Both ends apply the same comparison, so with different ranks just one of them
    // yields.
    if (have_ && !(mine_ && rank_ < peerRank)) return false;
    // Reads have_ before it is overwritten below; otherwise the reason would report an outranked
    // pair of ours that did not exist.
    reason_ = have_ ? "peer-outranked-ours" : "peer";
    choice_ = {socket, peer};
    rank_ = peerRank;
    have_ = true;
    mine_ = false;
    final_ = true;
  }
  stopRace();
  release();
  return true;
}

void bdayDecision::confirm(std::uint64_t rank) {
  {
    std::lock_guard lk(mu_);
    // An acknowledgement carrying another rank, or arriving after we took the peer's pair, changes
    // nothing.
    if (final_ || !have_ || !mine_ || rank != nonce_) return;
    final_ = true;
    reason_ = "self";
  }
  release();
}

void bdayDecision::stop() {
  {
    std::lock_guard lk(mu_);
    if (!final_) {
      final_ = true;
      reason_ = have_ ? "unacknowledged" : "none";
    }
  }
  release();
}

std::optional<bdayDecision::Choice> bdayDecision::announcing() const {
  std::lock_guard lk(mu_);
  if (have_ && mine_ && !final_) return choice_;
  return std::nullopt;
}

bdayDecision::Result bdayDecision::result() const {
  std::lock_guard lk(mu_);
  return Result{choice_, reason_, have_};
}

void bdayDecision::stopRace() {
  std::lock_guard lk(sigMu_);
  raced_ = true;
  sigCv_.notify_all();
}

void bdayDecision::release() {
  std::lock_guard lk(sigMu_);
  settled_ = true;
  sigCv_.notify_all();
}

bool bdayDecision::raced() const {
  std::lock_guard lk(sigMu_);
  return raced_;
}

bool bdayDecision::settled() const {
  std::lock_guard lk(sigMu_);
  return settled_;
}

bool bdayDecision::waitRaced(base::TimePoint deadline) const {
  std::unique_lock lk(sigMu_);
  // settled_ ends this wait as well, so a punch stopped without a pair does not hold its waiters
  // until the deadline; they then get false.
  sigCv_.wait_until(lk, deadline, [&] { return raced_ || settled_; });
  return raced_;
}

bool bdayDecision::waitSettled(base::TimePoint deadline) const {
  std::unique_lock lk(sigMu_);
  sigCv_.wait_until(lk, deadline, [&] { return settled_; });
  return settled_;
}

void bdaySocket::onDatagram(const net::Addr& from, base::ByteView data,
                            const std::function<void(base::ByteView)>& send) {
  const PunchDatagram d = classify(data);
  switch (d.kind) {
    case DatagramKind::probe:
    case DatagramKind::answer: {
      auto it = seen_.find(from);
      if (it == seen_.end()) {
        // When the table is full, new sources are dropped unanswered while those already in it
        // carry on.
        if (seen_.size() >= kBdayMaxSources) return;
        it = seen_.emplace(from, handshake{}).first;
      }
      if (d.kind == DatagramKind::probe) {
        it->second.syn = true;
        send(base::asBytes(kAnswer));
      } else {
        it->second.ack = true;
      }
      if (it->second.syn && it->second.ack && !proposed_) {
        // Extra answers, so the peer completes its side even if some are
        // lost; all of them leave before our announcement can.
        for (int k = 0; k < 4; ++k) send(base::asBytes(kAnswer));
        dec_.propose(index_, from);
        // Set even when the proposal was refused, so this socket proposes at most once and sends
        // the extra answers once.
        proposed_ = true;
      }
      return;
    }
    case DatagramKind::win:
      if (dec_.adopt(index_, from, d.rank)) {
        const auto ack = rankMessage(kWinAckPrefix, d.rank);
        for (int k = 0; k < 4; ++k) send(ack);
      }
      return;
    case DatagramKind::winAck:
      dec_.confirm(d.rank);
      return;
    case DatagramKind::other:
      return;
  }
}

std::vector<base::Bytes> bdaySocket::onDatagram(const net::Addr& from, base::ByteView data) {
  std::vector<base::Bytes> out;
  onDatagram(from, data, [&](base::ByteView b) { out.emplace_back(b.begin(), b.end()); });
  return out;
}

base::Result<BirthdayPair> PunchBirthday(const std::vector<net::UdpConnPtr>& sockets,
                                         const std::vector<net::Addr>& candidates, base::Duration timeout,
                                         BirthdayOptions options) {
  auto cands = usableCandidates(candidates);
  if (sockets.empty() || cands.empty()) {
    return base::fail(base::Code::Invalid, "birthday punch: need sockets and peers");
  }
  auto log = options.log ? options.log : [](std::string_view line) { dbg::Quiet("{}", line); };
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Incoming datagrams are matched by address without the port, since a NAT may send from a port
  // outside the predicted list.
  std::vector<net::IP> addrs;
  for (const auto& c : cands) {
    if (std::find(addrs.begin(), addrs.end(), c.ip) == addrs.end()) addrs.push_back(c.ip);
  }
  auto fromCandidate = [&](const net::Addr& a) { return std::find(addrs.begin(), addrs.end(), a.ip) != addrs.end(); };
  bdayDecision dec(options.rank ? *options.rank : bdayTiebreak());
  const base::Bytes win = rankMessage(kWinPrefix, dec.nonce());
  const std::uint64_t perSocket = bdaySocketProbes(timeout, cands.size());
  base::WaitGroup group;
  base::Signal allDone;
  // Each a bounded piece of work, joined below.
  std::vector<base::TaskThread> tasks;

  auto reader = [&](std::size_t i) {
    net::UdpConn& s = *sockets[i];
    base::Signal readerEnded;
    ProbeBudget budget(perSocket);
    base::TaskThread sender("birthday punch probes", [&](std::stop_token) {
      for (;;) {
        for (const auto& c : cands) {
          if (dec.raced() || readerEnded.fired()) return;
          if (budget.take()) (void)s.writeTo(base::asBytes(kProbe), c);
        }
        if (dec.waitRaced(std::chrono::steady_clock::now() + kBdayProbeEvery) || readerEnded.fired()) return;
      }
    });
    bdaySocket side(dec, i);
    std::uint8_t buf[kReadBuffer];
    // Reading goes on after the race is over, because WIN and WINACK still have to arrive;
    // settling or the deadline ends it.
    while (!dec.settled()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // A read waits at most 80 ms, so the loop notices settling even when nothing arrives.
      s.setReadDeadline(std::min(now + kBdayProbeEvery, deadline));
      auto d = s.readFrom(buf);
      if (!d || !fromCandidate(d->from)) continue;
      side.onDatagram(d->from, base::ByteView(buf, d->n), [&](base::ByteView reply) { (void)s.writeTo(reply, d->from); });
    }
    // The sender uses this function's locals, so it is told to end and joined before they go out
    // of scope; group.done comes last, after both are finished.
    readerEnded.fire();
    sender.join();
    group.done();
  };

  auto announcer = [&] {
    if (dec.waitRaced(deadline)) {
      // With 50 ms waits, 700 ms makes about 14 announcements; the punch deadline can cut that
      // short.
      auto windowEnd = std::min(std::chrono::steady_clock::now() + kBdayAnnounceWindow, deadline);
      for (;;) {
        // Asked afresh each round: it turns empty once the peer's pair replaces ours or the peer
        // acknowledges.
        auto own = dec.announcing();
        if (!own) break;
        auto& s = *sockets[own->socket];
        (void)s.writeTo(win, own->peer);
        (void)s.writeTo(base::asBytes(kAnswer), own->peer);
        if (dec.waitSettled(std::chrono::steady_clock::now() + kBdayAnnounceEvery)) break;
        if (std::chrono::steady_clock::now() >= windowEnd) {
          dec.stop();
          break;
        }
      }
    }
    group.done();
  };

  // Counted before the tasks start, so the waiter cannot see zero while some have yet to begin.
  group.add(static_cast<int>(sockets.size()) + 1);
  for (std::size_t i = 0; i < sockets.size(); ++i)
    tasks.emplace_back("birthday punch reader", [&reader, i](std::stop_token) { reader(i); });
  tasks.emplace_back("birthday punch announcer", [&announcer](std::stop_token) { announcer(); });
  base::TaskThread waiter("birthday punch end", [&](std::stop_token) {
    // With no pair, readers and announcer run out at the deadline, and the stop below is what
    // settles the decision and releases the main call.
    group.wait();
    allDone.fire();
    dec.stop();
  });

  dec.waitSettled(base::TimePoint::max());
  // Blocked reads return at once, so every task ends within one read.
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    // Repeated every 5 ms because a reader may have set its own later deadline just after ours.
    for (const auto& s : sockets) s->setReadDeadline(now);
    if (allDone.waitFor(5ms)) break;
  }
  waiter.join();
  for (auto& t : tasks) t.join();
  for (const auto& s : sockets) s->setReadDeadline(net::noDeadline);

  auto res = dec.result();
  if (!res.have) {
    return base::fail(base::Code::Timeout, fmt::format("birthday punch: no path from {} sockets to {} candidates",
                                                       sockets.size(), cands.size()));
  }
  log(fmt::format("punch-wide: pair settled by={} sockets={} candidates={}", res.reason, sockets.size(),
                  cands.size()));
  if (res.reason == "unacknowledged") {
    return base::fail(base::Code::Timeout, fmt::format("birthday punch: pair with {} never acknowledged by the peer",
                                                       res.choice.peer.toString()));
  }
  return BirthdayPair{sockets[res.choice.socket], res.choice.peer, res.reason};
}

}  // namespace punch
