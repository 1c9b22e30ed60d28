#include "audioout/jitter_buffer.hpp"

#include <algorithm>

namespace audioout {

jitterBuffer::jitterBuffer(int rate)
    : start_(std::size_t(rate) * 120 / 1000), cap_(std::size_t(rate) * 4) {}

void jitterBuffer::push(base::ByteView chunk) {
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  if (pending() > cap_) {
    std::size_t drop = pending() - cap_;
    drop += drop & 1;
    head_ += drop;
  }
  compact();
}

void jitterBuffer::compact() {
  // Move the live bytes down once the consumed part dominates, so the
  // buffer stays near its cap instead of growing with the stream.
  if (head_ > 0 && head_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(head_));
    head_ = 0;
  }
}

base::Status jitterBuffer::tick(renderTarget& target) {
  if (!playing_ && pending() < start_) return {};
  auto padding = target.padding();
  if (!padding) return std::unexpected(padding.error());
  std::uint32_t buffer = target.bufferFrames();
  std::size_t room = *padding < buffer ? buffer - *padding : 0;
  std::size_t n = std::min(room, pending() / 2);
  if (n > 0) {
    if (auto st = target.submit(base::ByteView(bytes_.data() + head_, n * 2)); !st) return st;
    head_ += n * 2;
    compact();
    playing_ = true;
  } else {
    // Keep playing while there is sound to come or the device still
    // plays; once both ran dry, wait for 60 ms again before starting.
    playing_ = pending() > 0 || *padding != 0;
  }
  return {};
}

}  // namespace audioout
