#include "testkit/udp/impairment.hpp"

#include <pthread.h>
#include <sys/prctl.h>

namespace testkit::udp {

std::vector<std::chrono::microseconds> ImpairedPath::plan(base::ByteView datagram) {
  if (imp_.drop && imp_.drop(datagram)) return {};
  if (imp_.loss > 0 && uniform() < imp_.loss) return {};
  auto one = [&] {
    auto d = imp_.delay;
    if (imp_.jitter.count() > 0) d += std::chrono::microseconds(static_cast<long>(uniform() * imp_.jitter.count()));
    if (imp_.reorder > 0 && uniform() < imp_.reorder) d += imp_.reorderBy;
    return d;
  };
  std::vector<std::chrono::microseconds> out{one()};
  if (imp_.duplicate > 0 && uniform() < imp_.duplicate) out.push_back(one());
  return out;
}

DelayLine::DelayLine() : th_([this] { run(); }) {}

DelayLine::~DelayLine() { stop(); }

void DelayLine::stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  if (th_.joinable()) th_.join();
}

void DelayLine::post(std::chrono::microseconds after, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  if (stop_) return;
  auto at = std::chrono::steady_clock::now() + after;
  // The thread sleeps until the earliest item; only a new earliest one
  // needs to wake it (a wake-up per datagram competes with the path).
  bool earliest = q_.empty() || at < q_.top().at;
  q_.push(Item{at, order_++, std::move(fn)});
  if (earliest) cv_.notify_all();
}

void DelayLine::run() {
  pthread_setname_np(pthread_self(), "fwd-delay");
  // Delivered when due, not up to the default timer slack later.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::unique_lock lk(mu_);
  while (!stop_) {
    if (q_.empty()) {
      cv_.wait(lk);
      continue;
    }
    auto at = q_.top().at;
    if (std::chrono::steady_clock::now() < at) {
      cv_.wait_until(lk, at);
      continue;
    }
    auto fn = std::move(const_cast<Item&>(q_.top()).fn);
    q_.pop();
    lk.unlock();
    fn();
    lk.lock();
  }
}

}  // namespace testkit::udp
