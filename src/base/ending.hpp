#pragma once
// The program's end when something other than the program itself asks for
// it: a signal to end (SIGTERM and SIGHUP at a logout, SIGINT from the
// terminal), or the X server gone. Such an end takes the same orderly path
// as the program's own (for the viewer: its windows closed as the user
// closes them, the Home's writes waited for a while, the tasks stopped),
// bounded in time, and then the process ends with the status asked for: by
// the signal itself, re-raised with its default action, or with the exit
// status given.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace base {

struct EndRequest {
  int status = 1;  // the exit status the process ends with
  int signal = 0;  // when not 0: the process ends by this signal instead (status is 128 + it)
  std::string why;
};

// What the program does when asked to end: it starts its own orderly end
// and sees to it that the process ends within a bounded time (base/tasks'
// endProcess, which ends it as asked). Runs once, on a task of its own.
// Without one, the end is endProcess after the program's tasks were given
// kDefaultEndPatience.
void setOrderlyEnd(std::function<void(const EndRequest&)> fn);
inline constexpr std::chrono::milliseconds kDefaultEndPatience{3000};

// Asks for the program's end from any thread (not from a signal handler:
// endOnSignals does that part). The first request wins and starts the
// orderly end; later ones change nothing and return false.
bool requestEnd(EndRequest r);

// The request, once one was made.
std::optional<EndRequest> endRequested();

// From now on SIGTERM, SIGHUP and SIGINT ask for the program's end
// (status 128 + the signal, ended by the signal). Their handler only
// writes the signal's number to a pipe; a task reads it and asks. Meant
// for the start of main; a second call changes nothing.
void endOnSignals();

namespace testing {
// Forgets the request, so that a test program can ask again.
void forgetEndRequest();
}  // namespace testing

}  // namespace base
