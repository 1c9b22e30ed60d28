#pragma once
// What a simulated network path does to datagrams, decided by a seeded
// generator so a failing run can be repeated: loss, duplication, reordering
// (a datagram held back so later ones overtake it), a fixed delay with
// jitter, and a scripted drop for tests that need one exact datagram lost.
// The kernel here has no netem; the doubles apply this in process.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "base/bytes.hpp"

namespace testkit::udp {

struct Impairment {
  double loss = 0;        // share of datagrams dropped, 0..1
  double duplicate = 0;   // share sent twice
  double reorder = 0;     // share held back by reorderBy
  std::chrono::microseconds delay{0};
  std::chrono::microseconds jitter{0};  // added delay, uniform in [0, jitter]
  std::chrono::microseconds reorderBy{std::chrono::milliseconds(4)};
  // Called for every datagram first; true drops it (counted as lost).
  std::function<bool(base::ByteView)> drop{};
};

// The decisions for one direction of one path.
class ImpairedPath {
 public:
  ImpairedPath(Impairment imp, std::uint64_t seed) : imp_(std::move(imp)), rng_(seed) {}
  // The delays after which copies of the datagram are delivered: none when
  // it is lost, two when it is duplicated.
  std::vector<std::chrono::microseconds> plan(base::ByteView datagram);
  const Impairment& impairment() const { return imp_; }

 private:
  double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  Impairment imp_;
  std::mt19937_64 rng_;
};

// Runs delivery functions at their due time, in due order (equal times in
// the order posted), on a thread of its own.
class DelayLine {
 public:
  DelayLine();
  ~DelayLine();
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;
  void post(std::chrono::microseconds after, std::function<void()> fn);
  void stop();

 private:
  struct Item {
    std::chrono::steady_clock::time_point at;
    std::uint64_t order;
    std::function<void()> fn;
    bool operator>(const Item& o) const { return at != o.at ? at > o.at : order > o.order; }
  };
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> q_;
  std::uint64_t order_ = 0;
  bool stop_ = false;
  std::thread th_;
};

}  // namespace testkit::udp
