#pragma once
// UDP sockets over IPv4 and IPv6: unconnected (readFrom/writeTo) or connected
// (read/write), with deadlines another thread may change, broadcast and
// multicast options, and a raw hook for any other socket option.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/socket.hpp"

namespace net {

struct UdpOptions {
  bool reuseAddr = false;
  // For an IPv6 socket: IPv6 only (false: also IPv4, as mapped addresses).
  bool v6Only = false;
  bool broadcast = false;
};

struct Datagram {
  std::size_t n = 0;  // bytes stored (a longer datagram is cut to the buffer)
  Addr from;
  // With coalesced reads (UdpConn::coalesceReads): the length of each of
  // the datagrams the n bytes hold one after another, the last possibly
  // shorter; 0 when they are one datagram.
  std::size_t seg = 0;
};

// Calls f(ByteView) for each datagram of a slot's n bytes, in order.
template <class F>
void eachDatagram(const std::uint8_t* data, const Datagram& d, F&& f) {
  if (d.seg == 0) {
    f(base::ByteView(data, d.n));
    return;
  }
  for (std::size_t at = 0; at < d.n; at += d.seg) f(base::ByteView(data + at, std::min(d.seg, d.n - at)));
}

class UdpConn {
 public:
  UdpConn(std::unique_ptr<Socket> s, Addr local) : s_(std::move(s)), local_(local) {}

  base::Result<Datagram> readFrom(std::span<std::uint8_t> buf);
  // A datagram that has already arrived, without waiting and whatever the
  // read deadline says; nothing when none is waiting (or on an error).
  std::optional<Datagram> readQueued(std::span<std::uint8_t> buf);
  // Sends one datagram; an IPv4 destination also works on a dual-stack socket.
  base::Status writeTo(base::ByteView data, const Addr& to);

  // Batched forms, a few system calls for a whole run of datagrams.
  // readManyFrom waits for at least one datagram, then takes as many as are
  // waiting, one per slot, in arrival order; returns how many slots it filled.
  struct Slot {
    std::span<std::uint8_t> buf;
    Datagram d;  // filled in: bytes stored (cut to buf) and the source
  };
  base::Result<std::size_t> readManyFrom(std::span<Slot> slots);
  // Lets the system hand a run of datagrams of one length from one sender
  // to readManyFrom in one slot (receive coalescing), where it offers that:
  // the datagrams on the path are the same, but the run costs the receiver
  // one buffer instead of one per datagram. Each slot must then hold
  // kCoalescedMax bytes, and its datagrams are taken apart with
  // eachDatagram. Returns whether coalescing is on; off, readManyFrom
  // stays one datagram per slot.
  static constexpr std::size_t kCoalescedMax = 65536;
  bool coalesceReads();
  // Sends every datagram to `to`, in order, waiting while the socket's buffer
  // is full as writeTo does. A datagram the system refuses is skipped and the
  // rest still go. Returns how many were sent. Runs of equal length leave
  // as one segmented send where the system offers that (the datagrams on
  // the path are the same); where it refuses, plain sends take over.
  base::Result<std::size_t> writeManyTo(std::span<const base::ByteView> datagrams, const Addr& to);

  // Connected mode: only the peer's datagrams arrive, writes go to it.
  base::Status connect(const Addr& peer);
  base::Result<std::size_t> read(std::span<std::uint8_t> buf);
  base::Status write(base::ByteView data);

  base::Status setReadDeadline(base::TimePoint t);
  base::Status setWriteDeadline(base::TimePoint t);
  base::Status setDeadline(base::TimePoint t);
  // Wakes every blocked call; later calls fail with Code::Closed.
  base::Status close();

  Addr localAddr() const;
  std::optional<Addr> remoteAddr() const;

  base::Status setBroadcast(bool on);
  // Joins a multicast group on the interface with that index (0: the system's choice).
  base::Status joinGroup(const IP& group, unsigned ifIndex = 0);
  base::Status setMulticastTtl(int hops);
  base::Status setMulticastLoopback(bool on);
  // Runs f on the descriptor (for options not covered here); f returns 0, or
  // -1 with errno set.
  base::Status control(const std::function<int(int fd)>& f);
  Socket& socket() { return *s_; }

 private:
  std::unique_ptr<Socket> s_;
  Addr local_;
  mutable std::mutex mu_;
  std::optional<Addr> remote_;
  std::atomic<bool> noSegmenting_{false};
  std::atomic<bool> coalesced_{false};
};

using UdpConnPtr = std::shared_ptr<UdpConn>;

// Slots for readManyFrom over one block, for a reader that takes runs:
// turns coalesced reads on where the system offers them and then gives
// kCoalescedSlots slots of UdpConn::kCoalescedMax bytes; otherwise
// kPlainSlots slots of plainSlot bytes, one datagram each.
struct ReadSlots {
  static constexpr std::size_t kCoalescedSlots = 16, kPlainSlots = 64;
  explicit ReadSlots(UdpConn& socket, std::size_t plainSlot = 2048);
  std::unique_ptr<std::uint8_t[]> block;  // left unfilled: only pages data lands on are touched
  std::vector<UdpConn::Slot> slots;
};

// Binds to local: an IPv4 address (0.0.0.0 for all) gives an IPv4 socket,
// an IPv6 one an IPv6 socket (:: for all, dual-stack unless v6Only).
base::Result<UdpConnPtr> listenUdp(const Addr& local, const UdpOptions& opts = {});
// A socket connected to peer, bound to a free port of the matching family.
base::Result<UdpConnPtr> dialUdp(const Addr& peer);

}  // namespace net
