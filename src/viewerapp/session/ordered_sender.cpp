#include "viewerapp/session/ordered_sender.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "base/stdlog.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

struct orderedSender::state {
  Runner run;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  struct item {
    std::string kind;
    std::function<void()> fn;
  };
  std::deque<item> queue;  // under mu
  bool draining = false;   // under mu: a drain task owns the queue's front

  // Runs the queue to its end; started once per burst of posts.
  static void drain(const std::shared_ptr<state>& st) {
    std::unique_lock lk(st->mu);
    while (!st->queue.empty()) {
      item it = std::move(st->queue.front());
      st->queue.pop_front();
      lk.unlock();
      try {
        it.fn();
      } catch (const std::exception& e) {
        dbg::Quiet("ordered send {} failed: {}", it.kind, e.what());
      } catch (...) {
        dbg::Quiet("ordered send {} failed", it.kind);
      }
      // What the item captured (a model, a client) is let go before the
      // lock is taken again.
      it = {};
      lk.lock();
    }
    st->draining = false;
    st->cv.notify_all();
  }
};

orderedSender::orderedSender(Runner run) : st_(std::make_shared<state>()) {
  st_->run = run ? std::move(run) : Runner([](std::function<void()> f) { asyncStateWork(std::move(f)); });
}

orderedSender::~orderedSender() = default;

void orderedSender::post(std::string kind, std::function<void()> fn) {
  bool start = false;
  {
    std::lock_guard lk(st_->mu);
    if (!kind.empty())
      std::erase_if(st_->queue, [&](const state::item& i) { return i.kind == kind; });
    st_->queue.push_back({std::move(kind), std::move(fn)});
    if (!st_->draining) start = st_->draining = true;
  }
  if (!start) return;
  try {
    st_->run([st = st_] { state::drain(st); });
  } catch (...) {
    // No task could be started: the queue waits for the next post.
    std::lock_guard lk(st_->mu);
    st_->draining = false;
    st_->cv.notify_all();
    base::stdlog("viewer: could not start the session's send task");
  }
}

bool orderedSender::idle() const {
  std::lock_guard lk(st_->mu);
  return !st_->draining && st_->queue.empty();
}

bool orderedSender::waitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, limit, [&] { return !st_->draining && st_->queue.empty(); });
}

std::size_t orderedSender::waiting() const {
  std::lock_guard lk(st_->mu);
  return st_->queue.size();
}

}  // namespace viewerapp
