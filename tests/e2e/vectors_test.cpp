// The published SPAKE2 P-256 vectors run through our point arithmetic,
// transcript and hash; the RFC's own confirmation step checks the HKDF and
// HMAC helpers on the same data.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/strings.hpp"
#include "e2e/curve.hpp"
#include "e2e/primitives.hpp"
#include "e2e/spake2.hpp"

namespace {

using Vector = std::map<std::string, std::string>;

// Reads "[vector N]" sections of "key = value" lines; quoted values lose
// their quotes.
std::pair<Vector, std::vector<Vector>> loadVectors() {
  // If the file can't be opened, the first getline fails and the result is an empty header with no
  // vectors, which the callers' size check catches.
  std::ifstream in(E2E_VECTOR_FILE);
  Vector header;
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view t = base::trimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      // The bracketed text is not read, so a vector is known only by its place in the file. Lines
      // before the first section go to the header, later ones to the newest map.
      out.emplace_back();
      continue;
    }
    // Split at the first '=', so a value may hold further ones.
    auto eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(base::trimSpace(t.substr(0, eq)));
    std::string val(base::trimSpace(t.substr(eq + 1)));
    // The size check keeps a lone quote from counting as both ends; "" gives an empty value under
    // a key that is still present.
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
    (out.empty() ? header : out.back())[key] = val;
  }
  return {header, out};
}

base::Bytes hex(const std::string& s) {
  auto b = base::hexDecode(s);
  // EXPECT, since ASSERT can't be used in a function that returns a value: bad hex fails the test,
  // which goes on with empty bytes.
  EXPECT_TRUE(b.has_value()) << s;
  return b.value_or(base::Bytes{});
}

std::string hexOf(base::ByteView b) { return base::hexEncode(b); }

TEST(Spake2Vectors, FileHasFourVectorsAndTheConstants) {
  auto [header, vectors] = loadVectors();
  ASSERT_EQ(vectors.size(), 4u);
  EXPECT_EQ(header["M"], e2e::kHexM);
  EXPECT_EQ(header["N"], e2e::kHexN);
  auto ctx = e2e::newBnCtx();
  EXPECT_EQ(hexOf(e2e::encodePoint(e2e::pointM(), ctx.get())), header["M uncompressed"]);
}

TEST(Spake2Vectors, AllFourPassThroughPointsTranscriptAndHash) {
  auto [header, vectors] = loadVectors();
  ASSERT_EQ(vectors.size(), 4u);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    auto& v = vectors[i];
    SCOPED_TRACE("vector " + std::to_string(i + 1));
    // Fixed scalars in place of random ones make both messages repeatable, so they can be compared
    // with the file.
    auto a = e2e::newPartyWithScalars(e2e::RoleViewer, hex(v["w"]), hex(v["x"]));
    auto b = e2e::newPartyWithScalars(e2e::RoleHost, hex(v["w"]), hex(v["y"]));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(hexOf(a->Message()), v["pA"]);
    EXPECT_EQ(hexOf(b->Message()), v["pB"]);

    auto kA = a->sharedPoint(b->Message());
    auto kB = b->sharedPoint(a->Message());
    ASSERT_TRUE(kA && kB);
    EXPECT_EQ(hexOf(*kA), v["K"]);
    EXPECT_EQ(hexOf(*kB), v["K"]);

    base::Bytes w = a->passwordScalarBytes();
    EXPECT_EQ(hexOf(w), v["w"]);
    base::Bytes tt = e2e::transcriptWith(v["A"], v["B"], a->Message(), b->Message(), *kA, w);
    // count() rather than v["TT"], which would insert an empty entry. Without a TT the hash below
    // still checks the transcript.
    if (v.count("TT")) {
      EXPECT_EQ(hexOf(tt), v["TT"]);
    }
    e2e::Digest h = e2e::sha256(tt);
    EXPECT_EQ(hexOf(h), v["Hash(TT)"]);
    // The 32-byte digest splits in half: bytes 0-15 are Ke, bytes 16-31 the Ka that keys the HKDF.
    EXPECT_EQ(hexOf(base::ByteView(h).first(16)), v["Ke"]);

    // RFC 9382's confirmation: KcA || KcB = HKDF(Ka, "ConfirmationKeys").
    base::Bytes kc = e2e::hkdf(base::ByteView(h).last(16), "ConfirmationKeys", 32);
    if (v.count("KcA")) {
      EXPECT_EQ(hexOf(base::ByteView(kc).first(16)), v["KcA"]);
      EXPECT_EQ(hexOf(base::ByteView(kc).last(16)), v["KcB"]);
    }
    // Both MACs cover the same transcript and differ only in their key half, so they check kc even
    // where the file lists no KcA.
    EXPECT_EQ(hexOf(e2e::mac(base::ByteView(kc).first(16), tt)), v["MAC_A"]);
    EXPECT_EQ(hexOf(e2e::mac(base::ByteView(kc).last(16), tt)), v["MAC_B"]);
  }
}

}  // namespace
