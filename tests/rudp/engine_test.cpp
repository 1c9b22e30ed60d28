// The protocol engine on virtual time: every timer, retransmission and
// limit is driven by explicit ticks, with no thread and no sleep.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/bytes.hpp"
#include "rudp/engine.hpp"

using namespace std::chrono_literals;
using base::Bytes;
using base::ByteView;
using rudp::Engine;

namespace {

constexpr auto kTick = 25ms;
constexpr auto kIdle = 30s;
constexpr auto kKeepalive = 8s;

// Collects what an engine produces.
struct Capture : Engine::Sink {
  std::vector<Bytes> sent;
  std::vector<Bytes> msgs;
  std::int64_t unread = 0;  // what readyBytes() reports
  std::int64_t ackedBytes = 0;
  void send(ByteView p) override { sent.emplace_back(p.begin(), p.end()); }
  std::int64_t readyBytes() override { return unread; }
  void ready(std::vector<Bytes>&& m) override {
    for (auto& x : m) msgs.push_back(std::move(x));
  }
  void acked(std::int64_t b) override { ackedBytes += b; }
  std::vector<Bytes> take() { return std::exchange(sent, {}); }
};

std::uint8_t type(const Bytes& p) { return p[0]; }
std::uint32_t seqOf(const Bytes& p) { return base::getU32BE(p.data() + 1); }
std::size_t payloadLen(const Bytes& p) { return p.size() - rudp::kDataHeader; }
std::vector<std::uint32_t> heldList(const Bytes& ack) {
  std::vector<std::uint32_t> v;
  std::size_t n = base::getU16BE(ack.data() + 5);
  for (std::size_t i = 0; i < n; ++i) v.push_back(base::getU32BE(ack.data() + 7 + 4 * i));
  return v;
}
Bytes msgOf(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}
std::vector<Bytes> ofType(const std::vector<Bytes>& v, std::uint8_t t) {
  std::vector<Bytes> out;
  for (auto& p : v) {
    if (type(p) == t) out.push_back(p);
  }
  return out;
}

// Two engines joined by a perfect, instant wire through which a test may
// drop or hold packets; time moves only in ticks.
struct Pair {
  explicit Pair(std::uint32_t firstSeq = 0) : a(ca, firstSeq), b(cb, firstSeq) {
    a.start(now);
    b.start(now);
  }
  base::TimePoint now{};
  Capture ca, cb;
  Engine a, b;
  // Returns true to drop a packet; `fromA` tells the direction.
  std::function<bool(bool fromA, const Bytes&)> drop = [](bool, const Bytes&) { return false; };

  // Moves packets both ways until none are left in flight.
  void settle() {
    for (int guard = 0; guard < 100000; ++guard) {
      auto pa = ca.take();
      auto pb = cb.take();
      if (pa.empty() && pb.empty()) return;
      for (auto& p : pa) {
        if (!drop(true, p)) b.handlePacket(p, now);
      }
      for (auto& p : pb) {
        if (!drop(false, p)) a.handlePacket(p, now);
      }
    }
    FAIL() << "packets never settled";
  }
  void advance(base::Duration d) {
    for (base::Duration t{}; t < d; t += kTick) {
      now += kTick;
      a.tick(now, kIdle, kKeepalive);
      b.tick(now, kIdle, kKeepalive);
      settle();
    }
  }
};

}  // namespace

TEST(Engine, CutsTheStreamIntoPacketsOf1100BytesRegardlessOfMessages) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> payloads;
  };
  const Case cases[] = {
      {{1096}, {1100}},            // 4-byte length + 1096 fill one packet exactly
      {{1097}, {1100, 1}},         // one byte more needs a second packet
      {{0}, {4}},                  // an empty message is its length alone
      {{0, 0, 3}, {4, 4, 7}},      // with room in the window each message leaves at once
      {{3000}, {1100, 1100, 804}},
  };
  for (const auto& c : cases) {
    Pair p;
    p.drop = [](bool, const Bytes&) { return true; };  // look only at what A sends
    for (std::size_t i = 0; i < c.sizes.size(); ++i) p.a.queueMessage(msgOf(c.sizes[i], std::uint8_t(i)), p.now);
    auto sent = p.ca.take();
    std::vector<std::size_t> got;
    for (auto& s : sent) {
      ASSERT_EQ(type(s), rudp::kTypeData);
      got.push_back(payloadLen(s));
    }
    EXPECT_EQ(got, c.payloads);
  }
}

