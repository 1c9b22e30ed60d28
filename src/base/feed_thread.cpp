/*
 * Passes buffer indices round a loop: takeFree() picks one from free_, the feeder fills it without
 * the lock, handOver() queues it in full_, run() gives it to each sink, and the last sink to
 * finish returns it to free_. mu_ guards both lists, the per-sink counts and stop_. Feeder and
 * sinks wait on the same cv_, so wake-ups use notify_all. filling_ and ths_ have no lock, so
 * feed(), claim(), commit() and drain() must not overlap.
 */
#include "base/feed_thread.hpp"

#include <algorithm>
#include <cstring>

namespace base {

FeedThread::FeedThread(Sink sink, std::size_t slots, std::size_t slotBytes)
    : FeedThread(std::vector<Sink>{std::move(sink)}, slots, slotBytes) {}

FeedThread::FeedThread(std::vector<Sink> sinks, std::size_t slots, std::size_t slotBytes)
    : sinks_(std::move(sinks)), slotBytes_(std::max<std::size_t>(slotBytes, 1)) {
  // Without a sink no thread would start and no queued buffer would come free, so takeFree() would
  // end up waiting forever.
  if (sinks_.empty()) sinks_.emplace_back([](ByteView) {});
  taken_.assign(sinks_.size(), 0);
  done_.assign(sinks_.size(), 0);
  slots = std::max<std::size_t>(slots, 1);
  bufs_.resize(slots);
  lens_.assign(slots, 0);
  // Pushed in reverse so that pop_back() yields buffer 0 first; a freed buffer is the next one
  // reused, which keeps untouched slots unallocated.
  for (std::size_t i = 0; i < slots; i++) free_.push_back(slots - 1 - i);
}

FeedThread::~FeedThread() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : ths_) t.join();
}

void FeedThread::handOver() {
  {
    std::lock_guard lk(mu_);
    full_.push_back(filling_);
  }
  filling_ = kNone;
  // The buffer is queued already, so a thread that starts late finds it through its wait condition
  // even if it misses the notify.
  if (ths_.empty())
    for (std::size_t k = 0; k < sinks_.size(); k++)
      ths_.emplace_back("stream sink", [this, k](std::stop_token) { run(k); });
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
  // With 10-byte slots and 7 filled, claim(4) hands over the 7 bytes and lends 4 in another
  // buffer.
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
  if (ths_.empty()) {
    // Nothing was handed over yet: the bytes so far are sunk here.
    if (filling_ != kNone) {
      if (lens_[filling_] > 0)
        for (auto& sink : sinks_) sink(ByteView(bufs_[filling_].get(), lens_[filling_]));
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
      // Reached when claim() took a buffer but nothing was committed. No notify is needed, as only
      // the feeder waits for free_.
      std::lock_guard lk(mu_);
      free_.push_back(std::exchange(filling_, kNone));
    }
  }
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return full_.empty(); });
}

void FeedThread::run(std::size_t k) {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || taken_[k] < full_.size(); });
    // Tested before taking a buffer, so queued ones are dropped on stop, while a sink call under
    // way still finishes before join() returns.
    if (stop_) return;
    const std::size_t i = full_[taken_[k]++];
    lk.unlock();
    sinks_[k](ByteView(bufs_[i].get(), lens_[i]));
    lk.lock();
    // The buffer stays in full_ (and drain() waits) until every sink has
    // had it; the last to finish the first one hands it back.
    done_[k]++;
    // One buffer at most comes free here: the last sink's count has just gone from 0 to 1. With
    // done_ {2, 0}, sink 1 finishing gives {2, 1}, then {1, 0} after the pop; taken_ drops too,
    // since its counts index into full_.
    if (std::all_of(done_.begin(), done_.end(), [](std::size_t d) { return d > 0; })) {
      free_.push_back(full_.front());
      full_.pop_front();
      for (auto& t : taken_) t--;
      for (auto& d : done_) d--;
      cv_.notify_all();
    }
  }
}

}  // namespace base
