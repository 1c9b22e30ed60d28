// Sealed records: the wire format, round trips per channel, and every record
// a relay or attacker could hand the opener instead of the next one.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/chan.hpp"
#include "e2e/aead.hpp"

namespace {

using base::Bytes;
using base::ByteView;

Bytes key(std::uint8_t fill) { return Bytes(32, fill); }
ByteView ch(const std::uint8_t& c) { return {&c, 1}; }
const std::uint8_t kScreen = 1, kCtrl = 2, kFile = 3;

struct Pair {
  e2e::Sealer s;
  e2e::Opener o;
};
Pair pair(std::uint8_t fill = 7) { return {e2e::NewSealer(key(fill)).value(), e2e::NewOpener(key(fill)).value()}; }

TEST(Records, KeySizeIsChecked) {
  for (std::size_t n : {0, 16, 31, 33, 64}) {
    auto s = e2e::NewSealer(Bytes(n, 1));
    auto o = e2e::NewOpener(Bytes(n, 1));
    ASSERT_FALSE(s);
    ASSERT_FALSE(o);
    EXPECT_EQ(s.error().message(), "e2e: key must be 32 bytes");
    EXPECT_EQ(o.error().message(), "e2e: key must be 32 bytes");
  }
}

TEST(Records, WireFormat) {
  // AES-256-GCM, all-zero key and nonce, 16 zero bytes of plaintext, no AD:
  // the published test case, so the layout nonce | ciphertext | tag is the
  // standard one.
  auto s = e2e::NewSealer(Bytes(32, 0)).value();
  Bytes r0 = s.Seal(Bytes(16, 0), {}).value();
  EXPECT_EQ(base::hexEncode(r0),
            "000000000000000000000000"
            "cea7403d4d606b6e074ec5d3baf39d18"
            "d0d1c8a799996bf0265b98b5d48ab919");
  Bytes r1 = s.Seal(Bytes(5, 9), ch(kCtrl)).value();
  ASSERT_EQ(r1.size(), 12u + 5 + 16);
  EXPECT_EQ(base::hexEncode(ByteView(r1).first(12)), "000000000000000000000001");
  EXPECT_EQ(s.counter(), 2u);
}

TEST(Records, RoundTripOnEveryChannelAndSize) {
  auto [s, o] = pair();
  std::uint64_t n = 0;
  for (std::uint8_t c = 1; c <= 5; ++c) {
    for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 1000u, 131074u}) {
      Bytes pt(len);
      for (std::size_t i = 0; i < len; ++i) pt[i] = std::uint8_t(i * 31 + c);
      Bytes rec = s.Seal(pt, ch(c)).value();
      EXPECT_EQ(rec.size(), len + e2e::kRecordOverhead);
      EXPECT_EQ(base::getU64BE(rec.data() + 4), n);
      auto back = o.Open(rec, ch(c));
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(*back, pt);
      ++n;
    }
  }
  EXPECT_EQ(o.expected(), n);
}

TEST(Records, ShortAndEmptyRecords) {
  auto [s, o] = pair();
  auto shortRec = o.Open(Bytes(27, 0), ch(kScreen));
  ASSERT_FALSE(shortRec);
  EXPECT_EQ(shortRec.error().message(), "e2e: short ciphertext");
  EXPECT_FALSE(o.Open({}, ch(kScreen)));

  Bytes empty = s.Seal({}, ch(kScreen)).value();
  ASSERT_EQ(empty.size(), 28u);
  auto out = o.Open(empty, ch(kScreen));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

// Each refused record leaves the opener expecting the same number, so the
// genuine record still opens afterwards.
TEST(Records, RefusesTamperedTruncatedReplayedReorderedAndMovedRecords) {
  auto [s, o] = pair();
  Bytes first = s.Seal(base::asBytes("first frame"), ch(kScreen)).value();
  Bytes second = s.Seal(base::asBytes("second frame"), ch(kScreen)).value();

  auto flip = [](Bytes r, std::size_t at) {
    r[at] ^= 0x01;
    return r;
  };
  struct Case {
    const char* name;
    Bytes rec;
    std::uint8_t channel;
    const char* err;
  } cases[] = {
      {"nonce prefix", flip(first, 0), kScreen, "e2e: malformed record nonce"},
      {"counter", flip(first, 11), kScreen, "e2e: record out of sequence (counter 1, expected 0)"},
      {"ciphertext", flip(first, 12), kScreen, "e2e: message authentication failed"},
      {"last ciphertext byte", flip(first, first.size() - 17), kScreen, "e2e: message authentication failed"},
      {"tag", flip(first, first.size() - 1), kScreen, "e2e: message authentication failed"},
      {"truncated by one", Bytes(first.begin(), first.end() - 1), kScreen, "e2e: message authentication failed"},
      {"tag cut off", Bytes(first.begin(), first.begin() + 27), kScreen, "e2e: short ciphertext"},
      {"extended", [&] { Bytes r = first; r.push_back(0); return r; }(), kScreen,
       "e2e: message authentication failed"},
      {"other channel", first, kCtrl, "e2e: message authentication failed"},
      {"reordered", second, kScreen, "e2e: record out of sequence (counter 1, expected 0)"},
  };
  for (auto& c : cases) {
    auto r = o.Open(c.rec, ch(c.channel));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.err) << c.name;
    EXPECT_EQ(o.expected(), 0u) << c.name;
  }
  ASSERT_TRUE(o.Open(first, ch(kScreen)));
  auto replay = o.Open(first, ch(kScreen));
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().message(), "e2e: record out of sequence (counter 0, expected 1)");
  ASSERT_TRUE(o.Open(second, ch(kScreen)));
  EXPECT_EQ(o.expected(), 2u);
}

