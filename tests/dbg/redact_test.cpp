/*
 * Checks, row by row, how log text loses paths, file names and network addresses. Redact and
 * maskAddrTokens are tested separately, then redactTeeLine, whose results show both kinds of
 * masking plus a limit on length. The rows share no state, and each compares the whole output, so
 * spacing and punctuation count too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbg/redact.hpp"

namespace {
struct Case {
  std::string in, want;
};
}  // namespace

TEST(Redact, MasksPathsAndFileNames) {
  // An extension stays readable and must have two to eight characters, yet the all-digit end of
  // 3.0.38 does not make a file name. Once something is masked, runs of blanks become single
  // spaces and the ends are trimmed; unchanged text keeps its spacing.
  for (const Case& c : std::vector<Case>{
           {"open C:/Users/x/a.txt failed", "open <path> failed"},
           {"saved notes.md.", "saved <file>.md."},
           {"read report.pdf, then", "read <file>.pdf, then"},
           {"got (photo.JPEG)!", "got <file>.JPEG)!"},
           {"version 3.0.38", "version 3.0.38"},
           {"x.tar.gz1", "<file>.gz1"},
           {"a.b", "a.b"},                        // one-character extension
           {"a.abcdefghi", "a.abcdefghi"},        // nine characters
           {"a.abcdefgh", "<file>.abcdefgh"},     // eight
           {".bashrc is hidden", ".bashrc is hidden"},  // the dot may not come first
           {"a.b-c", "a.b-c"},
           {"nothing to see here", "nothing to see here"},
           {"  keeps   spacing when nothing changes. ", "  keeps   spacing when nothing changes. "},
           {"  tabs\tand  blanks a.txt ", "tabs and blanks <file>.txt"},
           {"back\\slash x", "<path> x"},
           {"nbsp\u00a0a.txt", "nbsp <file>.txt"},
           {"", ""},
       }) {
    EXPECT_EQ(dbg::Redact(c.in), c.want) << c.in;
  }
}

TEST(Redact, MasksNetworkAddresses) {
  // A dotted host name needs a port to be masked, while an IPv4 address does not. Punctuation
  // after an address goes with it, a six-digit port disqualifies the token, and an arrow pair
  // needs an address on both sides.
  for (const Case& c : std::vector<Case>{
           {"dial 10.0.0.5:9150, failed", "dial <addr> failed"},
           {"at localhost:8080", "at <addr>"},
           {"at localhost", "at localhost"},  // neither "." nor ":" in the text
           {"at localhost.", "at <addr>"},
           {"via [fe80::1]:80", "via <addr>"},
           {"via [fe80::1]", "via <addr>"},
           {"relay.example.com:443 said no", "<addr> said no"},
           {"relay.example.com said no", "relay.example.com said no"},
           {"udp 1.2.3.4:5->6.7.8.9:10", "udp <addr>"},
           {"udp 1.2.3.4:5->nowhere", "udp 1.2.3.4:5->nowhere"},
           {"port 10.0.0.5:123456", "port 10.0.0.5:123456"},
           {"from 192.168.1.20.", "from <addr>"},
           {"from 1.2.3", "from 1.2.3"},
           {"at 14:05:09.123", "at 14:05:09.123"},
           // Bare IPv6 addresses are addresses too.
           {"from fe80::1", "from <addr>"},
           {"from 2001:db8::42:1, again", "from <addr> again"},
           {"from fe80::1%eth0", "from <addr>"},
           {"from ::ffff:10.0.0.1", "from <addr>"},
           {"std::string dead:beef ::", "std::string dead:beef ::"},
           {"[]:80 [x]:1 [::1]:123456", "[]:80 [x]:1 [::1]:123456"},
           {"no dots or colons here", "no dots or colons here"},
       }) {
    EXPECT_EQ(dbg::maskAddrTokens(c.in), c.want) << c.in;
  }
  EXPECT_TRUE(dbg::isIPv4("999.1.1.1"));  // a shape test, not a range test
  EXPECT_FALSE(dbg::isIPv4("1.2.3.4.5"));
  // Three dots split into four empty parts, so counting parts alone would not be enough.
  EXPECT_FALSE(dbg::isAddrToken("..."));
}

TEST(Redact, TeeLinesAreMaskedAndCut) {
  EXPECT_EQ(dbg::redactTeeLine("upload /home/u/secret.docx to 10.1.2.3:9150 ok"), "upload <path> to <addr> ok");
  EXPECT_EQ(dbg::redactTeeLine("saved a.txt at 10.0.0.1"), "saved <file>.txt at <addr>");

  std::string ascii(1500, 'a');
  // The note comes on top of the 1000 bytes kept, so the result is longer than the limit.
  EXPECT_EQ(dbg::redactTeeLine(ascii), std::string(1000, 'a') + " \u2026(500 more bytes dropped)");
  // Exactly 1000 bytes still fit and get no note.
  EXPECT_EQ(dbg::redactTeeLine(std::string(1000, 'a')), std::string(1000, 'a'));

  // A cut inside a character moves back to its start.
  std::string utf = std::string(999, 'a') + "\u00e9" + std::string(10, 'b');
  // The text has 999 + 2 + 10 = 1011 bytes; byte 1000 is the first half of the two-byte character,
  // so 999 stay and 12 are dropped.
  EXPECT_EQ(dbg::redactTeeLine(utf), std::string(999, 'a') + " \u2026(12 more bytes dropped)");
}
