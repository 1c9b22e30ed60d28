#include "base/feed_thread.hpp"

#include <algorithm>
#include <cstring>

namespace base {

FeedThread::FeedThread(Sink sink, std::size_t slots, std::size_t slotBytes)
    : sink_(std::move(sink)), slotBytes_(std::max<std::size_t>(slotBytes, 1)) {
  slots = std::max<std::size_t>(slots, 1);
  bufs_.resize(slots);
  lens_.assign(slots, 0);
  for (std::size_t i = 0; i < slots; i++) free_.push_back(slots - 1 - i);
  th_ = std::thread([this] { run(); });
}

FeedThread::~FeedThread() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  th_.join();
}

void FeedThread::handOver() {
  {
    std::lock_guard lk(mu_);
    full_.push_back(filling_);
  }
  filling_ = kNone;
  cv_.notify_all();
}

void FeedThread::feed(ByteView data) {
  std::size_t at = 0;
  while (at < data.size()) {
    if (filling_ == kNone) {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !free_.empty(); });
      filling_ = free_.back();
      free_.pop_back();
      lk.unlock();
      // Allocated on first use only: a short stream costs one small buffer.
      if (bufs_[filling_].size() != slotBytes_) bufs_[filling_].resize(slotBytes_);
      lens_[filling_] = 0;
    }
    auto& len = lens_[filling_];
    const std::size_t take = std::min(data.size() - at, slotBytes_ - len);
    std::memcpy(bufs_[filling_].data() + len, data.data() + at, take);
    len += take;
    at += take;
    if (len == slotBytes_) handOver();
  }
}

void FeedThread::drain() {
  if (filling_ != kNone) {
    if (lens_[filling_] > 0) {
      handOver();
    } else {
      std::lock_guard lk(mu_);
      free_.push_back(std::exchange(filling_, kNone));
    }
  }
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return full_.empty() && !sinking_; });
}

void FeedThread::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || !full_.empty(); });
    if (stop_) return;
    const std::size_t i = full_.front();
    full_.pop_front();
    sinking_ = true;
    lk.unlock();
    sink_(ByteView(bufs_[i].data(), lens_[i]));
    lk.lock();
    sinking_ = false;
    free_.push_back(i);
    cv_.notify_all();
  }
}

}  // namespace base
