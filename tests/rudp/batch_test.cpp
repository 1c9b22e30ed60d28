// Runs of datagrams in and out of a connection: the pump's datagrams leave
// in runs through the batch send function, and a run of received datagrams
// is handed over at once. Neither may lose, repeat or reorder a datagram:
// what leaves in runs is exactly what leaves one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "rudp/conn.hpp"
#include "rudp/packet.hpp"

using namespace std::chrono_literals;
using base::Bytes;

namespace {

constexpr std::uint32_t kFirst = 0xFFFFFFFFu - 100;  // runs cross the wrap

bool waitFor(const std::function<bool()>& f, std::chrono::seconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Every datagram a connection sends, in order, and the runs they came in.
struct Out {
  std::mutex mu;
  std::vector<Bytes> all;
  std::vector<std::size_t> runs;
  void add(std::span<const base::ByteView> run) {
    std::lock_guard lk(mu);
    for (auto d : run) all.emplace_back(d.begin(), d.end());
    runs.push_back(run.size());
  }
  std::size_t size() {
    std::lock_guard lk(mu);
    return all.size();
  }
  std::vector<Bytes> get() {
    std::lock_guard lk(mu);
    return all;
  }
};

// A connection that sends in runs, or one by one, on a clock that stands
// still (no time-out fires unless a test moves it).
struct Side {
  base::FakeClock clock;
  Out out;
  rudp::ConnPtr conn;
  explicit Side(bool batched) {
    rudp::Options o{.clock = &clock, .firstSeq = kFirst};
    if (batched) o.sendBatch = [this](std::span<const base::ByteView> run) { out.add(run); };
    conn = rudp::New(
        [this](base::ByteView d) -> base::Status {
          base::ByteView one[] = {d};
          out.add(one);
          return {};
        },
        25ms, 30s, 8s, std::move(o));
  }
  ~Side() {
    conn->Close();
    conn->Done().waitFor(5s);
  }
};

Bytes message(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 131 + i * 7);
  return b;
}

std::uint32_t seqOf(const Bytes& d) { return base::getU32BE(d.data() + 1); }

}  // namespace

TEST(ConnBatch, RunsCarryExactlyWhatOneByOneSendingCarries) {
  // The acknowledgements fed back, in runs of these sizes: each run mixes
  // ACKs that free one segment, repeats of the last (a third in a row
  // resends the oldest) and one that reports held segments (holes).
  for (std::size_t runLen : {1u, 3u, 17u, 64u, 200u, 250u}) {
    SCOPED_TRACE(runLen);
    Side batched(true), single(false);
    std::vector<Bytes> msgs;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < 300; ++i) {
      msgs.push_back(message(i % 13 == 0 ? 5000 : 2000 + i * 3, i));
      total += msgs.back().size() + 4;
    }
    for (auto& m : msgs) {
      ASSERT_TRUE(batched.conn->SendMessage(m));
      ASSERT_TRUE(single.conn->SendMessage(m));
    }
    // A full window leaves, and nothing more until something is acknowledged.
    ASSERT_TRUE(waitFor([&] { return batched.out.size() == rudp::kWindow && single.out.size() == rudp::kWindow; }));
    std::vector<Bytes> acks;
    std::vector<std::uint32_t> cumAt;  // the cumulative number after each ACK
    std::uint32_t next = kFirst;
    for (int i = 0; i < 400; ++i) {
      if (i % 10 == 4) {
        for (int k = 0; k < 3; ++k) {
          acks.push_back(rudp::ackPacket(next, {}));  // duplicates
          cumAt.push_back(next);
        }
      } else if (i % 10 == 7) {
        std::uint32_t held[] = {next + 2, next + 5};
        acks.push_back(rudp::ackPacket(next, held));
        cumAt.push_back(next);
      } else {
        acks.push_back(rudp::ackPacket(++next, {}));
        cumAt.push_back(next);
      }
    }
    std::size_t sentAfterAcks = 0;
    std::set<std::uint32_t> firstSeen;
    std::uint64_t payloadBefore = 0;
    for (std::size_t i = 0; i < acks.size(); i += runLen) {
      std::size_t end = std::min(acks.size(), i + runLen);
      std::vector<base::ByteView> run(acks.begin() + static_cast<std::ptrdiff_t>(i),
                                      acks.begin() + static_cast<std::ptrdiff_t>(end));
      std::size_t before = single.out.size();
      batched.conn->DeliverMany(run);
      for (auto d : run) single.conn->Deliver(d);
      // Both have taken the run up to its last new acknowledgement before the
      // next run comes (so no queue overflows and drops a datagram).
      // Payload bytes of every segment before that number (the packets are
      // not all full: a message queued while the window was open left at
      // once with its short tail). Counted while waiting: the segments the
      // run's acknowledgements make room for leave as the pump takes them.
      std::uint64_t left = 0;
      auto settled = [&] {
        for (auto& d : single.out.get()) {
          if (d[0] == rudp::kTypeData && rudp::seqLess(seqOf(d), cumAt[end - 1]) && firstSeen.insert(seqOf(d)).second) {
            payloadBefore += d.size() - rudp::kDataHeader;
          }
        }
        left = total - payloadBefore;
        return batched.conn->Buffered() == left && single.conn->Buffered() == left;
      };
      ASSERT_TRUE(waitFor(settled)) << batched.conn->Buffered() << " and " << single.conn->Buffered()
                                    << " unacknowledged, want " << left;
      sentAfterAcks += single.out.size() - before;
    }
    ASSERT_TRUE(waitFor([&] {
      auto n = single.out.size();
      if (n != batched.out.size()) return false;
      std::this_thread::sleep_for(5ms);
      return single.out.size() == n && batched.out.size() == n;
    }));
    auto a = batched.out.get(), b = single.out.get();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "datagram " << i;
    // New DATA numbers rise by one with no gap or repeat; a repeated number
    // is only ever a resend of the oldest unacknowledged one.
    std::uint32_t want = kFirst;
    for (auto& d : a) {
      ASSERT_EQ(d[0], rudp::kTypeData);
      if (seqOf(d) == want) {
        ++want;
      } else {
        EXPECT_TRUE(rudp::seqLess(seqOf(d), want)) << seqOf(d);
      }
    }
    EXPECT_GT(sentAfterAcks, 0u);
    // The batched side did send in runs (not one call per datagram).
    std::lock_guard lk(batched.out.mu);
    EXPECT_LT(batched.out.runs.size(), a.size());
  }
}