TEST(Engine, DeliversMessagesWholeInOrderAndReleasesTheAccount) {
  Pair p;
  std::vector<Bytes> want;
  for (std::size_t n : {0, 1, 1096, 1097, 5000, 70000}) want.push_back(msgOf(n, std::uint8_t(n)));
  std::int64_t total = 0;
  for (auto& m : want) {
    p.a.queueMessage(m, p.now);
    total += static_cast<std::int64_t>(m.size()) + 4;
  }
  p.settle();
  EXPECT_EQ(p.cb.msgs, want);
  EXPECT_EQ(p.ca.ackedBytes, total);
  EXPECT_EQ(p.a.inFlight(), 0u);
}

// What is partly received: a message's first byte once it has come, and
// the time of the last fresh packet while the message is unfinished (a
// packet held beyond a gap is fresh too, a duplicate is not); nothing once
// every message is whole.
TEST(Engine, AMessageStillArrivingIsSeenWithItsFirstByteUntilItIsWhole) {
  Pair p;
  // The stream cut by hand: the first message and its length end two bytes
  // short of a packet, which brings only half of the second one's length.
  Bytes second = msgOf(3000, 2);
  second[0] = 0x02;
  Bytes stream;
  for (const Bytes& m : {msgOf(1094, 1), second}) {
    std::uint8_t len[4];
    base::putU32BE(len, std::uint32_t(m.size()));
    stream.insert(stream.end(), len, len + 4);
    stream.insert(stream.end(), m.begin(), m.end());
  }
  std::vector<Bytes> packets;
  for (std::size_t at = 0; at < stream.size(); at += rudp::kMaxPayload)
    packets.push_back(rudp::dataPacket(std::uint32_t(packets.size()),
                                       ByteView(stream).subspan(at, std::min(rudp::kMaxPayload, stream.size() - at))));
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(p.b.arriving().first, -1);
  EXPECT_EQ(p.b.arriving().last, base::TimePoint{});
  struct Step {
    std::size_t packet;
    int first;     // what B then says is arriving
    int lastStep;  // the step whose time B then gives (-1: none)
  };
  const Step steps[] = {
      {0, -1, 0},  // the first message is whole; of the second only half its length
      {2, -1, 1},  // held beyond the gap
      {1, 0x02, 2},
      {1, 0x02, 2},  // a duplicate
      {3, -1, -1},   // whole
  };
  std::vector<base::TimePoint> at;
  for (const Step& s : steps) {
    SCOPED_TRACE(at.size());
    p.now += 1s;
    at.push_back(p.now);
    p.b.handlePacket(packets[s.packet], p.now);
    EXPECT_EQ(p.b.arriving().first, s.first);
    EXPECT_EQ(p.b.arriving().last, s.lastStep < 0 ? base::TimePoint{} : at[std::size_t(s.lastStep)]);
  }
  ASSERT_EQ(p.cb.msgs.size(), 2u);
  EXPECT_EQ(p.cb.msgs[1], second);
}

