#pragma once
// The time source behind every wait the program makes in seconds or hours
// (reconnect back-off, update checks, retries), so tests drive those waits
// on virtual time instead of sleeping through them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "base/signal.hpp"

namespace base {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Waits for d. Returns false as soon as stop fires (if given), true when
  // the whole time passed.
  virtual bool sleep(Duration d, const Signal* stop = nullptr) = 0;
};

// The real clocks of the machine.
Clock& systemClock();

// Virtual time for tests: sleepers wake only when advance() moves time past
// their deadline (or their stop signal fires).
class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime wallStart = WallTime(std::chrono::hours(24 * 365 * 56)));
  TimePoint now() const override;
  WallTime wallNow() const override;
  bool sleep(Duration d, const Signal* stop = nullptr) override;

  void advance(Duration d);
  // Number of threads blocked in sleep() right now.
  std::size_t sleepers() const;
  // Waits (in real time, at most `patience`) until at least n threads sleep.
  bool awaitSleepers(std::size_t n, std::chrono::milliseconds patience = std::chrono::seconds(5)) const;
  // The durations every sleep() call asked for, in call order.
  std::vector<Duration> requested() const;
  // Threads blocked in sleep() right now that asked for d.
  std::size_t sleepersFor(Duration d) const;
  // Waits (in real time, at most `patience`) until every thread blocked in
  // sleep() has looked at the time as the last advance() left it: one whose
  // sleep is over then has returned, the others sleep on. A test that moved
  // time short of a wait sees here, without sleeping, that nothing woke.
  bool awaitSleepersLooked(std::chrono::milliseconds patience = std::chrono::seconds(5)) const;

 private:
  // One sleep under way: what it asked for, and the count of advances it
  // had seen when it last looked at the time.
  struct Sleep {
    Duration asked;
    std::uint64_t seen;
  };
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Duration elapsed_{};
  WallTime wallStart_;
  std::size_t sleepers_ = 0;
  std::vector<Duration> requested_;
  std::uint64_t advances_ = 0;
  std::list<Sleep> asleep_;
};

}  // namespace base
