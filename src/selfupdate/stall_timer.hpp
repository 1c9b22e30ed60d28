#pragma once
// A watchdog for a transfer: it calls its action once when no progress was
// reported for the stall time. It waits on a base::Clock, so tests move it
// with a fake clock instead of waiting through it.
#include <functional>
#include <mutex>

#include "base/clock.hpp"
#include "base/signal.hpp"
#include "base/tasks.hpp"

namespace selfupdate {

class StallTimer {
 public:
  // Starts the watch at once; onStall runs on the timer's own thread.
  StallTimer(base::Clock& clock, base::Duration stall, std::function<void()> onStall);
  ~StallTimer();
  StallTimer(const StallTimer&) = delete;
  StallTimer& operator=(const StallTimer&) = delete;

  // Progress: the stall time starts again from now.
  void kick();
  // Ends the watch (waits for the timer's thread); the action no longer runs.
  void stop();
  // Whether the action ran.
  bool fired() const;

 private:
  void run();

  base::Clock& clock_;
  base::Duration stall_;
  std::function<void()> onStall_;
  base::Signal stop_;
  mutable std::mutex mu_;
  base::TimePoint last_;
  bool fired_ = false;
  base::TaskThread t_;
};

}  // namespace selfupdate