TEST(Engine, AFullWindowHoldsTheRestUntilAnAckFreesIt) {
  Pair p;
  std::vector<Bytes> held;
  std::vector<std::size_t> later;  // payload sizes of DATA sent after the window opened
  bool opened = false;
  p.drop = [&](bool fromA, const Bytes& pk) {
    if (fromA) {
      if (opened) later.push_back(payloadLen(pk));
      return false;
    }
    if (opened) return false;
    held.push_back(pk);  // ACKs to A are held back
    return true;
  };
  // 30 bytes short of 300 full packets: 256 go out, the rest waits.
  const std::size_t big = 300 * 1100 - 4 - 30;
  p.a.queueMessage(msgOf(big, 1), p.now);
  p.settle();
  EXPECT_EQ(p.a.inFlight(), rudp::kWindow);
  EXPECT_EQ(p.a.unsent(), 44u * 1100 - 30);
  // Short messages queued now wait too, and then leave together: one packet
  // carries the end of the big message and the start of the short ones.
  for (int i = 0; i < 5; ++i) p.a.queueMessage(msgOf(10, std::uint8_t(i)), p.now);
  EXPECT_EQ(p.a.inFlight(), rudp::kWindow);
  ASSERT_FALSE(held.empty());
  opened = true;
  p.a.handlePacket(held.back(), p.now);  // the last cumulative ACK frees the whole window
  p.settle();
  EXPECT_EQ(p.a.inFlight(), 0u);
  std::vector<std::size_t> want(44, 1100);
  want.push_back(40);
  EXPECT_EQ(later, want);
  ASSERT_EQ(p.cb.msgs.size(), 6u);
  EXPECT_EQ(p.cb.msgs[0], msgOf(big, 1));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.cb.msgs[1 + i], msgOf(10, std::uint8_t(i)));
}

TEST(Engine, ADuplicateIsAcknowledgedAgainButDeliveredOnce) {
  Pair p;
  Bytes first;
  p.drop = [&](bool fromA, const Bytes& pk) {
    if (fromA && type(pk) == rudp::kTypeData && first.empty()) first = pk;
    return false;
  };
  p.a.queueMessage(msgOf(20, 3), p.now);
  p.settle();
  ASSERT_EQ(p.cb.msgs.size(), 1u);
  p.b.handlePacket(first, p.now);
  auto acks = p.cb.take();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(type(acks[0]), rudp::kTypeAck);
  EXPECT_EQ(seqOf(acks[0]), 1u);
  EXPECT_EQ(p.cb.msgs.size(), 1u);
}

TEST(Engine, UnreadBacklogStopsAcceptanceWithoutAcknowledging) {
  Pair p;
  p.cb.unread = rudp::kReadyLimit;  // 4 MiB wait unread
  p.a.queueMessage(msgOf(10, 1), p.now);
  auto data = p.ca.take();
  ASSERT_EQ(data.size(), 1u);
  p.b.handlePacket(data[0], p.now);
  EXPECT_TRUE(p.cb.sent.empty()) << "no ACK while the reader is behind";
  EXPECT_EQ(p.b.rcvNext(), 0u);
  // Once the reader catches up, the retransmission is taken.
  p.cb.unread = rudp::kReadyLimit - 1;
  p.advance(200ms);
  EXPECT_EQ(p.cb.msgs.size(), 1u);
}

TEST(Engine, OutOfOrderHoldIsBoundedInCountAndDistance) {
  auto data = [](std::uint32_t s) { return rudp::dataPacket(s, base::asBytes("x")); };
  {
    // Far ahead of anything a peer's window can reach: not held, still acknowledged.
    Pair p;
    p.b.handlePacket(data(rudp::kMaxAhead), p.now);
    EXPECT_EQ(p.b.held(), 0u);
    EXPECT_EQ(p.cb.take().size(), 1u);
    p.b.handlePacket(data(rudp::kMaxAhead - 1), p.now);
    EXPECT_EQ(p.b.held(), 1u);
    // Half the number space away counts as old, not as ahead.
    p.b.handlePacket(data(0x80000005u), p.now);
    EXPECT_EQ(p.b.held(), 1u);
  }
  // With 512 held, one more is not held, yet an ACK still goes out listing
  // the 48 lowest.
  Pair q;
  for (std::uint32_t s = rudp::kMaxHeld; s >= 1; --s) q.b.handlePacket(data(s), q.now);
  EXPECT_EQ(q.b.held(), rudp::kMaxHeld);
  q.cb.take();
  q.b.handlePacket(data(rudp::kMaxHeld + 1), q.now);
  EXPECT_EQ(q.b.held(), rudp::kMaxHeld);
  auto acks = q.cb.take();
  ASSERT_EQ(acks.size(), 1u);
  auto list = heldList(acks[0]);
  ASSERT_EQ(list.size(), rudp::kMaxAckNumbers);
  EXPECT_EQ(list.front(), 1u);
  EXPECT_EQ(list.back(), 48u);
  EXPECT_EQ(acks[0].size(), 7u + 4 * 48);
  EXPECT_EQ(seqOf(acks[0]), 0u);
  // The missing number 0 releases everything held, in order.
  q.b.handlePacket(data(0), q.now);
  EXPECT_EQ(q.b.rcvNext(), rudp::kMaxHeld + 1);
  EXPECT_EQ(q.b.held(), 0u);
}

