/*
 * Finds a UDP path between a host and a viewer by exchanging short datagrams, then can run a
 * connection over it. reflexive() learns a port's public endpoint, offer() collects these for
 * several ports, punch() or birthday() settles on a pair that works, and session() carries an rudp
 * connection over such a pair. No state is kept between the calls; the caller hands each result
 * on. birthday() is the threaded one: a sprayer, an announcer and one reader per port share a
 * decision held in its locals under one mutex.
 */
#include "testkit/udp/host_punch.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "base/tasks.hpp"

namespace testkit::udp {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSyn = "QEVPUNCH SYN";
const std::string kAck = "QEVPUNCH ACK";
// The space at the end keeps this from matching a WINACK as a prefix. With the 8 rank bytes a WIN
// is 13 + 8 = 21 bytes long and a WINACK 16 + 8 = 24, the sizes birthday() tests for.
const std::string kWin = "QEVPUNCH WIN ";
const std::string kWinAck = "QEVPUNCH WINACK ";

std::string text(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

// The rank goes out most significant byte first, as rankOf() reads it: rank 258 ends in the bytes
// 1 and 2.
base::Bytes withRank(const std::string& prefix, std::uint64_t rank) {
  base::Bytes m(prefix.begin(), prefix.end());
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(rank >> (8 * i)));
  return m;
}

// Needs at least 8 bytes, or the start index wraps around; birthday() checks the exact size before
// calling.
std::uint64_t rankOf(const base::Bytes& m) {
  std::uint64_t r = 0;
  for (std::size_t i = m.size() - 8; i < m.size(); ++i) r = (r << 8) | m[i];
  return r;
}

bool amongAddresses(const std::vector<net::Addr>& cands, const net::Addr& a) {
  return std::any_of(cands.begin(), cands.end(), [&](const net::Addr& c) { return c.ip == a.ip; });
}

}  // namespace

// Asks again every 300 ms, since the question or the answer may be lost. Datagrams from other
// sources, and answers whose text after the 9-byte prefix does not parse, are skipped and the wait
// goes on.
base::Result<net::Addr> HostPunch::reflexive(Port& port, const net::Addr& reflector, Duration timeout) {
  auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    port.sendTo(base::asBytes("QEVPUNCH?"), reflector);
    auto next = Clock::now() + 300ms;
    while (Clock::now() < std::min(next, until)) {
      auto d = port.recv(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()));
      if (!d || d->first != reflector) continue;
      auto t = text(d->second);
      if (t.rfind("QEVPUNCH ", 0) != 0) continue;
      auto ep = net::Addr::parse(t.substr(9));
      if (ep) return *ep;
    }
  }
  return base::fail(base::Code::Timeout, "host punch: reflector did not answer");
}

std::vector<net::Addr> HostPunch::offer(const std::vector<PortPtr>& ports, const net::Addr& reflector, bool predict,
                                        Duration timeout) {
  std::vector<net::Addr> out;
  for (const auto& p : ports) {
    // A port that gets no answer is left out, so positions in the result need not match those in
    // ports.
    if (auto r = reflexive(*p, reflector, timeout)) out.push_back(*r);
  }
  if (predict && out.size() >= 2) {
    bool sameIP = std::all_of(out.begin(), out.end(), [&](const net::Addr& a) { return a.ip == out.front().ip; });
    auto [lo, hi] = std::minmax_element(out.begin(), out.end(),
                                        [](const net::Addr& a, const net::Addr& b) { return a.port < b.port; });
    // Copied out, as ip is below, because emplace_back may move the elements and leave lo and hi
    // dangling.
    int low = lo->port, high = hi->port;
    // Prediction needs one shared IP and a spread of at most 8 per endpoint. Ports 40000, 40003
    // and 40010 spread over 10, within 8 * 3 = 24, so 40011 to 40074 are added.
    if (sameIP && high - low <= 8 * static_cast<int>(out.size())) {
      net::IP ip = out.front().ip;
      for (int p = high + 1; p <= high + 64 && p <= 65535; ++p) out.emplace_back(ip, static_cast<std::uint16_t>(p));
    }
  }
  return out;
}

