/*
 * Watches a transfer from its own thread. The thread sleeps until the nearer of two deadlines, the
 * last kick plus the stall time or the fixed end, then recalculates. A kick only moves last_ and
 * does not wake the sleeper, which finds the later deadline when it wakes.
 */
#include "selfupdate/stall_timer.hpp"

namespace selfupdate {

StallTimer::StallTimer(base::Clock& clock, base::Duration stall, std::function<void()> onStall,
                       base::Duration overall)
    : clock_(clock), stall_(stall), onStall_(std::move(onStall)), last_(clock.now()) {
  // Testing the room left before adding keeps the default Duration::max from overflowing the sum.
  end_ = overall >= base::TimePoint::max() - last_ ? base::TimePoint::max() : last_ + overall;
  // Stopped by its owner, or by the end of the program.
  t_ = base::TaskThread("transfer stall watch", [this](std::stop_token stop) {
    std::stop_callback end(stop, [this] { stop_.fire(); });
    run();
  });
}

StallTimer::~StallTimer() { stop(); }

void StallTimer::kick() {
  auto now = clock_.now();
  std::lock_guard lk(mu_);
  last_ = now;
}

void StallTimer::stop() {
  stop_.fire();
  if (t_.joinable()) t_.join();
}

bool StallTimer::fired() const {
  std::lock_guard lk(mu_);
  return fired_;
}

bool StallTimer::overdue() const {
  std::lock_guard lk(mu_);
  return overdue_;
}

void StallTimer::run() {
  for (;;) {
    base::Duration wait;
    {
      std::lock_guard lk(mu_);
      auto due = std::min(last_ + stall_, end_);
      auto now = clock_.now();
      if (now >= due) {
        if (stop_.fired()) return;
        fired_ = true;
        overdue_ = now >= end_;
        break;
      }
      wait = due - now;
    }
    if (!clock_.sleep(wait, &stop_)) return;
  }
  // Called with mu_ released, so the action can itself call fired or overdue.
  if (onStall_) onStall_();
}

}  // namespace selfupdate