TEST(Engine, SequenceNumbersWrapWithoutBreakingOrderOrAcknowledgement) {
  Pair p(0xFFFFFFFFu - 40);
  std::mt19937 rng(7);
  // Lose one DATA packet in eight each way round the wrap.
  p.drop = [&](bool fromA, const Bytes& pk) { return fromA && type(pk) == rudp::kTypeData && rng() % 8 == 0; };
  std::vector<Bytes> want;
  for (int i = 0; i < 40; ++i) {
    want.push_back(msgOf(100 + 97 * i, std::uint8_t(i)));
    p.a.queueMessage(want.back(), p.now);
  }
  p.settle();
  p.advance(5s);
  EXPECT_EQ(p.cb.msgs, want);
  EXPECT_LT(p.a.nextSeq(), 0x1000u) << "the numbers went round";
  EXPECT_EQ(p.a.inFlight(), 0u);
  EXPECT_EQ(p.b.rcvNext(), p.a.nextSeq());
}

TEST(Engine, ThirdDuplicateAckResendsTheOldestOnceAndRestartsTheCount) {
  Pair p;
  p.drop = [](bool, const Bytes&) { return true; };
  for (int i = 0; i < 3; ++i) p.a.queueMessage(msgOf(1096, 1), p.now);
  p.ca.take();
  Bytes dup = rudp::ackPacket(0, {});
  p.a.handlePacket(dup, p.now);
  p.a.handlePacket(dup, p.now);
  EXPECT_TRUE(p.ca.sent.empty());
  p.a.handlePacket(dup, p.now);
  auto out = p.ca.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(seqOf(out[0]), 0u);
  EXPECT_EQ(p.a.dupAcks(), 0);
  EXPECT_EQ(p.a.rto(), rudp::kInitialRTO);
  p.a.handlePacket(dup, p.now);
  p.a.handlePacket(dup, p.now);
  EXPECT_TRUE(p.ca.sent.empty());
}

TEST(Engine, AnAckOlderThanTheLastIsIgnoredEntirely) {
  Pair p;
  p.drop = [](bool, const Bytes&) { return true; };
  for (int i = 0; i < 5; ++i) p.a.queueMessage(msgOf(1096, 1), p.now);
  p.ca.take();
  p.a.handlePacket(rudp::ackPacket(2, {}), p.now);
  EXPECT_EQ(p.a.inFlight(), 3u);
  p.now += 1s;  // every segment is old enough for a hole retransmission
  std::uint32_t held[] = {4};
  p.a.handlePacket(rudp::ackPacket(1, held), p.now);
  EXPECT_TRUE(p.ca.sent.empty());
  EXPECT_EQ(p.a.lastAckNext(), 2u);
  EXPECT_EQ(p.a.inFlight(), 3u);
}

TEST(Engine, AnAckBeyondWhatWasSentIsIgnoredAndTheLinkCarriesOn) {
  Pair p;
  std::vector<Bytes> first;
  p.drop = [&](bool fromA, const Bytes& pk) {
    if (fromA && first.size() < 3) {
      first.push_back(pk);
      return true;
    }
    return false;
  };
  for (int i = 0; i < 3; ++i) p.a.queueMessage(msgOf(1096, std::uint8_t(i)), p.now);
  p.settle();
  EXPECT_EQ(p.a.inFlight(), 3u);
  // A forged acknowledgement of numbers never sent.
  p.a.handlePacket(rudp::ackPacket(1000, {}), p.now);
  EXPECT_EQ(p.a.inFlight(), 3u);
  EXPECT_EQ(p.a.lastAckNext(), 0u);
  EXPECT_EQ(p.ca.ackedBytes, 0);
  // Retransmission still brings every message across.
  p.advance(2s);
  ASSERT_EQ(p.cb.msgs.size(), 3u);
  EXPECT_EQ(p.a.inFlight(), 0u);
  // "Everything sent" is a valid acknowledgement.
  p.a.handlePacket(rudp::ackPacket(p.a.nextSeq(), {}), p.now);
  EXPECT_EQ(p.a.lastAckNext(), 3u);
}