base::Result<net::Addr> HostPunch::punch(Port& port, const std::vector<net::Addr>& candidates, Duration timeout,
                                         HostPunchScript script) {
  auto until = Clock::now() + timeout;
  std::map<net::Addr, std::pair<bool, bool>> seen;  // source → (probe came, answer came)
  std::vector<net::Addr> targets = candidates;
  auto nextProbe = Clock::now();
  while (Clock::now() < until) {
    if (script.probe && Clock::now() >= nextProbe) {
      for (const auto& t : targets) port.sendTo(base::asBytes(kSyn), t);
      // Counted from the planned time, not from now, so a late pass does not shift the rhythm. The
      // maximum time means no further round.
      nextProbe = script.probeAgain ? nextProbe + 100ms : Clock::time_point::max();
    }
    auto d = port.recv(20ms);
    if (!d || !amongAddresses(candidates, d->first)) continue;
    const auto& from = d->first;
    auto t = text(d->second);
    auto& s = seen[from];
    if (t == kSyn) {
      s.first = true;
      if (script.answer) port.sendTo(base::asBytes(kAck), from);
      // A new port of the viewer's address is probed from now on too.
      if (std::find(targets.begin(), targets.end(), from) == targets.end()) targets.push_back(from);
    } else if (t == kAck) {
      s.second = true;
    }
    // Both must come from one source: its probe shows that its datagrams get in, its answer that
    // ours reach it.
    if (s.first && s.second) {
      // Repeated against loss, because nothing here answers the peer's probes once punch() has
      // returned.
      for (int i = 0; i < 4; ++i) port.sendTo(base::asBytes(kAck), from);
      if (script.trailingProbe) port.sendTo(base::asBytes(kSyn), from);
      return from;
    }
  }
  return base::fail(base::Code::Timeout, "host punch: timed out");
}

