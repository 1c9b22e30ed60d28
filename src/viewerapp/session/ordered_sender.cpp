#include "viewerapp/session/ordered_sender.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/stdlog.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

struct orderedSender::state {
  std::string what;
  Runner run;
  std::chrono::milliseconds linger{0};
  mutable std::mutex mu;
  // Also wakes a drain task that waits for the next item of its lane.
  mutable std::condition_variable_any cv;
  struct item {
    std::string kind;
    std::string name;
    std::function<void()> fn;
  };
  struct lane {
    std::deque<item> queue;
    std::optional<std::string> running;  // the name of the item that runs
    bool draining = false;  // a drain task owns the lane's front
  };
  // Under mu: the lanes with a drain task, which has work waiting or
  // running or waits for the next item; a lane goes once its drain ends.
  std::map<std::string, lane> lanes;

  // Under mu: nothing waits and nothing runs.
  bool idleLocked() const {
    for (const auto& [name, l] : lanes)
      if (!l.queue.empty() || l.running) return false;
    return true;
  }

  // A drain task is named after the item it starts with ("Home writes:
  // POST /api/pin"), which is most often the only one.
  std::string taskName(const std::string& first) const { return what + ": " + first; }

  // Runs a lane to its end; started once per burst of posts to it.
  static void drain(const std::shared_ptr<state>& st, const std::string& laneName) {
    std::unique_lock lk(st->mu);
    for (;;) {
      auto at = st->lanes.find(laneName);
      lane& l = at->second;
      if (l.queue.empty()) {
        st->cv.notify_all();  // idle, for those who wait for that
        // A while for the next item, unless the program ends. Only a
        // drain of its own task waits: one that a test runs in its own
        // thread goes back to the test at once.
        const std::stop_token stop = base::taskStopToken();
        if (st->linger.count() > 0 && stop.stop_possible() &&
            st->cv.wait_for(lk, stop, st->linger, [&] { return !l.queue.empty(); }))
          continue;
        st->lanes.erase(at);
        st->cv.notify_all();
        return;
      }
      item it = std::move(l.queue.front());
      l.queue.pop_front();
      l.running = it.name;
      lk.unlock();
      try {
        it.fn();
      } catch (const std::exception& e) {
        dbg::Quiet("ordered send {} failed: {}", it.name, e.what());
      } catch (...) {
        dbg::Quiet("ordered send {} failed", it.name);
      }
      // What the item captured (a model, a client) is let go before the
      // lock is taken again.
      it = {};
      lk.lock();
      st->lanes.find(laneName)->second.running.reset();
    }
  }
};

orderedSender::orderedSender(std::string what, Runner run, std::chrono::milliseconds linger)
    : st_(std::make_shared<state>()) {
  st_->what = std::move(what);
  st_->linger = linger;
  st_->run = run ? std::move(run) : Runner([](std::string name, std::function<void()> f) {
    asyncStateWork(std::move(f), std::move(name));
  });
}

orderedSender::~orderedSender() = default;

void orderedSender::post(std::string kind, std::function<void()> fn) {
  std::string name = kind;
  post(std::string(), std::move(kind), std::move(name), std::move(fn));
}

void orderedSender::post(const std::string& laneName, std::string kind, std::string name, std::function<void()> fn) {
  if (name.empty()) name = kind.empty() ? st_->what : kind;
  const std::string task = st_->taskName(name);
  bool start = false;
  {
    std::lock_guard lk(st_->mu);
    state::lane& l = st_->lanes[laneName];
    if (!kind.empty()) std::erase_if(l.queue, [&](const state::item& i) { return i.kind == kind; });
    l.queue.push_back({std::move(kind), std::move(name), std::move(fn)});
    if (!l.draining) start = l.draining = true;
  }
  if (!start) {
    st_->cv.notify_all();  // a drain that waits for the next item takes it
    return;
  }
  try {
    st_->run(task, [st = st_, laneName] { state::drain(st, laneName); });
  } catch (...) {
    // No task could be started: the lane waits for its next post.
    std::lock_guard lk(st_->mu);
    st_->lanes[laneName].draining = false;
    st_->cv.notify_all();
    base::stdlogf("viewer: could not start the task of {}", task);
  }
}

bool orderedSender::idle() const {
  std::lock_guard lk(st_->mu);
  return st_->idleLocked();
}

bool orderedSender::waitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, limit, [&] { return st_->idleLocked(); });
}

std::size_t orderedSender::waiting() const {
  std::lock_guard lk(st_->mu);
  std::size_t n = 0;
  for (const auto& [name, l] : st_->lanes) n += l.queue.size();
  return n;
}

std::vector<std::string> orderedSender::unfinished() const {
  std::vector<std::string> out;
  for (auto& i : unfinishedItems()) out.push_back(std::move(i.name));
  return out;
}

std::vector<orderedSender::item> orderedSender::unfinishedItems() const {
  std::lock_guard lk(st_->mu);
  std::vector<item> out;
  for (const auto& [name, l] : st_->lanes) {
    if (l.running) out.push_back({name, *l.running, true});
    for (const auto& i : l.queue) out.push_back({name, i.name, false});
  }
  return out;
}

}  // namespace viewerapp