TEST(Engine, TimeoutsBackOffToOneSecondAndAnAckResetsThem) {
  Pair p;
  p.drop = [](bool, const Bytes&) { return true; };
  p.a.queueMessage(msgOf(10, 1), p.now);
  p.a.queueMessage(msgOf(2000, 2), p.now);
  p.ca.take();
  // Record the virtual times of the resends of the oldest segment.
  std::vector<long> at;
  auto start = p.now;
  for (int i = 0; i < 160; ++i) {  // 4 s
    p.now += kTick;
    p.a.tick(p.now, kIdle, kKeepalive);
    for (auto& s : p.ca.take()) {
      EXPECT_EQ(seqOf(s), 0u) << "only the oldest is resent on a time-out";
      at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(p.now - start).count());
    }
  }
  std::vector<long> want = {150, 450, 1050, 2050, 3050};
  EXPECT_EQ(at, want);
  EXPECT_EQ(p.a.rto(), rudp::kMaxRTO);
  p.a.handlePacket(rudp::ackPacket(1, {}), p.now);
  EXPECT_EQ(p.a.rto(), rudp::kInitialRTO);
}

TEST(Engine, HolesAreResentOnlyWhenOldAndNotHeldByThePeer) {
  Pair p;
  p.drop = [](bool, const Bytes&) { return true; };
  for (int i = 0; i < 6; ++i) p.a.queueMessage(msgOf(1096, 1), p.now);  // segments 0..5
  p.ca.take();
  std::uint32_t held[] = {2, 4};
  // Too young: nothing.
  p.now += 50ms;
  p.a.handlePacket(rudp::ackPacket(0, held), p.now);
  EXPECT_TRUE(p.ca.sent.empty());
  // Old enough: 0, 1 and 3 (below the highest held, not held); 5 is past it.
  p.now += 30ms;
  p.a.handlePacket(rudp::ackPacket(0, held), p.now);
  std::vector<std::uint32_t> got;
  for (auto& s : p.ca.take()) got.push_back(seqOf(s));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1, 3}));
  // The third duplicate resends the oldest; the holes just resent are not
  // sent again at once.
  p.now += 10ms;
  p.a.handlePacket(rudp::ackPacket(0, held), p.now);
  got.clear();
  for (auto& s : p.ca.take()) got.push_back(seqOf(s));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0}));
  // A count that promises more numbers than the packet holds reads what is there.
  Bytes lying = rudp::ackPacket(0, held);
  base::putU16BE(lying.data() + 5, 65535);
  p.now += 100ms;
  p.a.handlePacket(lying, p.now);
  EXPECT_EQ(ofType(p.ca.take(), rudp::kTypeData).size(), 3u);
}

TEST(Engine, LengthPrefixUpTo64MiBIsAcceptedAndBeyondIsADesync) {
  struct Case {
    std::uint32_t len;
    Engine::End want;
  } cases[] = {{rudp::kMaxMessage, Engine::End::None}, {rudp::kMaxMessage + 1, Engine::End::Desync}};
  for (auto c : cases) {
    Pair p;
    std::uint8_t prefix[4];
    base::putU32BE(prefix, c.len);
    EXPECT_EQ(p.b.handlePacket(rudp::dataPacket(0, prefix), p.now), c.want) << c.len;
    EXPECT_EQ(p.b.corrupt(), c.want == Engine::End::Desync);
  }
  // A message complete before the bad prefix is still handed over.
  Pair p;
  Bytes stream = {0, 0, 0, 2, 'o', 'k', 0x04, 0, 0, 1};
  EXPECT_EQ(p.b.handlePacket(rudp::dataPacket(0, stream), p.now), Engine::End::Desync);
  ASSERT_EQ(p.cb.msgs.size(), 1u);
  EXPECT_EQ(base::asString(p.cb.msgs[0]), "ok");
}