base::Result<HostBirthdayOutcome> HostPunch::birthday(const std::vector<PortPtr>& ports,
                                                             const std::vector<net::Addr>& candidates,
                                                             Duration timeout, HostBirthdayRole role) {
  if (ports.empty() || candidates.empty()) return base::fail("host punch: nothing to punch");
  std::uint64_t own = role.rank ? *role.rank : std::random_device{}() * 0x100000001ull + std::random_device{}();
  auto until = Clock::now() + timeout;

  // One lock over the whole decision; the per-port readers and the sprayer
  // only look at it.
  std::mutex mu;
  std::condition_variable cv;
  // chosen means a pair is held, mine that it is our own proposal, final that it can no longer
  // change. Adopting the peer's pair sets final in the same step, so only a proposal of ours can
  // be chosen and still open.
  bool chosen = false, mine = false, final = false;
  std::size_t cport = 0;
  net::Addr cpeer;
  std::string how;
  std::atomic<bool> done{false};

  auto sprayer = std::thread([&] {
    while (!done && Clock::now() < until) {
      {
        std::lock_guard lk(mu);
        if (chosen) break;
      }
      for (auto& p : ports) {
        for (auto& c : candidates) p->sendTo(base::asBytes(kSyn), c);
      }
      std::this_thread::sleep_for(80ms);
    }
  });

  auto announcer = std::thread([&] {
    Clock::time_point windowEnd{};
    while (!done && Clock::now() < until) {
      std::size_t p;
      net::Addr peer;
      {
        std::unique_lock lk(mu);
        if (final) break;
        if (!(chosen && mine)) {
          cv.wait_for(lk, 10ms);
          continue;
        }
        p = cport;
        peer = cpeer;
        // The 700 ms run from the first announcement, not from the start of the punch. If no
        // WINACK comes in that time, our pair is kept.
        if (windowEnd == Clock::time_point{}) windowEnd = Clock::now() + 700ms;
        if (Clock::now() >= windowEnd) {
          final = true;
          how = "unacknowledged";
          cv.notify_all();
          break;
        }
      }
      if (role.announce) ports[p]->sendTo(withRank(kWin, own), peer);
      // Goes along with each WIN in case the earlier answers were lost and the peer's pair is
      // still incomplete.
      ports[p]->sendTo(base::asBytes(kAck), peer);
      std::unique_lock lk(mu);
      cv.wait_for(lk, 50ms, [&] { return final; });
    }
  });

  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    readers.emplace_back([&, i] {
      // Kept per port, because a pair is one local port and one source: a probe on one port and an
      // answer on another do not complete it.
      std::map<net::Addr, std::pair<bool, bool>> seen;
      bool proposed = false;
      Port& port = *ports[i];
      while (!done && Clock::now() < until) {
        auto d = port.recv(20ms);
        if (!d || !amongAddresses(candidates, d->first)) continue;
        const auto& from = d->first;
        auto t = text(d->second);
        if (t == kSyn || t == kAck) {
          auto& s = seen[from];
          if (t == kSyn) {
            s.first = true;
            port.sendTo(base::asBytes(kAck), from);
          } else {
            s.second = true;
          }
          if (s.first && s.second && !proposed) {
            proposed = true;
            for (int k = 0; k < 4; ++k) port.sendTo(base::asBytes(kAck), from);
            std::lock_guard lk(mu);
            if (!chosen && !final) {
              chosen = mine = true;
              cport = i;
              cpeer = from;
              cv.notify_all();
            }
          }
        } else if (d->second.size() == 21 && t.rfind(kWin, 0) == 0) {
          std::uint64_t theirs = rankOf(d->second);
          bool took = false;
          {
            std::lock_guard lk(mu);
            // With nothing chosen, any WIN is adopted; against our own proposal only a higher rank
            // wins. Own rank 5 gives way to 9, while own rank 9 ignores 5 and goes on announcing.
            // Equal ranks change nothing.
            if (!final && (!chosen || (mine && own < theirs))) {
              how = chosen ? "peer-outranked-ours" : "peer";
              chosen = true;
              mine = false;
              final = true;
              cport = i;
              cpeer = from;
              took = true;
              cv.notify_all();
            }
          }
          if (took && role.acknowledge) {
            for (int k = 0; k < 4; ++k) port.sendTo(withRank(kWinAck, theirs), from);
          }
        } else if (d->second.size() == 24 && t.rfind(kWinAck, 0) == 0) {
          std::lock_guard lk(mu);
          if (!final && chosen && mine && rankOf(d->second) == own) {
            final = true;
            how = "self";
            cv.notify_all();
          }
        }
        std::lock_guard lk(mu);
        if (final) break;
      }
    });
  }
  {
    std::unique_lock lk(mu);
    cv.wait_until(lk, until, [&] { return final; });
  }
  // The threads use this function's locals by reference, so all of them must be joined before it
  // returns.
  done = true;
  cv.notify_all();
  sprayer.join();
  announcer.join();
  for (auto& r : readers) r.join();
  std::lock_guard lk(mu);
  if (!chosen) return base::fail(base::Code::Timeout, "host punch: no birthday pair");
  // At the deadline a proposal of ours may be chosen but not final; it is still returned.
  return HostBirthdayOutcome{cport, cpeer, final ? how : std::string("unacknowledged")};
}

// The reader thread updates the peer's address while the send callback reads it, so both share it,
// with its mutex, through where, which lives as long as either holds it.
rudp::ConnPtr HostPunch::session(PortPtr port, const net::Addr& peer) {
  auto where = std::make_shared<std::pair<std::mutex, net::Addr>>();
  where->second = peer;
  auto conn = rudp::New(
      [port, where](base::ByteView d) -> base::Status {
        net::Addr to;
        {
          std::lock_guard lk(where->first);
          to = where->second;
        }
        port->sendTo(d, to);
        return {};
      },
      std::chrono::milliseconds(25), std::chrono::seconds(30), std::chrono::seconds(8));
  // Ends with the connection (its pump ends at the end of the program).
  base::spawn("host punched path reader", [weak = std::weak_ptr<rudp::Conn>(conn), done = conn->Done(), port, where] {
    // The reader holds the connection weakly and so does not keep it alive; the 50 ms receive
    // limits how long its end goes unnoticed.
    while (!done.fired()) {
      auto d = port->recv(50ms);
      if (!d) continue;
      // The host follows the viewer's address to whatever port it now uses.
      {
        std::lock_guard lk(where->first);
        // Only the port may change: a datagram from another IP is dropped before it can redirect
        // our sends.
        if (d->first.ip != where->second.ip) continue;
        where->second = d->first;
      }
      auto c = weak.lock();
      if (!c) break;
      c->Deliver(d->second);
    }
    port->close();
  });
  return conn;
}

}  // namespace testkit::udp
