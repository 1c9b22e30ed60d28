#pragma once
// Two session transports joined in memory: what one end writes, the other
// reads, whole and in order. For tests that play the far end by hand
// (a malformed handshake, a forged record) and for doubles that hand a
// session from one side to another without a socket. An end can be told to
// stall its writes, as a socket does when the peer stops reading.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "vtransport/transport.hpp"

namespace testkit {

class PipeEnd : public vtransport::Transport, public vtransport::Flusher {
 public:
  struct Shared;
  PipeEnd(std::shared_ptr<Shared> s, int side) : s_(std::move(s)), side_(side) {}

  base::Status Close() override;
  base::Status Abort() override;
  // Says this end is done, as a WebSocket close frame does: once the other
  // end has read everything before it, the other end's next read answers
  // it, as a WebSocket peer does, and the pipe is over.
  bool CloseSend() override;
  base::Result<base::Bytes> ReadMsg() override;
  base::Status SetReadDeadline(base::TimePoint t) override;
  base::Status WriteMsg(base::ByteView msg) override;
  void Flush(base::Duration limit) override;
  vtransport::Flusher* flusher() override { return this; }

  // While stalled, WriteMsg blocks (until unstalled or the pipe closes),
  // like a write to a peer that has stopped reading.
  void stallWrites(bool on);
  // Number of writes blocked in a stall right now.
  int stalledWriters() const;
  // Messages this end wrote that arrived at the other end.
  std::size_t written() const;
  int closeCalls() const { return closes_.load(); }
  int abortCalls() const { return aborts_.load(); }
  int flushCalls() const { return flushes_.load(); }
  bool closed() const;

 private:
  std::shared_ptr<Shared> s_;
  int side_;
  std::atomic<int> closes_{0}, aborts_{0}, flushes_{0};
};

using PipeEndPtr = std::shared_ptr<PipeEnd>;

// Two joined ends; capacity: messages each direction holds before a writer
// waits.
std::pair<PipeEndPtr, PipeEndPtr> msgPipe(std::size_t capacity = 1024);

}  // namespace testkit