TEST(Engine, KeepAlivePingsWhileIdleAndIdleKillAfterSilence) {
  Pair p;
  std::vector<long> pings;
  auto t0 = p.now;
  auto run = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) {
      p.now += kTick;
      ASSERT_EQ(p.a.tick(p.now, kIdle, kKeepalive), Engine::End::None);
      for (auto& s : p.ca.take()) {
        if (type(s) == rudp::kTypePing) pings.push_back((p.now - t0) / 1ms);
      }
    }
  };
  // From the start: the first PING 8 s later, the next 8 s after that.
  run(40 * 8 + 1);
  EXPECT_EQ(pings, (std::vector<long>{8000}));
  // Data in flight: no PING, and the keep-alive clock follows the ticks.
  p.a.queueMessage(msgOf(5, 1), p.now);
  run(40 * 10);
  EXPECT_EQ(pings, (std::vector<long>{8000}));
  // Once acknowledged, the next PING comes 8 s after the last busy tick.
  p.a.handlePacket(rudp::ackPacket(1, {}), p.now);
  auto idleFrom = (p.now - t0) / 1ms;
  run(40 * 9);
  EXPECT_EQ(pings, (std::vector<long>{8000, idleFrom + 8000}));
  // The peer's PING is never acknowledged, but it counts as inbound.
  p.b.handlePacket(rudp::pingPacket(), p.now);
  EXPECT_TRUE(p.cb.sent.empty());

  // Idle kill: only after more than the limit without a packet; datagrams
  // that are not packets do not count.
  Pair q;
  q.now += kIdle;
  EXPECT_EQ(q.a.tick(q.now, kIdle, kKeepalive), Engine::End::None);
  q.a.handlePacket(Bytes{9, 9, 9}, q.now);
  q.a.handlePacket(Bytes{1, 0}, q.now);
  q.now += 1ms;
  EXPECT_EQ(q.a.tick(q.now, kIdle, kKeepalive), Engine::End::IdleKill);
  Pair r;
  r.now += kIdle;
  r.a.handlePacket(rudp::pingPacket(), r.now);
  r.now += kIdle;
  EXPECT_EQ(r.a.tick(r.now, kIdle, kKeepalive), Engine::End::None);
}

TEST(Engine, PlausibleAcceptsOnlyThePacketShapes) {
  auto data = [](std::size_t payload) { return rudp::dataPacket(1, Bytes(payload, 0x5A)); };
  struct Case {
    Bytes d;
    bool want;
  } cases[] = {
      {{}, false},          {{1, 0, 0, 0}, false},    {{1, 0, 0, 0, 0}, true}, {{2, 0, 0, 0, 0}, true},
      {{2, 0, 0}, false},   {{3}, true},              {{3, 1, 2, 3}, true},    {{0, 0, 0, 0, 0}, false},
      {{4, 0, 0, 0, 0}, false},
      // DATA carries at most what a sender cuts into one packet.
      {data(rudp::kMaxPayload), true}, {data(rudp::kMaxPayload + 1), false}, {data(65000), false},
  };
  for (auto& c : cases) EXPECT_EQ(rudp::Plausible(c.d), c.want) << base::hexEncode(c.d).substr(0, 40);

  // One too long is neither held out of order nor taken in order: the hold
  // stays at its payload size (512 of them, not 512 of any size).
  Pair p;
  p.b.handlePacket(rudp::dataPacket(5, Bytes(rudp::kMaxPayload + 1, 1)), p.now);
  EXPECT_EQ(p.b.held(), 0u);
  p.b.handlePacket(rudp::dataPacket(0, Bytes(rudp::kMaxPayload + 1, 1)), p.now);
  EXPECT_EQ(p.b.rcvNext(), 0u);
  p.b.handlePacket(rudp::dataPacket(5, Bytes(rudp::kMaxPayload, 1)), p.now);
  EXPECT_EQ(p.b.held(), 1u);
}

