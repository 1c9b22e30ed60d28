#pragma once
// Background state work: a preference write, a listing, the start of a read
// task. Callers on a frame or on the control dispatch hand the work off and
// return at once; the work must not touch the caller's stack.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace viewerapp {

using StateWork = std::function<void()>;

// Runs fn off the caller's thread and returns at once; name says what it
// is, should the program end before it does. An exception that escapes fn
// is logged and dropped, so one failed piece of work cannot end the process.
void asyncStateWork(StateWork fn, std::string name = "state work");

// Replaces how state work runs (tests run it inline or queue it); an empty
// runner restores the default, one background task of the program's
// (base/tasks.hpp) per piece of work. With takes, the runner gets only the
// work whose name it accepts and the rest runs the default way, so a test
// can hold one kind of work without running every other task the program
// starts meanwhile on its own thread.
using StateWorkRunner = std::function<void(StateWork)>;
void setStateWorkRunner(StateWorkRunner runner, std::function<bool(std::string_view name)> takes = {});

// Waits until every piece of work started by the default runner has ended;
// false when some still run after the limit.
bool waitStateWorkIdle(std::chrono::milliseconds limit);

// One kind of work that messages ask for again and again (a host's
// "audio-start", its "accepted"): at most one task does it at a time, and
// the asks that come while it runs make one run more, not one each. A flag
// says whether a task is there, a count of asks whether one came since its
// run began. The task waits a moment for the next ask before it ends, so
// that asks coming one after another keep one task, not one each.
class soleWork {
 public:
  // How long the task waits for another ask before it ends.
  static constexpr std::chrono::milliseconds kLinger{100};

  // Counts an ask; true when no task is there: the caller starts one,
  // which calls next() before every run.
  bool ask();
  // For that task, before each run: true when an ask came since the last
  // run began (the run answers it), after waiting up to kLinger for one (a
  // task of the program's own, not asked to stop, waits); false ends the
  // task, which from then on is no longer there.
  bool next();
  // A task is there (runs the work, or waits for the next ask).
  bool running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any asked_cv_;
  bool running_ = false;
  std::uint64_t asked_ = 0;
  std::uint64_t answered_ = 0;
};

// Asks for a run of fn under w (the first ask of a burst starts the task,
// named `name`, that runs it until no ask is left).
void askSoleWork(soleWork& w, std::function<void()> fn, std::string name);

}  // namespace viewerapp
