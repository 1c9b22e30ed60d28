#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/scope.hpp"
#include "base/strings.hpp"

TEST(Bytes, HexAndBase64RoundTripAndRejectGarbage) {
  struct Case {
    std::string raw, b64, b64url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::base64Encode(base::asBytes(c.raw)), c.b64);
    EXPECT_EQ(base::base64UrlEncode(base::asBytes(c.raw)), c.b64url);
    EXPECT_EQ(base::base64Decode(c.b64), base::toBytes(c.raw));
    EXPECT_EQ(base::base64UrlDecode(c.b64url), base::toBytes(c.raw));
    auto hex = base::hexEncode(base::asBytes(c.raw));
    EXPECT_EQ(base::hexDecode(hex), base::toBytes(c.raw));
  }
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zh=="}) EXPECT_FALSE(base::base64Decode(bad)) << bad;
  for (const char* bad : {"abc", "zz", "0g"}) EXPECT_FALSE(base::hexDecode(bad)) << bad;
}

// The group-at-a-time codec against the six-bits-at-a-time rule it
// replaces: every length up to a few groups past a boundary, both alphabets,
// a bad character in every position, and the non-canonical tails.
TEST(Bytes, Base64MatchesTheBitRuleAtEveryLengthAndRejectsEveryBadPosition) {
  const std::string stdAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto reference = [&](const base::Bytes& b, bool pad) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto c : b) {
      acc = (acc << 8) | c;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += stdAlpha[(acc >> bits) & 63];
      }
    }
    if (bits > 0) out += stdAlpha[(acc << (6 - bits)) & 63];
    while (pad && out.size() % 4 != 0) out += '=';
    return out;
  };
  for (std::size_t n = 0; n < 70; ++n) {
    base::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 97 + n * 13 + 255);
    const std::string want = reference(b, true);
    ASSERT_EQ(base::base64Encode(b), want) << n;
    ASSERT_EQ(base::base64Decode(want), b) << n;
    std::string url = reference(b, false);
    for (auto& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    ASSERT_EQ(base::base64UrlEncode(b), url) << n;
    ASSERT_EQ(base::base64UrlDecode(url), b) << n;
    const std::size_t data = want.find('=') == std::string::npos ? want.size() : want.find('=');
    for (std::size_t at = 0; at < data; ++at) {
      for (char bad : {'!', '=', '-', '\0', '\xff'}) {
        // A '=' in the last two places can make another valid padded text.
        if (bad == '=' && at + 2 >= want.size()) continue;
        std::string t = want;
        t[at] = bad;
        EXPECT_FALSE(base::base64Decode(t)) << n << " at " << at << " char " << int(bad);
      }
    }
  }
  // Set bits below the last whole byte are refused in either tail length.
  for (const char* bad : {"QR==", "QUJ=", "QUJDRB==", "QUJDREV="}) EXPECT_FALSE(base::base64Decode(bad)) << bad;
  for (const char* bad : {"QR", "QUJ", "Q"}) EXPECT_FALSE(base::base64UrlDecode(bad)) << bad;
}

// Every byte value in every place of a long text, for both alphabets:
// exactly the alphabet's characters decode, each to its six bits, wherever
// it falls in the sixteen-character steps of the fast path or in the tail.
TEST(Bytes, Base64DecodesExactlyTheAlphabetAtEveryPlace) {
  for (const bool url : {false, true}) {
    const std::string alpha = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") +
                              (url ? "-_" : "+/");
    auto bitRule = [&](const std::string& t) {
      base::Bytes out;
      std::uint32_t acc = 0;
      int bits = 0;
      for (char c : t) {
        acc = (acc << 6) | std::uint32_t(alpha.find(c));
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          out.push_back(std::uint8_t(acc >> bits));
        }
      }
      return out;
    };
    // 72 characters: four fast steps, then whole groups the table loop does.
    std::string base(72, 'A');
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = alpha[(i * 29 + 7) % 64];
    for (std::size_t at : {0, 1, 5, 10, 15, 16, 30, 47, 48, 63, 71}) {
      for (int v = 0; v < 256; ++v) {
        std::string t = base;
        t[at] = char(v);
        const bool inAlpha = alpha.find(char(v)) != std::string::npos;
        const auto got = url ? base::base64UrlDecode(t) : base::base64Decode(t);
        if (!inAlpha) {
          EXPECT_FALSE(got) << url << " at " << at << " byte " << v;
          continue;
        }
        ASSERT_TRUE(got) << url << " at " << at << " byte " << v;
        EXPECT_EQ(*got, bitRule(t)) << url << " at " << at << " byte " << v;
      }
    }
  }
}

