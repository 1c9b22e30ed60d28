// What a datagram on a punch socket is, the reflector's reply, and one
// socket's side of the birthday punch fed datagram by datagram.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "punch/birthday.hpp"
#include "punch/datagrams.hpp"

using net::Addr;
using net::IP;
using punch::DatagramKind;

namespace {

base::Bytes bytes(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

TEST(PunchDatagrams, ClassifiedByExactBytes) {
  struct Case {
    base::Bytes d;
    DatagramKind kind;
    std::uint64_t rank;
  };
  const std::vector<Case> cases = {
      {bytes("QEVPUNCH SYN"), DatagramKind::probe, 0},
      {bytes("QEVPUNCH ACK"), DatagramKind::answer, 0},
      {punch::rankMessage(punch::kWinPrefix, 0x0102030405060708ull), DatagramKind::win, 0x0102030405060708ull},
      {punch::rankMessage(punch::kWinAckPrefix, 42), DatagramKind::winAck, 42},
      // Near misses are nothing: a line feed, a short or long rank, case.
      {bytes("QEVPUNCH SYN\n"), DatagramKind::other, 0},
      {bytes("QEVPUNCH syn"), DatagramKind::other, 0},
      {bytes("QEVPUNCH WIN 1234567"), DatagramKind::other, 0},
      {bytes("QEVPUNCH WINACK 123456789"), DatagramKind::other, 0},
      {bytes("QEVPUNCH?"), DatagramKind::other, 0},
      {{}, DatagramKind::other, 0},
  };
  for (const auto& c : cases) {
    const auto got = punch::classify(c.d);
    EXPECT_EQ(got.kind, c.kind) << base::asString(c.d);
    EXPECT_EQ(got.rank, c.rank) << base::asString(c.d);
  }
  EXPECT_EQ(punch::rankMessage(punch::kWinPrefix, 1).size(), punch::kWinSize);
  EXPECT_EQ(punch::rankMessage(punch::kWinAckPrefix, 1).size(), punch::kWinAckSize);
}

TEST(PunchDatagrams, ReflectorReply) {
  struct Case {
    std::string d;
    bool reply;                // read as a reply at all
    std::optional<Addr> addr;  // the endpoint, when it parses
  };
  const std::vector<Case> cases = {
      {"QEVPUNCH 203.0.113.5:40123", true, Addr(IP::v4(203, 0, 113, 5), 40123)},
      {"QEVPUNCH  203.0.113.5:40123 \r\n", true, Addr(IP::v4(203, 0, 113, 5), 40123)},
      {"QEVPUNCH [2001:db8::1]:9150", true, Addr(*IP::parse("2001:db8::1"), 9150)},
      {"QEVPUNCH 203.0.113.5", true, std::nullopt},
      {"QEVPUNCH not-an-address:1", true, std::nullopt},
      {"QEVPUNCH 203.0.113.5:70000", true, std::nullopt},
      {"QEVPUNCH ", true, std::nullopt},
      {"QEVPUNCH?", false, std::nullopt},
      {"qevpunch 203.0.113.5:1", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = punch::parseReflexiveReply(base::asBytes(c.d));
    ASSERT_EQ(r.has_value(), c.reply) << c.d;
    if (!r) continue;
    if (c.addr) {
      ASSERT_TRUE(*r) << c.d << ": " << r->error().message();
      EXPECT_EQ(**r, *c.addr) << c.d;
    } else {
      ASSERT_FALSE(*r) << c.d;
      EXPECT_EQ(r->error().message().rfind("bad reflexive reply \"" + c.d.substr(0, 9), 0), 0u)
          << r->error().message();
    }
  }
}

// One socket's side, as the birthday punch's reader drives it.
TEST(PunchDatagrams, BirthdaySocketAnswersProposesAndAdopts) {
  const Addr peer(IP::v4(198, 51, 100, 20), 40001);
  const auto answer = bytes(punch::kAnswer);

  // A probe is answered; once the same source has probed and answered, its
  // pair is proposed once, with four more answers.
  punch::bdayDecision mine(100);
  punch::bdaySocket side(mine, 3);
  EXPECT_EQ(side.onDatagram(peer, bytes("QEVPUNCH SYN")), std::vector<base::Bytes>{answer});
  EXPECT_FALSE(mine.announcing());
  EXPECT_EQ(side.onDatagram(peer, bytes("QEVPUNCH ACK")), std::vector<base::Bytes>(4, answer));
  ASSERT_TRUE(mine.announcing());
  EXPECT_EQ(mine.announcing()->socket, 3u);
  EXPECT_EQ(mine.announcing()->peer, peer);
  EXPECT_EQ(side.onDatagram(peer, bytes("QEVPUNCH SYN")), std::vector<base::Bytes>{answer});  // no second proposal
  // The peer acknowledges this end's rank: settled by this end.
  EXPECT_TRUE(side.onDatagram(peer, punch::rankMessage(punch::kWinAckPrefix, 100)).empty());
  EXPECT_EQ(mine.result().reason, "self");

  // A higher-ranked announcement from the peer is adopted and acknowledged
  // with its own rank; a lower one is not, and nothing else is answered.
  punch::bdayDecision low(10);
  punch::bdaySocket lowSide(low, 0);
  (void)lowSide.onDatagram(peer, bytes("QEVPUNCH SYN"));
  (void)lowSide.onDatagram(peer, bytes("QEVPUNCH ACK"));
  EXPECT_TRUE(lowSide.onDatagram(peer, punch::rankMessage(punch::kWinPrefix, 5)).empty());
  EXPECT_TRUE(lowSide.onDatagram(peer, bytes("junk")).empty());
  EXPECT_EQ(lowSide.onDatagram(peer, punch::rankMessage(punch::kWinPrefix, 11)),
            std::vector<base::Bytes>(4, punch::rankMessage(punch::kWinAckPrefix, 11)));
  EXPECT_EQ(low.result().reason, "peer-outranked-ours");
}

// The proposal wakes the announcer, whose "WIN" must not overtake the
// answers the peer still needs to complete its own pair: every answer of
// the datagram that completes a pair is sent before the pair is proposed,
// whether a probe or an answer completed it.
TEST(PunchDatagrams, BirthdaySocketSendsItsAnswersBeforeItProposes) {
  const Addr peer(IP::v4(198, 51, 100, 20), 40001);
  for (const char* last : {"QEVPUNCH SYN", "QEVPUNCH ACK"}) {
    SCOPED_TRACE(last);
    const char* first = std::string_view(last) == "QEVPUNCH SYN" ? "QEVPUNCH ACK" : "QEVPUNCH SYN";
    punch::bdayDecision d(7);
    punch::bdaySocket side(d, 0);
    std::vector<bool> racedAtSend;
    auto send = [&](base::ByteView b) {
      EXPECT_EQ(base::asString(b), punch::kAnswer);
      racedAtSend.push_back(d.raced());
    };
    side.onDatagram(peer, bytes(first), send);
    racedAtSend.clear();
    side.onDatagram(peer, bytes(last), send);
    EXPECT_EQ(racedAtSend, std::vector<bool>(std::string_view(last) == "QEVPUNCH SYN" ? 5 : 4, false));
    ASSERT_TRUE(d.announcing());
    EXPECT_EQ(d.announcing()->peer, peer);
  }
}

TEST(PunchDatagrams, BirthdaySocketTracksABoundedNumberOfSources) {
  punch::bdayDecision d(1);
  punch::bdaySocket side(d, 0);
  for (std::size_t i = 0; i < punch::kBdayMaxSources + 10; i++)
    (void)side.onDatagram(Addr(IP::v4(198, 51, 100, 20), std::uint16_t(1000 + i)), bytes("QEVPUNCH ACK"));
  EXPECT_EQ(side.sources(), punch::kBdayMaxSources);
  // A source past the bound is not answered.
  EXPECT_TRUE(side.onDatagram(Addr(IP::v4(198, 51, 100, 21), 1), bytes("QEVPUNCH SYN")).empty());
}

}  // namespace