TEST(ConnBatch, AHandedOverRunIsTakenInOrderUpToTheQueueAndTheRestDropped) {
  // A stream of messages cut into 300 DATA packets.
  std::vector<Bytes> msgs;
  Bytes stream;
  for (std::uint32_t i = 0; stream.size() < 300 * rudp::kMaxPayload - 3000; ++i) {
    msgs.push_back(message(i % 7 == 0 ? 4000 : 50 + i, i));
    std::uint8_t len[4];
    base::putU32BE(len, static_cast<std::uint32_t>(msgs.back().size()));
    stream.insert(stream.end(), len, len + 4);
    stream.insert(stream.end(), msgs.back().begin(), msgs.back().end());
  }
  std::vector<Bytes> packets;
  std::vector<std::size_t> endOf;  // stream offset after each packet
  for (std::size_t off = 0; off < stream.size(); off += rudp::kMaxPayload) {
    std::size_t n = std::min(rudp::kMaxPayload, stream.size() - off);
    packets.push_back(rudp::dataPacket(kFirst + static_cast<std::uint32_t>(packets.size()),
                                       base::ByteView(stream).subspan(off, n)));
    endOf.push_back(off + n);
  }
  ASSERT_GT(packets.size(), rudp::kInQueue);
  Side b(true);
  // The reader's deadline is on the connection's clock, which stands still.
  b.conn->SetReadDeadline(b.clock.now() + 1h);
  // One run of all of them while the queue is empty: the first 256 are
  // taken in order, the rest dropped.
  std::vector<base::ByteView> all(packets.begin(), packets.end());
  b.conn->DeliverMany(all);
  ASSERT_TRUE(waitFor([&] { return b.out.size() == rudp::kInQueue; }));
  auto acks = b.out.get();
  for (std::size_t i = 0; i < acks.size(); ++i) {
    ASSERT_EQ(acks[i][0], rudp::kTypeAck);
    EXPECT_EQ(base::getU32BE(acks[i].data() + 1), kFirst + static_cast<std::uint32_t>(i) + 1) << i;
    EXPECT_EQ(base::getU16BE(acks[i].data() + 5), 0u) << i;  // nothing held out of order
  }
  // Every message wholly inside the first 256 packets is read, in order.
  std::size_t whole = 0, off = 0;
  while (whole < msgs.size() && off + 4 + msgs[whole].size() <= endOf[rudp::kInQueue - 1]) off += 4 + msgs[whole++].size();
  for (std::size_t i = 0; i < whole; ++i) {
    auto m = b.conn->ReadMessage();
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_EQ(*m, msgs[i]) << i;
  }
  // The rest come in runs of their own, backwards and twice each: held,
  // joined and read once each, in order.
  std::vector<base::ByteView> rest;
  for (std::size_t i = packets.size(); i-- > rudp::kInQueue;) {
    rest.push_back(packets[i]);
    rest.push_back(packets[i]);
  }
  for (std::size_t i = 0; i < rest.size(); i += 9) {
    b.conn->DeliverMany(std::span(rest).subspan(i, std::min<std::size_t>(9, rest.size() - i)));
  }
  for (std::size_t i = whole; i < msgs.size(); ++i) {
    auto m = b.conn->ReadMessage();
    ASSERT_TRUE(m) << m.error().message() << " at " << i;
    ASSERT_EQ(*m, msgs[i]) << i;
  }
  std::this_thread::sleep_for(20ms);
  b.conn->SetReadDeadline(b.clock.now() + 1ms);
  b.clock.advance(2ms);
  auto extra = b.conn->ReadMessage();
  EXPECT_FALSE(extra);
  // Nothing handed over after the end is taken.
  b.conn->Close();
  ASSERT_TRUE(b.conn->Done().waitFor(5s));
  auto n = b.out.size();
  b.conn->DeliverMany(all);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(b.out.size(), n);
}
