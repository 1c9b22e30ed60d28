#pragma once
// A watchdog for a transfer: it calls its action once when no progress was
// reported for the stall time, or when the whole transfer took too long. It waits on a base::Clock, so tests move it
// with a fake clock instead of waiting through it.
#include <functional>
#include <mutex>

#include "base/clock.hpp"
#include "base/signal.hpp"
#include "base/tasks.hpp"

namespace selfupdate {

class StallTimer {
 public:
  // Starts the watch at once; onStall runs on the timer's own thread, also
  // when `overall` has passed since the start, progress or not.
  StallTimer(base::Clock& clock, base::Duration stall, std::function<void()> onStall,
             base::Duration overall = base::Duration::max());
  ~StallTimer();
  StallTimer(const StallTimer&) = delete;
  StallTimer& operator=(const StallTimer&) = delete;

  // Progress: the stall time starts again from now.
  void kick();
  // Ends the watch (waits for the timer's thread); the action no longer runs.
  void stop();
  // Whether the action ran, and whether it ran because the overall time
  // had passed.
  bool fired() const;
  bool overdue() const;

 private:
  void run();

  base::Clock& clock_;
  base::Duration stall_;
  std::function<void()> onStall_;
  base::Signal stop_;
  mutable std::mutex mu_;
  base::TimePoint last_;
  base::TimePoint end_;  // the start plus the overall time (max: none)
  bool fired_ = false;
  bool overdue_ = false;
  base::TaskThread t_;
};

}  // namespace selfupdate