TEST(Engine, RandomLossDuplicationAndReorderingStillDeliverEverything) {
  for (int lossPct : {0, 1, 5, 20}) {
    SCOPED_TRACE(lossPct);
    Pair p(0xFFFFFF00u);
    std::mt19937 rng(static_cast<unsigned>(lossPct) + 11);
    std::vector<std::pair<bool, Bytes>> late;  // held back to arrive after later packets
    p.drop = [&](bool fromA, const Bytes& pk) {
      auto r = rng() % 100;
      if (static_cast<int>(r) < lossPct) return true;
      if (r % 10 == 3) late.emplace_back(fromA, pk);  // reordered: delivered at the next tick
      if (r % 10 == 5) (fromA ? p.b : p.a).handlePacket(pk, p.now);  // duplicated
      return r % 10 == 3;
    };
    std::vector<Bytes> want;
    for (int i = 0; i < 200; ++i) {
      want.push_back(msgOf(rng() % 4000, std::uint8_t(i)));
      p.a.queueMessage(want.back(), p.now);
      p.b.queueMessage(want.back(), p.now);
    }
    for (int round = 0; round < 4000 && (p.cb.msgs.size() < want.size() || p.ca.msgs.size() < want.size());
         ++round) {
      p.settle();
      auto l = std::exchange(late, {});
      for (auto& [fromA, pk] : l) (fromA ? p.b : p.a).handlePacket(pk, p.now);
      p.advance(kTick);
    }
    EXPECT_EQ(p.cb.msgs, want);
    EXPECT_EQ(p.ca.msgs, want);
  }
}

TEST(Engine, RepeatedFastResendsWaitForARoundTripAndTicksRevisitHoles) {
  Pair p;
  p.drop = [](bool, const Bytes&) { return true; };
  // A round trip of 40 ms measured on a segment acknowledged at once.
  p.a.queueMessage(msgOf(1096, 0), p.now);
  p.ca.take();
  p.now += 40ms;
  p.a.handlePacket(rudp::ackPacket(1, {}), p.now);
  EXPECT_EQ(p.a.srtt(), 40ms);
  // A later, slower sample (a segment held up behind a hole) does not
  // stretch the estimate.
  for (int i = 1; i <= 8; ++i) p.a.queueMessage(msgOf(1096, std::uint8_t(i)), p.now);  // 1..8
  p.ca.take();
  p.now += 200ms;
  p.a.handlePacket(rudp::ackPacket(2, {}), p.now);
  EXPECT_EQ(p.a.srtt(), 40ms);

  // Segment 2 is lost; the peer holds 3..8 and sends duplicates.
  std::uint32_t held[] = {3, 4, 5, 6, 7, 8};
  Bytes dup = rudp::ackPacket(2, held);
  auto resent = [&] {
    std::vector<std::uint32_t> v;
    for (auto& s : p.ca.take()) v.push_back(seqOf(s));
    return v;
  };
  p.now += 1ms;
  p.a.handlePacket(dup, p.now);  // the hole is old: resent at once
  EXPECT_EQ(resent(), (std::vector<std::uint32_t>{2}));
  p.a.handlePacket(dup, p.now);
  p.a.handlePacket(dup, p.now);  // third duplicate: the copy is fresh, not again
  EXPECT_TRUE(resent().empty());
  for (int i = 0; i < 30; ++i) p.a.handlePacket(dup, p.now);
  EXPECT_TRUE(resent().empty()) << "no storm of copies within a round trip";
  // No further ACK comes (the window is spent): a tick after the hole age
  // resends it from the last report, before the time-out.
  p.now += 50ms;
  p.a.tick(p.now, kIdle, kKeepalive);
  EXPECT_TRUE(resent().empty());
  p.now += 25ms;
  p.a.tick(p.now, kIdle, kKeepalive);
  EXPECT_EQ(resent(), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(p.a.rto(), rudp::kInitialRTO);
  // Once repaired, the report is empty and ticks resend nothing.
  p.a.handlePacket(rudp::ackPacket(9, {}), p.now);
  p.now += 1s;
  p.a.tick(p.now, kIdle, kKeepalive);
  EXPECT_TRUE(resent().empty());
}

TEST(Engine, AHoleIsResentOnlyOnce75MsOldHoweverShortTheRoundTrip) {
  // A fast path: a round trip of 1 ms measured on a segment acknowledged at
  // once. Segments that a fast peer reports missing may only be late: they
  // are not resent before they are 75 ms old, by an ACK or by a tick.
  Pair p;
  p.drop = [](bool, const Bytes&) { return true; };
  p.a.queueMessage(msgOf(1096, 0), p.now);
  p.ca.take();
  p.now += 1ms;
  p.a.handlePacket(rudp::ackPacket(1, {}), p.now);
  ASSERT_EQ(p.a.srtt(), 1ms);
  for (int i = 1; i <= 4; ++i) p.a.queueMessage(msgOf(1096, std::uint8_t(i)), p.now);  // 1..4
  p.ca.take();
  std::uint32_t held[] = {2, 3, 4};
  const Bytes report = rudp::ackPacket(1, held);  // 1 is missing
  auto resent = [&] {
    std::vector<std::uint32_t> v;
    for (auto& s : ofType(p.ca.take(), rudp::kTypeData)) v.push_back(seqOf(s));
    return v;
  };
  struct Step {
    base::Duration after;  // since the segments were sent
    bool tick;             // a tick instead of the report
    std::vector<std::uint32_t> want;
  };
  const Step steps[] = {
      // Two reports at most: a third would be a fast retransmission.
      {2ms, false, {}}, {10ms, true, {}}, {50ms, true, {}}, {74ms, false, {}}, {75ms, true, {1}},
  };
  const base::TimePoint sent = p.now;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.after.count());
    p.now = sent + s.after;
    if (s.tick)
      p.a.tick(p.now, kIdle, kKeepalive);
    else
      p.a.handlePacket(report, p.now);
    EXPECT_EQ(resent(), s.want);
  }
}

