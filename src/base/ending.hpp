#pragma once
// The program's end when something other than the program itself asks for
// it: a signal to end (SIGTERM and SIGHUP at a logout, SIGINT from the
// terminal), or the X server gone. Such an end takes the same orderly path
// as the program's own (for the viewer: its windows closed as the user
// closes them, the Home's writes waited for a while, the tasks stopped),
// bounded in time, and then the process ends with the status asked for: by
// the signal itself, re-raised with its default action, or with the exit
// status given. Here too the last step of every program's end: its tasks
// stopped and waited for a while (base/tasks.hpp), then the process ended.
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
// endProcess, which ends it as asked). Runs once: on the signal watch's
// task for a signal, on a task of its own otherwise. It returns within a
// bounded time, once the end is under way, and does not wait for it.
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

// From now on SIGTERM, SIGHUP and SIGINT no longer end the process at
// once: their handler only writes the signal's number to a pipe, where it
// waits for endOnSignals. Starts no thread, so it can come before anything
// else the program does; a second call changes nothing. They are unblocked
// on the calling thread (see blockEndSignals): one that came while they
// were blocked is held now like any other.
void holdEndSignals();

// Blocks SIGTERM, SIGHUP and SIGINT on the calling thread, and does nothing
// else: no memory, no library, no sanitizer's runtime is touched, so a
// program may run it as its very first code, ahead of its libraries' own
// start (from .preinit_array). One that comes then waits, blocked, until
// holdEndSignals takes it; a signal the program was started to ignore
// stays ignored.
void blockEndSignals() noexcept;

// From now on SIGTERM, SIGHUP and SIGINT ask for the program's end
// (status 128 + the signal, ended by the signal), and so does one that came
// while they were held: holdEndSignals, then a task that reads the pipe and
// asks. Meant for the point from which the program can end in order; a
// second call changes nothing.
void endOnSignals();

// What the end of a program's main does when tasks are left: the program
// ends with its own code (a program in use: its work is done), or fails
// (a test program: a task that never ends is a fault to be found).
enum class TasksLeft { keepCode, fail };

// The end of a program's main: stopTasks (base/tasks.hpp) within limit. Returns code when
// every task ended, for main to return. Otherwise the names left go to the
// log and the process ends here without running the exit handlers, its
// output flushed: with code, or with a failure status (code itself when
// it is one, else 1) when left says so. When the program was asked to end
// (requestEnd) it ends as asked, after its tasks, in every case.
int endOfMain(int code, std::chrono::milliseconds limit, TasksLeft left = TasksLeft::keepCode);

// Ends the process from any thread: stopTasks until the deadline (none when
// it has passed), the names left go to the log, the output is flushed and
// the process ends with code without running the exit handlers (the main
// thread may still be in the middle of things, such as the toolkit's loop).
// A program that was asked to end (requestEnd) ends as asked instead of
// with code. Only the first caller ends the process: a thread that calls
// it while another does is parked (parkForever), so that two ends never
// race each other.
[[noreturn]] void endProcess(int code, std::chrono::steady_clock::time_point deadline);

namespace testing {
// Forgets the request, so that a test program can ask again.
void forgetEndRequest();
}  // namespace testing

}  // namespace base
