#pragma once
// Bounds on what a punch sends. Candidate endpoints come from the relay,
// so a punch must not become a way to make this machine spray datagrams at
// addresses of someone else's choosing: only usable unicast endpoints are
// probed, at most kMaxCandidates of them, and one Punch or PunchMulti sends
// at most kMaxProbes probes in all. The host's own list (its reflexive
// endpoints, 64 predicted ports and its LAN addresses) stays well inside
// both. A birthday punch, whose every socket probes every candidate, gives
// each socket a budget of its own sized for its window (bdaySocketProbes).
#include <atomic>
#include <cstdint>
#include <vector>

#include "net/addr.hpp"

namespace punch {

inline constexpr std::size_t kMaxCandidates = 128;
inline constexpr std::uint64_t kMaxProbes = 65536;

// The candidates worth probing, in order: valid, port not 0, not an
// unspecified, multicast or broadcast address, without repeats, at most
// kMaxCandidates.
std::vector<net::Addr> usableCandidates(const std::vector<net::Addr>& candidates);

// The probes one punch may still send, shared by its sender tasks.
class ProbeBudget {
 public:
  explicit ProbeBudget(std::uint64_t n = kMaxProbes) : left_(n) {}
  // Takes one probe from the budget; false once it is spent.
  bool take() {
    auto v = left_.load(std::memory_order_relaxed);
    while (v > 0) {
      if (left_.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  std::uint64_t left() const { return left_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> left_;
};

}  // namespace punch
