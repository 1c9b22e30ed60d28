#include "viewerapp/session/state_work.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/stdlog.hpp"
#include "base/tasks.hpp"

namespace viewerapp {

namespace {

struct Runner {
  std::mutex mu;
  std::shared_ptr<const StateWorkRunner> custom;  // guarded by mu
  std::shared_ptr<const std::function<bool(std::string_view)>> takes;  // guarded by mu; none: all
  std::condition_variable idle;
  int running = 0;  // guarded by mu
};

Runner& runner() {
  // Never destroyed: work that the end of the program could not wait for
  // may still finish while the process exits.
  static Runner* r = new Runner;
  return *r;
}

void runGuarded(const StateWork& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    base::stdlogf("state work failed: {}", e.what());
  } catch (...) {
    base::stdlog("state work failed");
  }
}

}  // namespace

void asyncStateWork(StateWork fn, std::string name) {
  if (!fn) return;
  Runner& r = runner();
  std::shared_ptr<const StateWorkRunner> custom;
  {
    std::lock_guard lk(r.mu);
    if (r.custom && (!r.takes || (*r.takes)(name))) custom = r.custom;
    if (!custom) ++r.running;
  }
  if (custom) {
    (*custom)([fn = std::move(fn)] { runGuarded(fn); });
    return;
  }
  auto work = std::make_shared<StateWork>(std::move(fn));
  try {
    base::spawn(std::move(name), [work] {
      runGuarded(*work);
      // What the work held goes before it counts as done.
      *work = nullptr;
      Runner& rr = runner();
      std::lock_guard lk(rr.mu);
      if (--rr.running == 0) rr.idle.notify_all();
    });
  } catch (const std::system_error& e) {
    // No thread could be made: the work runs here rather than not at all.
    base::stdlogf("state work: no thread ({}), running inline", e.what());
    {
      std::lock_guard lk(r.mu);
      if (--r.running == 0) r.idle.notify_all();
    }
    runGuarded(*work);
  }
}

void setStateWorkRunner(StateWorkRunner fn, std::function<bool(std::string_view name)> takes) {
  Runner& r = runner();
  std::lock_guard lk(r.mu);
  r.custom = fn ? std::make_shared<const StateWorkRunner>(std::move(fn)) : nullptr;
  r.takes = r.custom && takes ? std::make_shared<const std::function<bool(std::string_view)>>(std::move(takes)) : nullptr;
}

bool waitStateWorkIdle(std::chrono::milliseconds limit) {
  Runner& r = runner();
  std::unique_lock lk(r.mu);
  return r.idle.wait_for(lk, limit, [&] { return r.running == 0; });
}

bool soleWork::ask() {
  std::lock_guard lk(mu_);
  ++asked_;
  if (running_) {
    asked_cv_.notify_all();
    return false;
  }
  running_ = true;
  return true;
}

bool soleWork::next() {
  std::unique_lock lk(mu_);
  // A moment for the next ask, unless the program ends; work that a test
  // runs on its own thread goes back to it at once.
  const std::stop_token stop = base::taskStopToken();
  if (answered_ == asked_ && stop.stop_possible())
    asked_cv_.wait_for(lk, stop, kLinger, [&] { return answered_ != asked_; });
  if (answered_ == asked_) {
    running_ = false;
    return false;
  }
  answered_ = asked_;
  return true;
}

bool soleWork::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

void askSoleWork(soleWork& w, std::function<void()> fn, std::string name) {
  if (!w.ask()) return;
  // The caller keeps w alive while the task may run (a member of the model
  // the task holds).
  asyncStateWork(
      [&w, fn = std::move(fn)] {
        // A run that fails is logged and the next one still comes: the
        // flag must not stay up with nobody doing the work.
        while (w.next()) runGuarded(fn);
      },
      std::move(name));
}

}  // namespace viewerapp
