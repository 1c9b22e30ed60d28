#include "base/tasks.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/stdlog.hpp"
#include "base/strings.hpp"

namespace base {

namespace {

struct Task {
  std::string name;
  std::stop_source stop;
};

struct Registry {
  std::mutex mu;
  std::condition_variable ended;
  std::list<Task> tasks;  // under mu: running, oldest first
  bool stopping = false;  // under mu: the program is ending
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

TaskRef enter(std::string name) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.tasks.push_back(Task{std::move(name), std::stop_source()});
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

// The body of a task's thread.
std::function<void()> body(TaskRef it, std::function<void(std::stop_token)> fn) {
  return [it, fn = std::move(fn)]() mutable {
    thread_local Leave leave{it};
    current = &*it;
    fn(it->stop.get_token());
    // What the task captured is released here, while it still counts as
    // running.
    fn = nullptr;
  };
}

bool start(std::string name, std::function<void(std::stop_token)> fn, const ThreadStarter* starter) {
  TaskRef it = enter(std::move(name));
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

std::size_t othersLocked(const Registry& r) {
  std::size_t n = r.tasks.size();
  for (const Task& t : r.tasks)
    if (&t == current) --n;
  return n;
}

void reportLeft(const std::vector<std::string>& left, std::string_view what) {
  if (left.empty()) return;
  stdlogf("{} while these tasks still run: {}", what, join(left, ", "));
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
    if (&t != current) left.push_back(t.name);
  return left;
}

int endOfMain(int code, std::chrono::milliseconds limit) {
  const auto left = stopTasks(std::chrono::steady_clock::now() + limit);
  if (left.empty()) return code;
  reportLeft(left, "the program ends without its exit handlers");
  std::fflush(nullptr);
  std::_Exit(code);
}

void endProcess(int code, std::chrono::steady_clock::time_point deadline) {
  reportLeft(stopTasks(deadline), "the program ends");
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace base