TEST(Bytes, EndianHelpers) {
  std::uint8_t b[8];
  base::putU64LE(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(base::getU64LE(b), 0x0102030405060708ull);
  base::putU32BE(b, 0xdeadbeef);
  EXPECT_EQ(base::getU32BE(b), 0xdeadbeefu);
  EXPECT_EQ(b[0], 0xde);
}

TEST(Bytes, RandomIsFilledAndBounded) {
  auto a = base::randomBytes(32), b = base::randomBytes(32);
  EXPECT_NE(a, b);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(base::randomBelow(30), 30u);
}

TEST(Strings, Helpers) {
  EXPECT_EQ(base::trimSpace("  a b \t\n"), "a b");
  EXPECT_TRUE(base::equalFold("KIND", "kind"));
  EXPECT_FALSE(base::equalFold("kind", "kinds"));
  EXPECT_EQ(base::split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(base::stripControl("ok\x1b[2Jx\r\n"), "ok[2Jx");
  EXPECT_TRUE(base::validUtf8("Поврзи се…"));
  EXPECT_FALSE(base::validUtf8("\xc3"));
  EXPECT_FALSE(base::validUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(base::validUtf8("\xc0\xaf"));      // overlong
}

// Control characters of every range leave a peer's text; the characters
// around them, and letters whose UTF-8 shares their bytes, stay. The form
// for display also takes the marks that reorder a line and every line
// break; the form that keeps a text as written (a clipboard's) keeps both.
TEST(Strings, StripControlDropsC0DelAndC1) {
  struct Case {
    std::string in;
    std::string shown;    // stripControl
    std::string written;  // withoutControls
  } cases[] = {
      {"a\x1b[2Jb\x07", "a[2Jb", "a[2Jb"},
      {"line\r\n\tnext", "linenext", "line\r\n\tnext"},
      {"del\x7f.", "del.", "del."},
      {"csi \xc2\x9b" "2J", "csi 2J", "csi 2J"},  // U+009B
      {"nel\xc2\x85line", "nelline", "nelline"},    // U+0085
      {"\xc2\x80" "first and last\xc2\x9f", "first and last", "first and last"},  // U+0080, U+009F
      {"~\x7f\xc2\xa0nbsp", "~\xc2\xa0nbsp", "~\xc2\xa0nbsp"},  // U+007E and U+00A0 stay
      {"caf\xc3\xa9 \xe2\x82\xac \xe0\xa2\x85", "caf\xc3\xa9 \xe2\x82\xac \xe0\xa2\x85",
       "caf\xc3\xa9 \xe2\x82\xac \xe0\xa2\x85"},
      {"cut \xc2", "cut \xef\xbf\xbd", "cut \xef\xbf\xbd"},  // a lone lead byte at the end is broken UTF-8
      {std::string("form\x0c" "feed\x0bvtab\x00nul", 18), "formfeedvtabnul", "formfeedvtabnul"},
      // The marks that reorder a line, and the separators.
      {"Eve\u202Efdp.exe\u2066x\u2069\u200F", "Evefdp.exex", "Eve\u202Efdp.exe\u2066x\u2069\u200F"},
      {"\u202B\u05E9\u05DC\u05D5\u05DD\u202C \u200Fx\u061C\u202A1\u202C",
       "\u05E9\u05DC\u05D5\u05DD x1", "\u202B\u05E9\u05DC\u05D5\u05DD\u202C \u200Fx\u061C\u202A1\u202C"},
      {"one\u2028two\u2029three", "onetwothree", "one\u2028two\u2029three"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::stripControl(c.in), c.shown) << ::testing::PrintToString(c.in);
    EXPECT_EQ(base::withoutControls(c.in), c.written) << ::testing::PrintToString(c.in);
  }
}

TEST(Error, WrapKeepsCodeAndScopeGuardRuns) {
  auto e = base::Error(base::Code::Timeout, "i/o timeout").wrap("dial");
  EXPECT_EQ(e.message(), "dial: i/o timeout");
  EXPECT_TRUE(e.timeout());
  auto r = base::errnoError("open", ENOENT);
  EXPECT_EQ(r.message(), "open: no such file or directory");
  EXPECT_TRUE(r.is(base::Code::NotFound));
  int n = 0;
  {
    auto g = base::defer([&] { ++n; });
    auto g2 = base::defer([&] { n += 10; });
    g2.dismiss();
  }
  EXPECT_EQ(n, 1);
}