// An owner may run the resend timers at the deadline the engine names
// rather than on the next tick: at that instant exactly what the rules allow
// goes out (the holes once 75 ms old, the oldest segment once its time-out
// has passed), a moment before it nothing does, and the next deadline
// follows from the resends.
TEST(Engine, ResendDeadlinesNameTheInstantTheRulesAllowAResend) {
  Pair p;
  EXPECT_EQ(p.a.nextResend(), base::TimePoint::max());  // nothing in flight
  auto t0 = p.now;
  for (int i = 0; i < 6; ++i) p.a.queueMessage(msgOf(1096, 2), p.now);  // segments 0..5
  p.ca.take();
  EXPECT_EQ(p.a.nextResend(), t0 + rudp::kInitialRTO);
  // The peer reports 2 and 4 held 10 ms later: 0, 1 and 3 are holes, due
  // when 75 ms old.
  std::uint32_t held[] = {2, 4};
  p.now += 10ms;
  p.a.handlePacket(rudp::ackPacket(0, held), p.now);
  EXPECT_TRUE(p.ca.take().empty());
  auto due = p.a.nextResend();
  EXPECT_EQ(due, t0 + rudp::kHoleAge);
  p.a.timers(due - 1us);
  EXPECT_TRUE(p.ca.take().empty());
  p.a.timers(due);
  std::vector<std::uint32_t> got;
  for (auto& s : p.ca.take()) got.push_back(seqOf(s));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1, 3}));
  // The holes just resent are due again 75 ms from now, before the oldest
  // segment's time-out, which counts from its resend too.
  EXPECT_EQ(p.a.nextResend(), due + rudp::kHoleAge);
  // Without holes reported, only the time-out: it doubles after firing.
  Pair q;
  q.a.queueMessage(msgOf(10, 3), q.now);
  q.ca.take();
  auto first = q.a.nextResend();
  EXPECT_EQ(first, q.now + rudp::kInitialRTO);
  q.a.timers(first);
  EXPECT_EQ(q.ca.take().size(), 1u);
  EXPECT_EQ(q.a.nextResend(), first + 2 * rudp::kInitialRTO);
}
