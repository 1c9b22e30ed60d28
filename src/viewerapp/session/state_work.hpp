#pragma once
// Background state work: a preference write, a listing, the start of a read
// task. Callers on a frame or on the control dispatch hand the work off and
// return at once; the work must not touch the caller's stack.
#include <chrono>
#include <functional>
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

}  // namespace viewerapp
