#pragma once
// Bytes handed over in order to a sink that runs on a thread of its own, so
// slow work on a stream (a digest) no longer holds up the thread that reads
// or sends it. The bytes are copied into a fixed set of buffers that are
// used again and again: memory stays the same however long the stream, and
// a feeder that runs ahead waits for a buffer to come free. Several sinks
// (writing a stream out and digesting it) each run on a thread of their own
// over the same buffers, side by side; a buffer comes free when every sink
// has had it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/tasks.hpp"

namespace base {

class FeedThread {
 public:
  using Sink = std::function<void(ByteView)>;

  // The sink sees every byte fed, once and in the order fed, in pieces of
  // at most slotBytes. It runs on the feed thread, which starts when the
  // first buffer is full; a stream shorter than one buffer costs no thread
  // and is sunk by drain() on the caller's thread.
  static constexpr std::size_t kSlotBytes = std::size_t(256) << 10;
  explicit FeedThread(Sink sink, std::size_t slots = 8, std::size_t slotBytes = kSlotBytes);
  // Every sink sees every byte, as above, each on a thread of its own (the
  // one sink of a short stream is drain()'s caller, for each in turn).
  explicit FeedThread(std::vector<Sink> sinks, std::size_t slots = 8, std::size_t slotBytes = kSlotBytes);
  // Bytes not yet drained are dropped: the sink is not called again.
  ~FeedThread();
  FeedThread(const FeedThread&) = delete;
  FeedThread& operator=(const FeedThread&) = delete;

  // Copies the bytes in; waits only while every buffer is in use. One
  // feeding thread at a time.
  void feed(ByteView data);
  // Lends room for up to n bytes in the buffer being filled, for a feeder
  // that would otherwise fill a buffer of its own and copy it in: at least
  // min(n, slotBytes) bytes (a buffer with less left goes to the sink as it
  // is). The feeder writes into it and hands the first bytes on with
  // commit(); the room is the feeder's until then. Waits only while every
  // buffer is in use.
  std::span<std::uint8_t> claim(std::size_t n);
  // Feeds the first n bytes written into the room claim() lent.
  void commit(std::size_t n);
  // Returns once every sink has had every byte fed so far; what the sinks
  // wrote is then safe to read on the calling thread.
  void drain();

 private:
  void run(std::size_t k);
  void handOver();  // the buffer being filled goes to the sinks' queue
  void takeFree();  // a free buffer becomes the one being filled

  std::vector<Sink> sinks_;
  std::size_t slotBytes_;
  std::vector<std::unique_ptr<std::uint8_t[]>> bufs_;  // each holds slotBytes_ once used
  std::vector<std::size_t> lens_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Buffers handed over and not yet had by every sink, in order; sink k has
  // taken the first taken_[k] of them and finished the first done_[k].
  // Every sink goes in order, so the first buffer is the one to come free.
  std::deque<std::size_t> full_;
  std::vector<std::size_t> taken_, done_;
  std::vector<std::size_t> free_;
  bool stop_ = false;
  // The buffer being filled belongs to the feeder until it is handed over.
  static constexpr std::size_t kNone = ~std::size_t(0);
  std::size_t filling_ = kNone;
  // One task per sink, started with the first handed-over buffer; each ends
  // when the feeder is done with it (the destructor).
  std::vector<TaskThread> ths_;
};

}  // namespace base
