#pragma once
// The birthday punch, for NATs that give every destination its own port:
// many sockets spray probes at all of the peer's candidates (predicted ports
// included) until some socket and some peer port meet. Pairs may open at
// about the same time on both ends, so each end proposes the first pair it
// completes and a small exchange with random ranks settles on one: the end
// whose proposal ranks higher announces it ("WIN"), the other adopts it and
// acknowledges ("WINACK"). An announcement that is never acknowledged
// leaves the two ends unsure of sharing one pair, so it counts as a failure.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"

namespace punch {

inline constexpr auto kBdayProbeEvery = std::chrono::milliseconds(80);
inline constexpr auto kBdayAnnounceEvery = std::chrono::milliseconds(50);
inline constexpr auto kBdayAnnounceWindow = std::chrono::milliseconds(700);
inline constexpr std::size_t kBdayMaxSources = 512;  // handshakes tracked per socket
// The longest spray a birthday punch budgets for, whatever the caller asks.
inline constexpr std::chrono::seconds kBdayMaxWindow{12};

struct BirthdayPair {
  net::UdpConnPtr socket;  // the winning socket (the others stay the caller's)
  net::Addr peer;          // the peer endpoint on it
  std::string reason;      // "self", "peer" or "peer-outranked-ours"
};

struct BirthdayOptions {
  // Receives the quiet-log line; the quiet log when empty.
  std::function<void(std::string_view line)> log{};
  // This end's rank; drawn by bdayTiebreak when empty.
  std::optional<std::uint64_t> rank{};
};

// Errors: "birthday punch: need sockets and peers", "birthday punch: no path
// from %d sockets to %d candidates", "birthday punch: pair with %s never
// acknowledged by the peer".
base::Result<BirthdayPair> PunchBirthday(const std::vector<net::UdpConnPtr>& sockets,
                                         const std::vector<net::Addr>& candidates, base::Duration timeout,
                                         BirthdayOptions options = {});

// The probes one socket of a birthday punch may send: every candidate (at
// most kMaxCandidates) at once and then every kBdayProbeEvery until the
// window ends, the window counted at most kBdayMaxWindow. Every socket has
// its own, so the late sockets of a long list probe as long as the first.
std::uint64_t bdaySocketProbes(base::Duration timeout, std::size_t candidates);

// A random rank: 8 bytes of the cryptographic source, big-endian; the time
// in nanoseconds when the source fails. The source returns false on failure.
std::uint64_t bdayTiebreak();
std::uint64_t bdayTiebreak(const std::function<bool(std::span<std::uint8_t>)>& random);

// The shared state of one birthday punch: which pair is chosen and whether
// the choice is final, with the two signals the tasks wait on.
class bdayDecision {
 public:
  explicit bdayDecision(std::uint64_t nonce) : nonce_(nonce) {}

  // Chooses this end's pair when nothing is chosen and nothing is final.
  bool propose(std::size_t socket, const net::Addr& peer);
  // Takes the peer's pair when not final and either nothing is chosen or
  // this end's own pair ranks lower (an equal rank is not taken). Final.
  bool adopt(std::size_t socket, const net::Addr& peer, std::uint64_t peerRank);
  // The peer acknowledged this end's own proposal: final, "self".
  void confirm(std::uint64_t rank);
  // Ends the decision: "unacknowledged" with a pair, "none" without.
  void stop();

  struct Choice {
    std::size_t socket = 0;
    net::Addr peer;
  };
  // This end's own pair while it is chosen and not final.
  std::optional<Choice> announcing() const;
  struct Result {
    Choice choice;
    std::string reason;
    bool have = false;
  };
  Result result() const;

  std::uint64_t nonce() const { return nonce_; }
  bool raced() const;
  bool settled() const;
  // Waits until raced or settled fire, or the deadline passes; returns
  // whether raced has fired.
  bool waitRaced(base::TimePoint deadline) const;
  // Waits until settled fires or the deadline passes; returns settled.
  bool waitSettled(base::TimePoint deadline) const;

 private:
  void stopRace();  // fires raced once; called without mu_
  void release();   // fires settled once; called without mu_

  const std::uint64_t nonce_;
  mutable std::mutex mu_;
  Choice choice_;
  std::uint64_t rank_ = 0;
  bool have_ = false, mine_ = false, final_ = false;
  std::string reason_;
  mutable std::mutex sigMu_;
  mutable std::condition_variable sigCv_;
  bool raced_ = false, settled_ = false;
};

// One socket's side of a birthday punch: the sources it has heard a probe
// or an answer from (at most kBdayMaxSources), and what it does with each
// datagram from a candidate: a probe is answered, the first source that
// both probed and answered is proposed, a peer's "WIN" is adopted and
// acknowledged, a "WINACK" confirms this end's own proposal.
class bdaySocket {
 public:
  bdaySocket(bdayDecision& dec, std::size_t index) : dec_(dec), index_(index) {}
  // Handles one datagram, passing each datagram to send back to `from` to
  // `send` in order. The answers that complete a pair are sent before the
  // pair is proposed: the proposal wakes the announcer at once, and a "WIN"
  // that overtook them would reach a peer still missing the answer it needs
  // for its own pair, which then takes ours whatever the ranks.
  void onDatagram(const net::Addr& from, base::ByteView data,
                  const std::function<void(base::ByteView)>& send);
  // The same, returning the datagrams to send back, in order.
  std::vector<base::Bytes> onDatagram(const net::Addr& from, base::ByteView data);
  std::size_t sources() const { return seen_.size(); }

 private:
  struct handshake {
    bool syn = false;  // a probe came from this source
    bool ack = false;  // an answer came from it
  };
  bdayDecision& dec_;
  const std::size_t index_;
  std::map<net::Addr, handshake> seen_;
  bool proposed_ = false;
};

}  // namespace punch
