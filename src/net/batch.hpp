#pragma once
// Sending a run of datagrams in as few system calls as the system allows,
// without losing, repeating or reordering any of them when a call takes
// only part of the run, is interrupted, or finds the socket's buffer full.
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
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

// The messages of one sendmmsg call carrying a run of datagrams to one
// address: a run of one length (the last may be shorter) leaves as one
// segmented message within the largest UDP payload, the stack walked once
// for it; others leave one by one.
class SendRun {
 public:
  static constexpr std::size_t kMsgs = 64, kIov = 256, kSeg = 64, kSegBytes = 65000;

  // Packs datagrams [first, end) from the front, as many as one call takes;
  // returns the number of messages. `segment` false: one per message.
  std::size_t pack(std::span<const base::ByteView> datagrams, std::size_t first, std::size_t end, bool segment,
                   sockaddr_storage& to, socklen_t toLen);
  mmsghdr* msgs() { return msgs_.data(); }
  // How many datagrams message j carries.
  std::size_t covers(std::size_t j) const { return covers_[j]; }
  // How many datagrams the first r messages carry.
  std::size_t carried(int r) const;

 private:
  struct alignas(cmsghdr) Ctl {
    std::uint8_t b[CMSG_SPACE(sizeof(std::uint16_t))];
  };
  std::array<mmsghdr, kMsgs> msgs_;
  std::array<iovec, kIov> iov_;
  std::array<std::size_t, kMsgs> covers_;
  std::array<Ctl, kMsgs> ctl_;
};

// The control buffer of one received message of a socket with coalesced
// reads (UDP_GRO), and the segment length the system reports in it: the
// length of each datagram the message's bytes hold one after another; 0
// when it reports none (one datagram).
struct alignas(cmsghdr) CoalescedControl {
  std::uint8_t b[CMSG_SPACE(sizeof(int))];
  void attach(msghdr& m) {
    m.msg_control = b;
    m.msg_controllen = sizeof b;
  }
};
std::size_t coalescedSegment(msghdr& m);

}  // namespace net
