#pragma once
// A bounded, closeable queue between threads, the C++ form of a channel.
// Senders block while the queue is full; receivers block while it is empty.
// After close(), sends fail and receivers drain what is left, then see Closed.
// The capacity is at least one: a sender never waits for a receiver to arrive.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace base {

enum class ChanStatus { Ok, Closed, Timeout, Full, Empty };

using SteadyTime = std::chrono::steady_clock::time_point;

// A deadline d from now that saturates instead of overflowing.
template <class Rep, class Per>
SteadyTime deadlineAfter(std::chrono::duration<Rep, Per> d) {
  auto now = std::chrono::steady_clock::now();
  auto room = SteadyTime::max() - now;
  if (d >= std::chrono::duration_cast<std::chrono::duration<Rep, Per>>(room)) return SteadyTime::max();
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

template <class T>
class Chan {
 public:
  explicit Chan(std::size_t capacity = 1) : cap_(std::max<std::size_t>(capacity, 1)) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until there is room; false if the channel is closed.
  bool send(T v) { return sendUntil(std::move(v), SteadyTime::max()) == ChanStatus::Ok; }

  template <class Rep, class Per>
  ChanStatus sendFor(T v, std::chrono::duration<Rep, Per> d) {
    return sendUntil(std::move(v), deadlineAfter(d));
  }

  ChanStatus sendUntil(T v, SteadyTime deadline) {
    std::unique_lock lk(mu_);
    if (!wait(lk, notFull_, deadline, [&] { return closed_ || q_.size() < cap_; })) return ChanStatus::Timeout;
    if (closed_) return ChanStatus::Closed;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return ChanStatus::Ok;
  }

  // Never blocks: Full when there is no room.
  ChanStatus trySend(T v) {
    std::lock_guard lk(mu_);
    if (closed_) return ChanStatus::Closed;
    if (q_.size() >= cap_) return ChanStatus::Full;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return ChanStatus::Ok;
  }

  // Blocks until a value arrives; nullopt once closed and drained.
  std::optional<T> recv() {
    std::optional<T> out;
    recvUntil(out, SteadyTime::max());
    return out;
  }

  template <class Rep, class Per>
  ChanStatus recvFor(std::optional<T>& out, std::chrono::duration<Rep, Per> d) {
    return recvUntil(out, deadlineAfter(d));
  }

  ChanStatus recvUntil(std::optional<T>& out, SteadyTime deadline) {
    std::unique_lock lk(mu_);
    if (!wait(lk, notEmpty_, deadline, [&] { return !q_.empty() || closed_; })) return ChanStatus::Timeout;
    if (q_.empty()) return ChanStatus::Closed;
    out.emplace(std::move(q_.front()));
    q_.pop_front();
    notFull_.notify_one();
    return ChanStatus::Ok;
  }

  // Never blocks: Empty when nothing is queued, Closed when closed and drained.
  ChanStatus tryRecv(std::optional<T>& out) {
    std::lock_guard lk(mu_);
    if (q_.empty()) return closed_ ? ChanStatus::Closed : ChanStatus::Empty;
    out.emplace(std::move(q_.front()));
    q_.pop_front();
    notFull_.notify_one();
    return ChanStatus::Ok;
  }

  // Removes everything queued without closing.
  void drain() {
    std::lock_guard lk(mu_);
    q_.clear();
    notFull_.notify_all();
  }

  // Idempotent. Returns true for the call that closed it.
  bool close() {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
    return true;
  }
  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }
  std::size_t capacity() const { return cap_; }

 private:
  template <class Pred>
  static bool wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, SteadyTime deadline, Pred pred) {
    if (deadline == SteadyTime::max()) {
      cv.wait(lk, pred);
      return true;
    }
    return cv.wait_until(lk, deadline, pred);
  }

  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
  std::size_t cap_;
  bool closed_ = false;
};

}  // namespace base
