// Remote IDs and signed tokens.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "relay/client.hpp"
#include "relay/id.hpp"
#include "relay/token.hpp"
#include "testkit/relay/token_check.hpp"

namespace {

// NormalizeID strips whitespace of several kinds at the ends but only plain spaces inside. So
// "123\t456 7890" loses its space and keeps its tab, which leaves eleven characters and no ID.
TEST(RelayID, NormalizeAndCheck) {
  struct Case {
    const char* text;
    const char* normal;
    // What IsID says of the raw text, not of the normalized one: a spaced "  123 456 7890  "
    // already counts as an ID.
    bool id;
  } cases[] = {
      {"1234567890", "1234567890", true},
      {"  123 456 7890  ", "1234567890", true},
      {"\t123 456 7890\n", "1234567890", true},
      {"1 2 3 4 5 6 7 8 9 0", "1234567890", true},
      {"12345678901", "12345678901", false},   // eleven digits
      {"123456789", "123456789", false},       // nine
      {"123\t456 7890", "123\t4567890", false},  // a tab inside is no blank
      {"123-456-7890", "123-456-7890", false},
      {"12345678９0", "12345678９0", false},   // a non-ASCII digit
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay::NormalizeID(c.text), c.normal) << c.text;
    EXPECT_EQ(relay::IsID(c.text), c.id) << c.text;
  }
}

// Whole tokens for one fixed key, ID and time. The first part is the expiry, 1700000000 + 7200 =
// 1700007200, the second the role in clear text. Only the role differs between the two calls, and
// the digest changes with it, so a role can't be swapped without the key.
TEST(RelayToken, KnownVectors) {
  const char* key = "0123456789abcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(relay::makeToken(key, "1234567890", "view", 1700000000),
            "1700007200.view.e8354e12056265e79dfb351197b29a3fabf1aee29af3e35a50f97ec34410e838");
  EXPECT_EQ(relay::makeToken(key, "1234567890", "control", 1700000000),
            "1700007200.control.bfd9b7eef8a37b36600d5a55a6f1575be0a9fa43a2e6329ee63d618e47a198cb");
}

TEST(RelayToken, MadeFromTheClientsClockAndKey) {
  // The settings take only a pointer to the clock, so it is declared before the client and
  // outlives it.
  base::FakeClock clock(base::WallTime(std::chrono::seconds(1700000000)));
  relay::Settings s;
  s.tokenKey = "0123456789abcdefghijklmnopqrstuvwxyz";
  s.clock = &clock;
  relay::Client c(s);
  std::string tok = c.Token("1234567890", relay::RoleView);
  // The expiry's ten digits, a dot, "view" and a dot make 16 characters; the rest is the digest,
  // 64 lowercase hex digits.
  EXPECT_EQ(tok.substr(0, 16), "1700007200.view.");
  std::string mac = tok.substr(16);
  EXPECT_EQ(mac.size(), 64u);
  EXPECT_EQ(mac.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A token is made anew for every request, from the time of that request.
  clock.advance(std::chrono::seconds(5));
  // 1700000005 + 7200 = 1700007205; "control" is three letters longer than "view", hence 19
  // characters.
  EXPECT_EQ(c.Token("1234567890", relay::RoleControl).substr(0, 19), "1700007205.control.");

  // The service's check (the double's own code) accepts it until it expires,
  // and only for that target and key.
  auto v = testkit::checkRelayToken(s.tokenKey, "1234567890", tok, 1700000000);
  EXPECT_TRUE(v.valid) << v.reason;
  EXPECT_EQ(v.role, "view");
  // The expiry itself is already too late: the token is refused at 1700007200, not one second
  // after.
  EXPECT_FALSE(testkit::checkRelayToken(s.tokenKey, "1234567890", tok, 1700007200).valid);
  EXPECT_FALSE(testkit::checkRelayToken(s.tokenKey, "1234567891", tok, 1700000000).valid);
  EXPECT_FALSE(testkit::checkRelayToken("another key", "1234567890", tok, 1700000000).valid);
}

TEST(RelayToken, TheBuiltInKeyIsTheDefaultSetting) {
  relay::Settings s;
  EXPECT_EQ(s.tokenKey, relay::DefaultTokenKey);
  EXPECT_EQ(s.tokenKey.size(), 36u);
  // Printable ASCII without the space, so that the key reads the same wherever it is written down.
  for (char ch : s.tokenKey) EXPECT_TRUE(ch > 0x20 && ch < 0x7f);
}

}  // namespace
