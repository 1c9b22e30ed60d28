/*
 * Three offsets trail through the file, dropped_ <= sent_ <= pos_; begin sets them equal, and each
 * wrote call advances them as whole steps fill.
 */
#include "base/write_behind.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace base {

WriteBehind::WriteBehind(std::int64_t step) : step_(std::max<std::int64_t>(step, 4096)) {}

void WriteBehind::begin(std::int64_t at) { pos_ = sent_ = dropped_ = at; }

int WriteBehind::failed(int err) {
  on_ = false;
  // These codes mean ranges are unsupported here, so the caller sees success.
  return err == EINVAL || err == ESPIPE || err == ENOSYS || err == EOPNOTSUPP ? 0 : err;
}

int WriteBehind::wrote(int fd, std::size_t n) {
  pos_ += std::int64_t(n);
  if (!on_ || pos_ - sent_ < step_) return 0;
  if (::sync_file_range(fd, sent_, pos_ - sent_, SYNC_FILE_RANGE_WRITE) != 0) return failed(errno);
  sent_ = pos_;
  if (sent_ - dropped_ <= 2 * step_) return 0;
  // Keeps two steps cached: with step 4096, sent_ 12288 and dropped_ 0, drop is 4096.
  const std::int64_t drop = sent_ - 2 * step_ - dropped_;
  if (::sync_file_range(fd, dropped_, drop,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
    return failed(errno);
  (void)::posix_fadvise(fd, dropped_, drop, POSIX_FADV_DONTNEED);
  dropped_ += drop;
  return 0;
}

}  // namespace base
