#include "base/tasks.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>


namespace base {

namespace {

struct Task {
  std::string name;
  std::stop_source stop;
  bool parked = false;  // under the registry's mu: never ends, and is not waited for
  bool late = false;    // under the registry's mu: asked to stop only by stopTasks
};

struct Registry {
  std::mutex mu;
  std::condition_variable ended;
  std::list<Task> tasks;  // under mu: running, oldest first
  bool stopping = false;  // under mu: the program is ending
  std::vector<std::thread::id> parked;  // under mu: threads parked for good
  std::uint64_t started = 0;  // under mu: tasks ever entered
};

Registry& registry() {
  // Never destroyed: a task may still end while the exit handlers run.
  static Registry* r = new Registry;
  return *r;
}

using TaskRef = std::list<Task>::iterator;

// The task of this thread, for taskStopToken and for leaving the caller
// out of stopTasks.
thread_local const Task* current = nullptr;

// Takes the task out of the registry once everything the thread holds is
// gone: made first on the thread, so the thread's other thread-local
// objects are destroyed before it.
struct Leave {
  TaskRef it;
  ~Leave() {
    current = nullptr;
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    r.tasks.erase(it);
    r.ended.notify_all();
  }
};

TaskRef enter(std::string name, std::stop_source stop) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.tasks.push_back(Task{std::move(name), std::move(stop)});
  ++r.started;
  TaskRef it = std::prev(r.tasks.end());
  if (r.stopping) it->stop.request_stop();
  return it;
}

void forget(TaskRef it) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.tasks.erase(it);
  r.ended.notify_all();
}

// The name the system shows for a thread (ps, top, gdb): the task's, cut
// to the 15 bytes it keeps, at a character's start.
std::string threadName(std::string_view name) {
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  if (n < name.size())
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

// The body of a task's thread.
std::function<void()> body(TaskRef it, std::function<void(std::stop_token)> fn) {
  return [it, fn = std::move(fn)]() mutable {
    thread_local Leave leave{it};
    current = &*it;
    (void)::pthread_setname_np(::pthread_self(), threadName(it->name).c_str());
    fn(it->stop.get_token());
    // What the task captured is released here, while it still counts as
    // running.
    fn = nullptr;
  };
}

bool start(std::string name, std::function<void(std::stop_token)> fn, const ThreadStarter* starter,
           std::stop_source stop = std::stop_source()) {
  TaskRef it = enter(std::move(name), std::move(stop));
  try {
    if (starter) {
      if ((*starter)(body(it, std::move(fn)))) return true;
      forget(it);
      return false;
    }
    std::thread(body(it, std::move(fn))).detach();
    return true;
  } catch (...) {
    forget(it);
    throw;
  }
}

// The tasks an end waits for: all but the caller's and the parked ones.
bool waitedFor(const Task& t) { return &t != current && !t.parked; }

std::size_t othersLocked(const Registry& r) {
  std::size_t n = 0;
  for (const Task& t : r.tasks)
    if (waitedFor(t)) ++n;
  return n;
}

}  // namespace

void spawn(std::string name, std::function<void()> fn) {
  start(std::move(name),
        [fn = std::move(fn)](std::stop_token) mutable {
          fn();
          fn = nullptr;
        },
        nullptr);
}

void spawn(std::string name, std::function<void(std::stop_token)> fn) { start(std::move(name), std::move(fn), nullptr); }

bool spawnOn(std::string name, std::function<void(std::stop_token)> fn, const ThreadStarter& starter) {
  return start(std::move(name), std::move(fn), &starter);
}

std::stop_token taskStopToken() { return current ? current->stop.get_token() : std::stop_token(); }

std::vector<std::string> runningTasks() {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  std::vector<std::string> out;
  for (const Task& t : r.tasks) out.push_back(t.name);
  return out;
}

std::uint64_t tasksStarted() {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  return r.started;
}

void askTasksToStop(bool alsoLate) {
  Registry& r = registry();
  std::vector<std::stop_source> sources;
  {
    std::lock_guard lk(r.mu);
    for (const Task& t : r.tasks)
      if (&t != current && (alsoLate || !t.late)) sources.push_back(t.stop);
  }
  // Outside the lock: a stop callback may start or end a task.
  for (auto& s : sources) s.request_stop();
}

void stayUntilTheLastStop() {
  if (!current) return;
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  for (Task& t : r.tasks)
    if (&t == current) t.late = true;
}

bool threadParked(std::thread::id id) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  return std::find(r.parked.begin(), r.parked.end(), id) != r.parked.end();
}

std::vector<std::string> stopTasks(std::chrono::steady_clock::time_point deadline) {
  Registry& r = registry();
  std::vector<std::stop_source> sources;
  {
    std::lock_guard lk(r.mu);
    r.stopping = true;
    for (const Task& t : r.tasks)
      if (&t != current) sources.push_back(t.stop);
  }
  // Outside the lock: a stop callback may start or end a task.
  for (auto& s : sources) s.request_stop();
  std::unique_lock lk(r.mu);
  r.ended.wait_until(lk, deadline, [&] { return othersLocked(r) == 0; });
  std::vector<std::string> left;
  for (const Task& t : r.tasks)
    if (waitedFor(t)) left.push_back(t.name);
  return left;
}

void parkForever() {
  {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    r.parked.push_back(std::this_thread::get_id());
    for (Task& t : r.tasks)
      if (&t == current) t.parked = true;
    r.ended.notify_all();
  }
  for (;;) ::pause();
}

// ---- TaskThread

TaskThread::TaskThread(std::string name, std::function<void(std::stop_token)> fn) : stop_() {
  const ThreadStarter starter = [this](std::function<void()> body) {
    thread_ = std::thread(std::move(body));
    return true;
  };
  start(std::move(name), std::move(fn), &starter, stop_);
}

TaskThread& TaskThread::operator=(TaskThread&& o) noexcept {
  if (this != &o) {
    if (thread_.joinable()) {
      stop_.request_stop();
      thread_.join();
    }
    stop_ = std::move(o.stop_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

TaskThread::~TaskThread() {
  if (thread_.joinable()) {
    stop_.request_stop();
    thread_.join();
  }
}

}  // namespace base