TEST(Records, OtherKeyOrOtherDirectionDoesNotOpen) {
  auto [s, o] = pair(1);
  auto other = e2e::NewOpener(key(2)).value();
  Bytes rec = s.Seal(base::asBytes("x"), ch(kFile)).value();
  auto r = other.Open(rec, ch(kFile));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "e2e: message authentication failed");
  EXPECT_TRUE(o.Open(rec, ch(kFile)));
}

// A record sealed from a head and a body is byte for byte the record of
// their join, at every split, including empty parts on either side.
TEST(Records, TwoPartSealEqualsTheJoinedRecord) {
  Bytes body(3000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = std::uint8_t(i * 31 + 1);
  for (std::size_t split : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(2999),
                            std::size_t(3000)}) {
    auto [joined, o] = pair(3);
    auto parts = e2e::NewSealer(key(3)).value();
    Bytes want{kFile}, got{kFile};
    ASSERT_TRUE(joined.sealAppend(body, ch(kFile), want));
    ByteView all(body);
    ASSERT_TRUE(parts.sealAppend(all.first(split), all.subspan(split), ch(want[0]), got)) << split;
    EXPECT_EQ(got, want) << split;
    EXPECT_EQ(parts.counter(), 1u);
    auto back = o.Open(ByteView(got).subspan(1), ch(kFile));
    ASSERT_TRUE(back) << split;
    EXPECT_EQ(*back, body);
  }
  // A part that lies inside the record buffer is refused and uses no number.
  auto [s, o] = pair();
  Bytes msg{kFile, 1, 2, 3};
  msg.reserve(64);
  auto st = s.sealAppend(ByteView(msg).subspan(1, 2), ByteView(body).first(10), ch(kFile), msg);
  ASSERT_FALSE(st);
  EXPECT_EQ(s.counter(), 0u);
  EXPECT_EQ(msg.size(), 4u);
}

TEST(Records, CallerBuffersAndInPlaceOpening) {
  auto [s, o] = pair();
  Bytes pt(4096, 0x5A);

  // Header first, record appended: one message ready for the link.
  Bytes msg{kFile};
  ASSERT_TRUE(s.sealAppend(pt, ch(msg[0]), msg));
  ASSERT_EQ(msg.size(), 1 + pt.size() + e2e::kRecordOverhead);

  auto span = o.openInPlace(std::span<std::uint8_t>(msg).subspan(1), ch(msg[0]));
  ASSERT_TRUE(span);
  EXPECT_EQ(Bytes(span->begin(), span->end()), pt);
  EXPECT_EQ(span->data(), msg.data() + 1 + e2e::kNonceSize);

  Bytes small(10);
  auto st = s.sealInto(pt, ch(kFile), small);
  ASSERT_FALSE(st);
  EXPECT_EQ(s.counter(), 1u);  // nothing used up by the refusal
  Bytes out(pt.size() + e2e::kRecordOverhead);
  ASSERT_TRUE(s.sealInto(pt, ch(kFile), out));
  ASSERT_TRUE(o.Open(out, ch(kFile)));

  // A failed in-place open does not advance the opener either.
  Bytes bad = s.Seal(pt, ch(kFile)).value();
  bad.back() ^= 0xFF;
  Bytes keep = bad;
  EXPECT_FALSE(o.openInPlace(bad, ch(kFile)));
  keep.back() ^= 0xFF;
  EXPECT_TRUE(o.openInPlace(keep, ch(kFile)));
}

// Senders seal under one lock and queue inside it; a single reader opens. The
// counters then follow the queue order whatever the interleaving.
TEST(Records, SealingUnderOneLockKeepsWireOrder) {
  auto [s, o] = pair();
  std::mutex writeMu;
  base::Chan<Bytes> wire(64);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::jthread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::uint8_t c = std::uint8_t(1 + (t + i) % 5);
        Bytes msg{c};  // the additional data lives in the buffer that grows
        std::lock_guard lk(writeMu);
        EXPECT_TRUE(s.sealAppend(Bytes(t * 7 + i % 13, std::uint8_t(t)), ch(msg[0]), msg));
        wire.send(std::move(msg));
      }
    });
  }
  int opened = 0;
  std::string firstError;
  std::jthread reader([&] {
    while (auto msg = wire.recv()) {
      auto r = o.openInPlace(std::span<std::uint8_t>(*msg).subspan(1), ch((*msg)[0]));
      if (r) {
        ++opened;
      } else if (firstError.empty()) {
        firstError = r.error().message();
      }
    }
  });
  for (auto& t : senders) t.join();
  wire.close();
  reader.join();
  EXPECT_EQ(firstError, "");
  EXPECT_EQ(opened, kThreads * kEach);
  EXPECT_EQ(o.expected(), std::uint64_t(kThreads * kEach));
}

}  // namespace
