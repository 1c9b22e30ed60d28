/*
 * Supplies real time from the standard clocks, and virtual time that moves only through advance().
 * Virtual sleepers, advance() and the awaiting calls share one mutex and one condition variable,
 * which is why changes to the time or to the set of sleepers end in notify_all. A test has to see
 * its sleeper registered before it advances, because a deadline counts from the virtual time at
 * which sleep() began.
 */
#include "base/clock.hpp"

#include <thread>

namespace base {

namespace {
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  bool sleep(Duration d, const Signal* stop) override {
    // A wait of zero or less returns without blocking, yet still reports a stop that has already
    // fired.
    if (d <= Duration::zero()) return !(stop && stop->fired());
    if (stop) return !stop->waitFor(d);
    std::this_thread::sleep_for(d);
    return true;
  }
};
}  // namespace

Clock& systemClock() {
  static SystemClock c;
  return c;
}

FakeClock::FakeClock(WallTime wallStart) : wallStart_(wallStart) {}

TimePoint FakeClock::now() const {
  std::lock_guard lk(mu_);
  return TimePoint(elapsed_);
}

WallTime FakeClock::wallNow() const {
  std::lock_guard lk(mu_);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

bool FakeClock::sleep(Duration d, const Signal* stop) {
  std::unique_lock lk(mu_);
  requested_.push_back(d);
  Duration deadline = elapsed_ + d;
  ++sleepers_;
  // List iterators stay valid while other sleepers come and go, so this one can be kept across the
  // waits below, which release the lock.
  const auto me = asleep_.insert(asleep_.end(), Sleep{d, advances_});
  cv_.notify_all();
  bool completed = true;
  // The stop signal has no hook into this clock, so it is looked at every
  // couple of milliseconds of real time; advance() wakes sleepers at once.
  while (elapsed_ < deadline) {
    if (stop && stop->fired()) {
      completed = false;
      break;
    }
    cv_.wait_for(lk, std::chrono::milliseconds(2));
    // Said once for each advance, not at every wake-up: sleepers waking
    // one another would never rest.
    if (me->seen != advances_) {
      me->seen = advances_;
      cv_.notify_all();
    }
  }
  if (completed && stop && stop->fired() && elapsed_ < deadline) completed = false;
  --sleepers_;
  asleep_.erase(me);
  cv_.notify_all();
  return completed;
}

void FakeClock::advance(Duration d) {
  std::lock_guard lk(mu_);
  elapsed_ += d;
  ++advances_;
  cv_.notify_all();
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lk(mu_);
  return sleepers_;
}

bool FakeClock::awaitSleepers(std::size_t n, std::chrono::milliseconds patience) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, patience, [&] { return sleepers_ >= n; });
}

std::vector<Duration> FakeClock::requested() const {
  std::lock_guard lk(mu_);
  return requested_;
}

std::size_t FakeClock::sleepersFor(Duration d) const {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (const Sleep& s : asleep_) n += s.asked == d ? 1 : 0;
  return n;
}

bool FakeClock::awaitSleepersLooked(std::chrono::milliseconds patience) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, patience, [&] {
    // A sleeper whose time is up marks its entry and erases it under one hold of the lock, so it
    // is not seen here in between. With nobody asleep this holds at once.
    for (const Sleep& s : asleep_)
      if (s.seen != advances_) return false;
    return true;
  });
}

}  // namespace base
