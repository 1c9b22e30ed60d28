/*
 * Joins two message transports through one shared record, guarded by one mutex, with a queue for
 * each direction. A write appends to the peer's queue and a read takes from its own, oldest first.
 * Readers, writers short of room and stalled writers sleep on the same condition variable, so
 * changes that can free one of them wake them all. Closing either end ends both: queued messages
 * can still be read, while new writes fail.
 */
#include "testkit/host/msg_pipe.hpp"

#include <chrono>

namespace testkit {

struct PipeEnd::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t capacity = 1024;
  std::deque<base::Bytes> q[2];  // q[i]: messages waiting for side i to read
  bool closed = false;           // either end closed: the pipe is over
  bool closeSaid[2] = {false, false};  // side i said it is done (CloseSend)
  bool stalled[2] = {false, false};
  int stalledNow[2] = {0, 0};
  std::size_t delivered[2] = {0, 0};  // messages side i wrote
  base::TimePoint deadline[2] = {};
};

std::pair<PipeEndPtr, PipeEndPtr> msgPipe(std::size_t capacity) {
  auto s = std::make_shared<PipeEnd::Shared>();
  s->capacity = capacity;
  return {std::make_shared<PipeEnd>(s, 0), std::make_shared<PipeEnd>(s, 1)};
}

base::Status PipeEnd::Close() {
  closes_++;
  std::lock_guard lk(s_->mu);
  s_->closed = true;
  s_->cv.notify_all();
  return {};
}

base::Status PipeEnd::Abort() {
  aborts_++;
  std::lock_guard lk(s_->mu);
  s_->closed = true;
  s_->cv.notify_all();
  return {};
}

bool PipeEnd::CloseSend() {
  std::lock_guard lk(s_->mu);
  if (s_->closed || s_->closeSaid[side_]) return false;
  s_->closeSaid[side_] = true;
  s_->cv.notify_all();
  return true;
}

base::Result<base::Bytes> PipeEnd::ReadMsg() {
  std::unique_lock lk(s_->mu);
  auto& q = s_->q[side_];
  for (;;) {
    // What the peer wrote before the end is still read, as on a socket.
    if (!q.empty()) {
      base::Bytes m = std::move(q.front());
      q.pop_front();
      s_->cv.notify_all();
      return m;
    }
    if (s_->closed) return base::fail(base::Code::Eof, "pipe: closed");
    if (s_->closeSaid[1 - side_]) {
      // Everything before the peer's close is read: this end answers it.
      s_->closed = true;
      s_->cv.notify_all();
      return base::fail(base::Code::Eof, "pipe: the peer closed");
    }
    // The deadline is read afresh each round, so one set during a wait takes effect; the default
    // time point means no deadline. A timeout counts only if nothing arrived, the pipe is open and
    // the deadline is unchanged: moved from 5 s to 9 s, the reader loops and waits for 9 s.
    const base::TimePoint dl = s_->deadline[side_];
    if (dl == base::TimePoint{}) {
      s_->cv.wait(lk);
    } else if (s_->cv.wait_until(lk, dl) == std::cv_status::timeout && q.empty() && !s_->closed &&
               s_->deadline[side_] == dl) {
      return base::fail(base::Code::Timeout, "pipe: read deadline passed");
    }
  }
}

base::Status PipeEnd::SetReadDeadline(base::TimePoint t) {
  std::lock_guard lk(s_->mu);
  s_->deadline[side_] = t;
  s_->cv.notify_all();
  return {};
}

base::Status PipeEnd::WriteMsg(base::ByteView msg) {
  std::unique_lock lk(s_->mu);
  const int peer = 1 - side_;
  // The stall comes before the capacity check, so a stalled write blocks even when the peer's
  // queue has room.
  if (s_->stalled[side_] && !s_->closed) {
    s_->stalledNow[side_]++;
    s_->cv.notify_all();
    s_->cv.wait(lk, [&] { return !s_->stalled[side_] || s_->closed; });
    s_->stalledNow[side_]--;
  }
  // With capacity 2 and two messages queued, the writer sleeps until the peer reads one. A close
  // also ends the wait, hence the check that follows.
  s_->cv.wait(lk, [&] { return s_->closed || s_->q[peer].size() < s_->capacity; });
  if (s_->closed) return base::fail(base::Code::Closed, "pipe: closed");
  s_->q[peer].emplace_back(msg.begin(), msg.end());
  // Counts messages as they are queued, whether or not the peer has read them.
  s_->delivered[side_]++;
  s_->cv.notify_all();
  return {};
}

void PipeEnd::Flush(base::Duration) { flushes_++; }

void PipeEnd::stallWrites(bool on) {
  std::lock_guard lk(s_->mu);
  s_->stalled[side_] = on;
  s_->cv.notify_all();
}

int PipeEnd::stalledWriters() const {
  std::lock_guard lk(s_->mu);
  return s_->stalledNow[side_];
}

std::size_t PipeEnd::written() const {
  std::lock_guard lk(s_->mu);
  return s_->delivered[side_];
}

bool PipeEnd::closed() const {
  std::lock_guard lk(s_->mu);
  return s_->closed;
}

}  // namespace testkit
