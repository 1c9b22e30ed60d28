#pragma once
// Sending a run of datagrams in as few system calls as the system allows,
// without losing, repeating or reordering any of them when a call takes
// only part of the run, is interrupted, or finds the socket's buffer full.
#include <cerrno>
#include <cstddef>
#include <sys/types.h>

#include "base/error.hpp"

namespace net {

// Hands the items [0, n) to `attempt(first, count)` in order. attempt sends
// a prefix of items [first, first + count) and returns its length (at least
// 1), or -1 with errno set when it sent none. EINTR: the same items again.
// EAGAIN: `wait()` (a base::Status), then again; a failed wait ends the run
// with its error. Any other error refuses only the item at the front,
// which is skipped (a datagram path may lose any datagram), and the rest
// still go. Returns how many items were sent.
template <class Attempt, class Wait>
base::Result<std::size_t> sendInOrder(std::size_t n, Attempt&& attempt, Wait&& wait) {
  std::size_t first = 0, sent = 0;
  while (first < n) {
    ssize_t k = attempt(first, n - first);
    if (k > 0) {
      auto took = static_cast<std::size_t>(k);
      if (took > n - first) took = n - first;
      first += took;
      sent += took;
      continue;
    }
    int err = k == 0 ? EAGAIN : errno;  // nothing taken and no error: as a full buffer
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (auto st = wait(); !st) return base::fail(st.error());
      continue;
    }
    ++first;  // refused: skip it
  }
  return sent;
}

}  // namespace net
