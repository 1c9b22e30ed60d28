#pragma once
// The program's background tasks. Every thread the program starts and does
// not join itself is started here, under a name that says what it does.
// The registry knows which tasks run, asks them to stop, and waits for them,
// so a program ends after its tasks: main returns (and the exit handlers
// run) only once every task has ended and released what it held. A task
// that does not end in time is named, and the process then ends without the
// exit handlers, which would otherwise tear down libraries and objects under
// it (a task dropping the last reference to a session, whose clipboard
// closes its X connection while the handlers unload the X libraries).
//
// A task is asked to stop through its std::stop_token; a task that only
// does a bounded piece of work may ignore it and is simply waited for.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace base {

// Starts fn on a thread of its own, known as `name` until fn has returned
// and what it captured is released. Throws std::system_error when no thread
// can be made, as std::thread does.
void spawn(std::string name, std::function<void()> fn);
// The same for a task that watches its stop token: it is asked to stop
// when the program ends (already asked when it starts after that).
void spawn(std::string name, std::function<void(std::stop_token)> fn);

// The same on a thread that `start` makes, for a library that keeps state
// per thread of its own (SDL): start runs the body it is given on a new
// thread and returns false when it cannot (then so does spawnOn).
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool spawnOn(std::string name, std::function<void(std::stop_token)> fn, const ThreadStarter& start);

// The stop token of the task that runs on the calling thread; one that
// never stops on other threads. Lets work deep inside a task (a wait on a
// fake, a poll loop) end early when the program ends.
std::stop_token taskStopToken();

// The names of the tasks running now, oldest first.
std::vector<std::string> runningTasks();

// Asks every task to stop and waits until all of them have ended or the
// deadline has passed. The task that calls it is neither asked nor waited
// for. Returns the names of the tasks still running. Meant for the end of
// the program: tasks started afterwards are asked to stop from their start.
std::vector<std::string> stopTasks(std::chrono::steady_clock::time_point deadline);

// The end of a program's main: stopTasks within limit. Returns code when
// every task ended, for main to return. Otherwise the names left go to the
// log and the process ends here with code, its output flushed, without
// running the exit handlers.
int endOfMain(int code, std::chrono::milliseconds limit);

// Ends the process from any thread: stopTasks until the deadline (none when
// it has passed), the names left go to the log, the output is flushed and
// the process ends with code without running the exit handlers (the main
// thread may still be in the middle of things, such as the toolkit's loop).
[[noreturn]] void endProcess(int code, std::chrono::steady_clock::time_point deadline);

}  // namespace base
