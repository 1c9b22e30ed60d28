#pragma once
// Two handshake links for tests: an in-memory message pipe between two
// threads, and a scripted peer that answers each written message from a
// function, on the caller's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/bytes.hpp"
#include "base/chan.hpp"
#include "e2e/handshake.hpp"

namespace e2etest {

using base::Bytes;

// One end of an in-memory pipe that carries whole messages in order.
class PipeLink : public e2e::HandshakeLink {
 public:
  PipeLink(std::shared_ptr<base::Chan<Bytes>> in, std::shared_ptr<base::Chan<Bytes>> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  base::Result<Bytes> ReadMsg() override {
    base::TimePoint dl;
    {
      // The lock covers only the copy of the deadline. Held through the wait below, it would block
      // this end's writes and accessors; as it is, a deadline set during a read applies from the
      // next one.
      std::lock_guard lk(mu_);
      dl = deadline_;
    }
    std::optional<Bytes> m;
    // A default time point means no deadline, so it becomes the latest time the clock can express.
    auto st = in_->recvUntil(m, dl == base::TimePoint{} ? base::SteadyTime::max() : dl);
    if (st == base::ChanStatus::Timeout) return base::fail(base::Code::Timeout, "pipe: read timeout");
    if (st != base::ChanStatus::Ok) return base::fail(base::Code::Eof, "pipe: closed");
    return std::move(*m);
  }
  base::Status WriteMsg(base::ByteView msg) override {
    {
      // The message is recorded before it is sent, so a write refused by a closed pipe still
      // appears in written().
      std::lock_guard lk(mu_);
      written_.emplace_back(msg.begin(), msg.end());
    }
    if (!out_->send(Bytes(msg.begin(), msg.end()))) return base::fail(base::Code::Closed, "pipe: closed");
    return {};
  }
  base::Status SetReadDeadline(base::TimePoint t) override {
    std::lock_guard lk(mu_);
    deadline_ = t;
    deadlines_.push_back(t);
    return {};
  }
  // Closes both directions, so the other end's reads and writes are ended as well as this one's.
  void Close() {
    in_->close();
    out_->close();
  }
  std::vector<Bytes> written() const {
    std::lock_guard lk(mu_);
    return written_;
  }
  std::vector<base::TimePoint> deadlines() const {
    std::lock_guard lk(mu_);
    return deadlines_;
  }
  // The tags of the handshake messages this end wrote, as text.
  std::string tags() const {
    std::string t;
    // Byte 0 is the channel and byte 1 the tag; a message too short to have one shows as '?'.
    // written() takes the lock itself, so it must not be held here.
    for (auto& m : written()) t += m.size() >= 2 ? char(m[1]) : '?';
    return t;
  }

 private:
  std::shared_ptr<base::Chan<Bytes>> in_, out_;
  mutable std::mutex mu_;
  base::TimePoint deadline_{};
  std::vector<Bytes> written_;
  std::vector<base::TimePoint> deadlines_;
};

// The two queues are crossed: what one end writes to ab, the other reads from it, and ba carries
// the opposite direction.
inline std::pair<std::unique_ptr<PipeLink>, std::unique_ptr<PipeLink>> pipePair() {
  auto ab = std::make_shared<base::Chan<Bytes>>(16);
  auto ba = std::make_shared<base::Chan<Bytes>>(16);
  return {std::make_unique<PipeLink>(ba, ab), std::make_unique<PipeLink>(ab, ba)};
}

// A peer played by a function: each written message may queue replies.
class ScriptLink : public e2e::HandshakeLink {
 public:
  using Reply = std::function<std::vector<Bytes>(const Bytes& written)>;
  explicit ScriptLink(Reply r) : reply_(std::move(r)) {}

  base::Result<Bytes> ReadMsg() override {
    if (replies_.empty()) return base::fail(base::Code::Eof, "script: peer closed");
    Bytes m = std::move(replies_.front());
    replies_.pop_front();
    return m;
  }
  base::Status WriteMsg(base::ByteView msg) override {
    // A refused write is neither recorded nor shown to the reply function.
    if (failWrites) return base::fail(base::Code::Closed, "script: write refused");
    written.emplace_back(msg.begin(), msg.end());
    for (auto& r : reply_(written.back())) replies_.push_back(std::move(r));
    return {};
  }
  base::Status SetReadDeadline(base::TimePoint t) override {
    deadlines.push_back(t);
    return {};
  }
  void LimitReads(std::size_t count, std::size_t maxBytes) override {
    // A limit is of use only if it is known before the peer can answer, so it must come ahead of
    // the first write.
    EXPECT_TRUE(written.empty()) << "the limit came after a write";
    limits.emplace_back(count, maxBytes);
  }

  bool failWrites = false;
  std::vector<Bytes> written;
  std::vector<base::TimePoint> deadlines;
  std::vector<std::pair<std::size_t, std::size_t>> limits;  // LimitReads, in order

 private:
  Reply reply_;
  std::deque<Bytes> replies_;
};

// A peer whose messages are fixed in advance; it reads whatever is written.
class QueueLink : public e2e::HandshakeLink {
 public:
  explicit QueueLink(std::vector<Bytes> in) : in_(in.begin(), in.end()) {}
  base::Result<Bytes> ReadMsg() override {
    // The same code and text as the scripted peer's, so tests can expect one error for either.
    if (in_.empty()) return base::fail(base::Code::Eof, "script: peer closed");
    Bytes m = std::move(in_.front());
    in_.pop_front();
    return m;
  }
  base::Status WriteMsg(base::ByteView m) override {
    written.emplace_back(m.begin(), m.end());
    return {};
  }
  // Deadlines are accepted and dropped, since a read here never waits.
  base::Status SetReadDeadline(base::TimePoint) override { return {}; }

  std::vector<Bytes> written;

 private:
  std::deque<Bytes> in_;
};

// Builds a handshake message: channel 0, the tag, then the data from byte 2. A 65-byte point gives
// 67 bytes, and empty data gives a message of just two.
inline Bytes hsMsg(std::uint8_t tag, base::ByteView data) {
  Bytes m(2 + data.size());
  m[0] = 0;
  m[1] = tag;
  std::copy(data.begin(), data.end(), m.begin() + 2);
  return m;
}

}  // namespace e2etest
