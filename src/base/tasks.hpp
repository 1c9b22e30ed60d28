#pragma once
// The program's background tasks. Every thread the program starts and does
// not join itself is started here, under a name that says what it does.
// The registry knows which tasks run, asks them to stop, and waits for them,
// so a program ends after its tasks: main returns (and the exit handlers
// run) only once every task has ended and released what it held (its end:
// base/ending.hpp, endOfMain and endProcess). A task
// that does not end in time is named, and the process then ends without the
// exit handlers, which would otherwise tear down libraries and objects under
// it (a task dropping the last reference to a session, whose clipboard
// closes its X connection while the handlers unload the X libraries).
//
// A task is asked to stop through its std::stop_token; a task that only
// does a bounded piece of work may ignore it and is simply waited for.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace base {

// Starts fn on a thread of its own, known as `name` until fn has returned
// and what it captured is released; the system shows the thread under the
// name's first 15 bytes (ps, top, gdb). Throws std::system_error when no thread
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

// A task that its owner ends and joins, as a std::jthread (whose interface
// it keeps): it is asked to stop by its owner (request_stop, or the
// destructor) or by the end of the program, whichever comes first, and
// joined by its owner (join, or the destructor). It counts as a running
// task from its start until fn has returned and what fn captured is
// released.
class TaskThread {
 public:
  TaskThread() noexcept = default;
  // Starts fn at once; throws std::system_error when no thread can be made.
  TaskThread(std::string name, std::function<void(std::stop_token)> fn);
  TaskThread(TaskThread&&) noexcept = default;
  // The task held before is stopped and joined first.
  TaskThread& operator=(TaskThread&& o) noexcept;
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  bool joinable() const noexcept { return thread_.joinable(); }
  bool request_stop() noexcept { return stop_.request_stop(); }
  void join() { thread_.join(); }
  std::stop_token get_stop_token() const noexcept { return stop_.get_token(); }

 private:
  std::stop_source stop_{std::nostopstate};
  std::thread thread_;
};

// Never returns: the calling thread waits for the end of the process. For a
// thread that must not go back to where it came from (into a library whose
// connection broke, which would end the process itself if it got control
// back): the end of the program neither asks nor waits for it, nor names it.
[[noreturn]] void parkForever();

// The stop token of the task that runs on the calling thread; one that
// never stops on other threads. Lets work deep inside a task (a wait on a
// fake, a poll loop) end early when the program ends.
std::stop_token taskStopToken();

// The names of the tasks running now, oldest first.
std::vector<std::string> runningTasks();

// How many tasks the program has started so far (each thread it made for
// one), ended ones included: what a burst of work cost in threads.
std::uint64_t tasksStarted();

// Asks every task running now to stop, but for the caller's and those that
// stay until the last stop, and returns at once; tasks started afterwards
// are not asked. For the start of the program's orderly end, so that what
// has nothing to do in it ends while the end's own steps run.
// With alsoLate, those that stay until the last stop are asked too: for
// the moment shortly before the last stop, so that they have time to end.
void askTasksToStop(bool alsoLate = false);

// The task on the calling thread is asked to stop only by stopTasks (the
// process's last step), not by askTasksToStop: work the orderly end's own
// steps bring to an end (a session's link, which they close with a
// goodbye). Does nothing on a thread that is not a task.
void stayUntilTheLastStop();

// Whether the thread is parked (parkForever), task or not.
bool threadParked(std::thread::id id);

// Asks every task to stop and waits until all of them have ended or the
// deadline has passed. The task that calls it is neither asked nor waited
// for. Returns the names of the tasks still running. Meant for the end of
// the program: tasks started afterwards are asked to stop from their start.
std::vector<std::string> stopTasks(std::chrono::steady_clock::time_point deadline);

}  // namespace base
