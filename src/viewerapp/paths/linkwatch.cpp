/*
 * Records, under one mutex, when the reader enters and leaves a read, so that other threads can
 * wait for it to fall silent or to fail. ReadMsg signals each change, and both waits sleep on the
 * same condition variable.
 */
#include "viewerapp/paths/linkwatch.hpp"

namespace viewerapp {

base::Result<base::Bytes> watchedLink::ReadMsg() {
  {
    std::lock_guard lk(mu_);
    reading_ = true;
    since_ = std::chrono::steady_clock::now();
  }
  cv_.notify_all();
  // Read without the lock, or the waiters could not check the state while this blocks.
  auto m = inner_->ReadMsg();
  {
    std::lock_guard lk(mu_);
    reading_ = false;
    if (!m) ended_ = true;
  }
  cv_.notify_all();
  return m;
}

bool watchedLink::awaitQuiet(base::Duration quiet, base::Duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::unique_lock lk(mu_);
  for (;;) {
    if (ended_) return true;
    const auto now = std::chrono::steady_clock::now();
    // A read begun at 100 ms with quiet at 300 ms counts from 400 ms; between reads nothing counts
    // as quiet.
    if (reading_ && now - since_ >= quiet) return true;
    if (now >= end) return false;
    // Look again when the current wait would have become quiet, or soon.
    auto next = reading_ ? since_ + quiet : now + std::chrono::milliseconds(10);
    cv_.wait_until(lk, std::min(next, end));
  }
}

bool watchedLink::awaitEnded(base::Duration limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return ended_; });
}

std::shared_ptr<watchedLink> watchLink(vtransport::TransportPtr t) {
  return std::make_shared<watchedLink>(std::move(t));
}

}  // namespace viewerapp
