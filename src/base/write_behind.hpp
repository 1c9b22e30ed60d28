#pragma once
// A long stream written to a file goes to the disk while it is written
// rather than all at once at the end, and leaves the page cache behind it:
// each step written is sent on its way at once, and the step two behind it,
// on the disk by then, is dropped from the cache, so the stream's pages are
// used again for the next bytes instead of fresh ones and memory stays at a
// few steps however large the file.
#include <cstddef>
#include <cstdint>

namespace base {

class WriteBehind {
 public:
  explicit WriteBehind(std::int64_t step = std::int64_t(8) << 20);

  // The file's position where the stream begins: what lies before it is not
  // this stream's to drop.
  void begin(std::int64_t at);
  // After n more bytes were written to fd at the stream's position. Returns
  // 0, or the errno of a failed write-back (the disk's failure). A file
  // system without write-back ranges, and any failure, turn the helper off:
  // the writes go on as plain writes.
  int wrote(int fd, std::size_t n);
  // The bytes of the stream before this have left the page cache.
  std::int64_t dropped() const { return dropped_; }
  std::int64_t step() const { return step_; }

 private:
  int failed(int err);

  const std::int64_t step_;
  std::int64_t pos_ = 0;      // the file's position
  std::int64_t sent_ = 0;     // bytes before this are on their way to the disk
  std::int64_t dropped_ = 0;  // see dropped()
  bool on_ = true;
};

}  // namespace base
