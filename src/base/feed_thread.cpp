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
}

FeedThread::~FeedThread() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (th_.joinable()) th_.join();
}

void FeedThread::handOver() {
  {
    std::lock_guard lk(mu_);
    full_.push_back(filling_);
  }
  filling_ = kNone;
  if (!th_.joinable()) th_ = std::thread([this] { run(); });
  cv_.notify_all();
}

void FeedThread::takeFree() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !free_.empty(); });
  filling_ = free_.back();
  free_.pop_back();
  lk.unlock();
  // Allocated on first use, and not zero-filled: every byte handed to the
  // sink was written in first.
  if (!bufs_[filling_]) bufs_[filling_].reset(new std::uint8_t[slotBytes_]);
  lens_[filling_] = 0;
}

std::span<std::uint8_t> FeedThread::claim(std::size_t n) {
  n = std::clamp<std::size_t>(n, 1, slotBytes_);
  if (filling_ != kNone && slotBytes_ - lens_[filling_] < n) handOver();
  if (filling_ == kNone) takeFree();
  return std::span<std::uint8_t>(bufs_[filling_].get() + lens_[filling_], n);
}

void FeedThread::commit(std::size_t n) {
  if (filling_ == kNone || n == 0) return;
  auto& len = lens_[filling_];
  len += std::min(n, slotBytes_ - len);
  if (len == slotBytes_) handOver();
}

void FeedThread::feed(ByteView data) {
  std::size_t at = 0;
  while (at < data.size()) {
    if (filling_ == kNone) takeFree();
    auto& len = lens_[filling_];
    const std::size_t take = std::min(data.size() - at, slotBytes_ - len);
    std::memcpy(bufs_[filling_].get() + len, data.data() + at, take);
    len += take;
    at += take;
    if (len == slotBytes_) handOver();
  }
}

void FeedThread::drain() {
  if (!th_.joinable()) {
    // Nothing was handed over yet: the bytes so far are sunk here.
    if (filling_ != kNone) {
      if (lens_[filling_] > 0) sink_(ByteView(bufs_[filling_].get(), lens_[filling_]));
      lens_[filling_] = 0;
      std::lock_guard lk(mu_);
      free_.push_back(std::exchange(filling_, kNone));
    }
    return;
  }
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
    sink_(ByteView(bufs_[i].get(), lens_[i]));
    lk.lock();
    sinking_ = false;
    free_.push_back(i);
    cv_.notify_all();
  }
}

}  // namespace base
