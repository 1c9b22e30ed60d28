// The key exchange and its key schedule: known answers from an independent
// model (known_answers.py), agreement between the roles, a wrong password,
// and every kind of bad peer point.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <thread>
#include <future>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "base/bytes.hpp"
#include "base/tasks.hpp"
#include "e2e/aead.hpp"
#include "e2e/curve.hpp"
#include "e2e/primitives.hpp"
#include "e2e/settings.hpp"
#include "e2e/spake2.hpp"

namespace {

using base::Bytes;
using base::ByteView;

Bytes hex(std::string_view s) { return base::hexDecode(s).value(); }
std::string hexOf(ByteView b) { return base::hexEncode(b); }
ByteView salt() { return base::asBytes(e2e::kSalt); }

constexpr std::string_view kX = "1111111111111111111111111111111111111111111111111111111111111111";
constexpr std::string_view kY = "2222222222222222222222222222222222222222222222222222222222222222";

// The key stretch: RFC 7914's PBKDF2-HMAC-SHA256 vectors, and OpenSSL's own
// KDF on keys around the HMAC block (64 bytes, longer ones are hashed
// first), an empty key or salt and outputs around the digest's size.
std::string opensslPbkdf2(ByteView password, ByteView salt, int iterations, std::size_t n) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  Bytes out(n);
  char digest[] = "SHA256";
  uint64_t iter = uint64_t(iterations);
  int noChecks = 1;
  static const std::uint8_t empty = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<std::uint8_t*>(password.empty() ? &empty : password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<std::uint8_t*>(salt.empty() ? &empty : salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &noChecks),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ok ? hexOf(out) : "openssl refused";
}

TEST(KeySchedule, TheStretchIsPBKDF2WithHMACSHA256) {
  struct Vec {
    std::string_view password, salt;
    int iterations;
    std::string_view want;
  } rfc[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& v : rfc) {
    auto got = e2e::pbkdf2(base::asBytes(v.password), base::asBytes(v.salt), v.iterations, 64);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(hexOf(*got), v.want) << v.password;
  }
  // Salts around the first block's end (the salt and the 4-byte block
  // index fill it at 60 bytes) and past it; keys around the HMAC block.
  const std::string longKey(200, 'k'), longSalt(200, 's');
  for (std::size_t keyLen : {0, 1, 63, 64, 65, 200})
    for (std::size_t saltLen : {0, 8, 55, 56, 64, 65, 200})
      for (std::size_t n : {1, 31, 32, 33, 100}) {
        const ByteView key = base::asBytes(std::string_view(longKey).substr(0, keyLen));
        const ByteView s = base::asBytes(std::string_view(longSalt).substr(0, saltLen));
        auto got = e2e::pbkdf2(key, s, 3, n);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(hexOf(*got), opensslPbkdf2(key, s, 3, n)) << "key " << keyLen << ", salt " << saltLen << ", n " << n;
      }
  // The program's own stretch: its salt and iteration count, on a short
  // key, on keys past the HMAC block, and outputs off the digest's size.
  for (std::size_t keyLen : {6, 65, 200})
    for (std::size_t n : {32, 45}) {
      const ByteView key = base::asBytes(std::string_view(longKey).substr(0, keyLen));
      auto got = e2e::pbkdf2(key, salt(), e2e::kPBKDF2Iterations, n);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(hexOf(*got), opensslPbkdf2(key, salt(), e2e::kPBKDF2Iterations, n)) << "key " << keyLen << ", n " << n;
    }
  EXPECT_FALSE(e2e::pbkdf2(base::asBytes(std::string_view("k")), salt(), 0, 32));
  EXPECT_FALSE(e2e::pbkdf2(base::asBytes(std::string_view("k")), salt(), 1, 0));
}

// A stop ends the stretch early, with a Canceled error: asked before it
// starts, while it runs, and through the task an exchange runs on (the
// end of the program asks every task to stop; a loaded machine takes
// seconds for the 200,000 iterations). A stopped stretch is not kept.
TEST(KeySchedule, AStopEndsTheStretchEarly) {
  const ByteView key = base::asBytes(std::string_view("a key"));
  std::stop_source before;
  before.request_stop();
  auto got = e2e::pbkdf2(key, salt(), e2e::kPBKDF2Iterations, 32, before.get_token());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), base::Code::Canceled);

  // Some minutes of a core, unless the stop ends it.
  std::stop_source during;
  auto running = std::async(std::launch::async, [&] {
    return e2e::pbkdf2(key, salt(), 1 << 30, 32, during.get_token());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  during.request_stop();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop was not seen";
  auto ended = running.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code(), base::Code::Canceled);

  // An exchange started on a task that was asked to stop.
  const std::string password = "never stretched before " + std::to_string(::getpid());
  base::Result<e2e::Party> party = base::fail("not run");
  {
    base::TaskThread task("exchange", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      party = e2e::New(e2e::RoleViewer, password, salt());
    });
    task.request_stop();
  }
  ASSERT_FALSE(party) << "the exchange went on past its task's stop";
  EXPECT_EQ(party.error().code(), base::Code::Canceled) << party.error().message();
  // The same key afterwards, on no task, is stretched whole.
  auto w = e2e::passwordScalar(password, salt());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size(), 32u);
}

// The scalars of recent keys are remembered: asked again, in any order and
// past the table's size, each key and salt still gives its own scalar.
TEST(KeySchedule, RememberedScalarsStayApart) {
  const std::string_view otherText = "another salt";
  const ByteView other = base::asBytes(otherText);
  const Bytes first = *e2e::passwordScalar("123456", salt());
  EXPECT_EQ(hexOf(first), "554e1dd626a6f3601214525195050dd2b8e2bb1c680eabe7904cf26b486e29c3");
  const Bytes otherSalt = *e2e::passwordScalar("123456", other);
  EXPECT_NE(otherSalt, first);
  std::vector<Bytes> many;
  for (int i = 0; i < 8; ++i) many.push_back(*e2e::passwordScalar("key " + std::to_string(i), salt()));
  for (int i = 7; i >= 0; --i) EXPECT_EQ(*e2e::passwordScalar("key " + std::to_string(i), salt()), many[i]) << i;
  EXPECT_EQ(*e2e::passwordScalar("123456", other), otherSalt);
  EXPECT_EQ(*e2e::passwordScalar("123456", salt()), first);
}

TEST(KeySchedule, MatchesTheIndependentModel) {
  Bytes w = *e2e::passwordScalar("123456", salt());
  EXPECT_EQ(hexOf(w), "554e1dd626a6f3601214525195050dd2b8e2bb1c680eabe7904cf26b486e29c3");

  auto viewer = e2e::newPartyWithScalars(e2e::RoleViewer, w, hex(kX));
  auto host = e2e::newPartyWithScalars(e2e::RoleHost, w, hex(kY));
  ASSERT_TRUE(viewer && host);
  EXPECT_EQ(hexOf(viewer->Message()),
            "0481796c4c5589a58c2f7b956f98817251a065a0f77c4825842cde6b53dd8fb725dc4d72e2a33c85b2f1207b6b1333d638a52eb61"
            "2d4d8be53cace91fafc31adaa");
  EXPECT_EQ(hexOf(host->Message()),
            "04af618294662c4c586d290ca406c46228d29be8832e9743b10aece2d69510bfb2b23fcc843e4de72727903ae5ff9b77d87a40c7d8b"
            "02292f9d4a259b41d998795");
  auto K = viewer->sharedPoint(host->Message());
  ASSERT_TRUE(K);
  EXPECT_EQ(hexOf(*K),
            "04ccfc261f58193c98ca4ad4a53bbac6f0ee29bc4d48438090446908622ca79af621d4c088f30a3527103b969ed229ee6372b316e85a"
            "4b348ec7c1f043c8ff7095");
  EXPECT_EQ(e2e::transcript(viewer->Message(), host->Message(), *K, w).size(), 293u);

  auto sv = viewer->Derive(host->Message());
  auto sh = host->Derive(viewer->Message());
  ASSERT_TRUE(sv && sh);
  const std::string cA = "31feaf0376da0a95cba7b69e75c7396ae4fa6077708825246c89240fc75b0fad";
  const std::string cB = "4eb10544b80238ee604a6eef70f561a84a98bdc0360cfc829c2ec086f9e78c18";
  EXPECT_EQ(hexOf(sv->Confirmation()), cA);
  EXPECT_EQ(hexOf(sh->Confirmation()), cB);
  EXPECT_TRUE(sv->Verify(hex(cB)));
  EXPECT_TRUE(sh->Verify(hex(cA)));

  const std::string khv = "51fcc4cf80a8305aeb07856f43b11c3da8b2f6abac97b382e805d2809a032780";
  const std::string kvh = "aeb68bf1acf9c27c4e60bf9a081ea3003522c73ff0cc76037533cfa71913cf57";
  auto kv = sv->Keys();
  auto kh = sh->Keys();
  EXPECT_EQ(hexOf(kv.send), kvh);
  EXPECT_EQ(hexOf(kv.receive), khv);
  EXPECT_EQ(hexOf(kh.send), khv);
  EXPECT_EQ(hexOf(kh.receive), kvh);
  EXPECT_EQ(sv->Fingerprint(), "17ce-e8bf");
  EXPECT_EQ(sh->Fingerprint(), "17ce-e8bf");
  EXPECT_EQ(hexOf(sv->UpgradeSecret()), "a039e171854506b47448cb5d61cf01a4e484a56811bfcc6610f7f680bfa3316e");
  EXPECT_EQ(sv->UpgradeSecret(), sh->UpgradeSecret());

  // The first two records the viewer seals on the control channel.
  auto sealer = e2e::NewSealer(kv.send);
  ASSERT_TRUE(sealer);
  const std::uint8_t ctl = 2;
  EXPECT_EQ(hexOf(sealer->Seal(base::asBytes("hello"), {&ctl, 1}).value()),
            "0000000000000000000000008750179ed41510d88127c8794471cb6047e02750e7");
  EXPECT_EQ(hexOf(sealer->Seal(base::asBytes("hello"), {&ctl, 1}).value()),
            "000000000000000000000001e391191ac8c35a25a2ea9bda01328aff01f940a433");
}

TEST(KeySchedule, ReductionOfThePasswordScalar) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "0000000000000000000000000000000000000000000000000000000000000001"},
      // n itself reduces to 0, which is taken as 1.
      {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
       "0000000000000000000000000000000000000000000000000000000000000001"},
      {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632556",
       "0000000000000000000000000000000000000000000000000000000000000005"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "00000000ffffffff00000000000000004319055258e8617b0c46353d039cdaae"},
      {"554e1dd626a6f3601214525195050dd2b8e2bb1c680eabe7904cf26b486e29c3",
       "554e1dd626a6f3601214525195050dd2b8e2bb1c680eabe7904cf26b486e29c3"},
  };
  for (auto& c : cases) EXPECT_EQ(hexOf(e2e::reduceScalar(hex(c.in))), c.out) << c.in;
}

TEST(KeySchedule, TranscriptLayout) {
  Bytes tt = e2e::transcriptWith("ab", "", Bytes{1, 2, 3}, Bytes{}, Bytes{9}, Bytes{7, 7});
  EXPECT_EQ(hexOf(tt),
            "02000000000000006162"
            "0000000000000000"
            "0300000000000000010203"
            "0000000000000000"
            "010000000000000009"
            "02000000000000000707");
}

TEST(Constants, DecodeAndRefuse) {
  EXPECT_TRUE(e2e::parsePoint(e2e::kHexM));
  EXPECT_TRUE(e2e::parsePoint(e2e::kHexN));
  struct Case {
    std::string hex, err;
  } cases[] = {
      {"", "e2e: bad constant point hex"},
      {"zz", "e2e: bad constant point hex"},
      {"02886", "e2e: bad constant point hex"},
      // x = 1 has no y on P-256.
      {"020000000000000000000000000000000000000000000000000000000000000001", "e2e: constant point not on curve"},
      {"05886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f", "e2e: constant point not on curve"},
      {"00", "e2e: constant point not on curve"},
  };
  for (auto& c : cases) {
    auto p = e2e::parsePoint(c.hex);
    ASSERT_FALSE(p) << c.hex;
    EXPECT_EQ(p.error().message(), c.err) << c.hex;
  }
}

TEST(ConstantsDeathTest, BadConstantStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(e2e::mustPoint("nothex"), "e2e: bad constant point hex");
  EXPECT_DEATH(e2e::mustPoint("020000000000000000000000000000000000000000000000000000000000000001"),
               "e2e: constant point not on curve");
}

TEST(Exchange, BothRolesAgreeAndAWrongPasswordFailsOnBothSides) {
  auto viewer = e2e::New(e2e::RoleViewer, "k3y-text", salt());
  auto host = e2e::New(e2e::RoleHost, "k3y-text", salt());
  ASSERT_TRUE(viewer && host);
  EXPECT_EQ(viewer->Message().size(), 65u);
  EXPECT_EQ(viewer->Message()[0], 0x04);
  auto sv = viewer->Derive(host->Message());
  auto sh = host->Derive(viewer->Message());
  ASSERT_TRUE(sv && sh);
  EXPECT_TRUE(sv->Verify(sh->Confirmation()));
  EXPECT_TRUE(sh->Verify(sv->Confirmation()));
  EXPECT_NE(Bytes(sv->Confirmation().begin(), sv->Confirmation().end()),
            Bytes(sh->Confirmation().begin(), sh->Confirmation().end()));
  EXPECT_EQ(sv->Fingerprint(), sh->Fingerprint());
  const std::string fp = sv->Fingerprint();
  ASSERT_EQ(fp.size(), 9u);
  for (std::size_t i = 0; i < fp.size(); ++i) {
    if (i == 4) {
      EXPECT_EQ(fp[i], '-');
    } else {
      EXPECT_TRUE(std::string_view("0123456789abcdef").find(fp[i]) != std::string_view::npos) << fp;
    }
  }
  EXPECT_EQ(sv->UpgradeSecret().size(), 32u);

  // A fresh exchange with the same password gives a fresh message and keys.
  auto again = e2e::New(e2e::RoleViewer, "k3y-text", salt());
  ASSERT_TRUE(again);
  EXPECT_NE(again->Message(), viewer->Message());

  auto wrong = e2e::New(e2e::RoleHost, "k3y-texT", salt());
  ASSERT_TRUE(wrong);
  auto sv2 = viewer->Derive(wrong->Message());
  auto sw = wrong->Derive(viewer->Message());
  ASSERT_TRUE(sv2 && sw);
  const std::string text = "e2e: key confirmation failed (wrong key or tampering)";
  auto e1 = sv2->Verify(sw->Confirmation());
  auto e2 = sw->Verify(sv2->Confirmation());
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  EXPECT_EQ(e1.error().message(), text);
  EXPECT_EQ(e2.error().message(), text);
  EXPECT_NE(sv2->Fingerprint() + hexOf(sv2->UpgradeSecret()), sw->Fingerprint() + hexOf(sw->UpgradeSecret()));

  // Confirmations of the wrong length, or empty, never verify.
  Bytes c(sh->Confirmation().begin(), sh->Confirmation().end());
  c.push_back(0);
  EXPECT_FALSE(sv->Verify(c));
  EXPECT_FALSE(sv->Verify(ByteView(c).first(31)));
  EXPECT_FALSE(sv->Verify({}));
}

// Every malformed or hostile peer message is refused with one clear error.
TEST(Exchange, BadPeerPointsAreRefused) {
  auto viewer = e2e::New(e2e::RoleViewer, "123456", salt());
  auto host = e2e::New(e2e::RoleHost, "123456", salt());
  ASSERT_TRUE(viewer && host);
  const Bytes good = host->Message();

  auto withPrefix = [&](std::uint8_t b) {
    Bytes m = good;
    m[0] = b;
    return m;
  };
  Bytes offCurve = good;
  offCurve[64] ^= 1;
  Bytes compressed(good.begin(), good.begin() + 33);
  compressed[0] = 0x02 | (good[64] & 1);
  Bytes fieldPrime = hex(
      "04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"
      "0000000000000000000000000000000000000000000000000000000000000001");
  Bytes longer = good;
  longer.resize(68, 0xAB);  // with the channel and tag bytes: a 70-byte message
  Bytes huge(1 << 20, 0x04);

  struct Case {
    const char* name;
    Bytes msg;
  } cases[] = {
      {"empty", {}},
      {"infinity encoding", Bytes{0x00}},
      {"64 bytes", Bytes(good.begin() + 1, good.end())},
      {"66 bytes", [&] { Bytes m = good; m.push_back(0); return m; }()},
      {"68 bytes", longer},
      {"compressed", compressed},
      {"compressed prefix on 65 bytes", withPrefix(0x02)},
      {"hybrid prefix", withPrefix(0x06 | (good[64] & 1))},
      {"off the curve", offCurve},
      {"coordinate not below p", fieldPrime},
      {"all zeros", Bytes(65, 0)},
      {"one mebibyte", huge},
  };
  for (auto& c : cases) {
    auto s = viewer->Derive(c.msg);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), "e2e: invalid peer point") << c.name;
  }
  EXPECT_TRUE(viewer->Derive(good));
}

// A peer that knows the password can send w·N so that K would be the point at
// infinity; that must be refused, not encoded or used.
TEST(Exchange, IdentityAsSharedPointIsRefused) {
  for (auto role : {e2e::RoleViewer, e2e::RoleHost}) {
    auto me = e2e::New(role, "123456", salt());
    ASSERT_TRUE(me);
    Bytes wb = me->passwordScalarBytes();
    e2e::BnPtr w(BN_bin2bn(wb.data(), int(wb.size()), nullptr));
    auto ctx = e2e::newBnCtx();
    auto pt = e2e::newPoint();
    const EC_POINT* blind = role == e2e::RoleViewer ? e2e::pointN() : e2e::pointM();
    ASSERT_EQ(EC_POINT_mul(e2e::p256(), pt.get(), nullptr, blind, w.get(), ctx.get()), 1);
    Bytes evil = e2e::encodePoint(pt.get(), ctx.get());
    auto s = me->Derive(evil);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "e2e: invalid peer point");
  }
}

TEST(Exchange, ScalarsOutsideTheGroupAreRefused) {
  Bytes one(32, 0);
  one[31] = 1;
  EXPECT_FALSE(e2e::newPartyWithScalars(e2e::RoleViewer, Bytes(32, 0), one));
  EXPECT_FALSE(e2e::newPartyWithScalars(e2e::RoleViewer, one, hex(std::string(64, 'f'))));
  EXPECT_FALSE(e2e::newPartyWithScalars(e2e::RoleViewer, one, Bytes(31, 1)));
  EXPECT_FALSE(e2e::newPartyWithScalars(e2e::Role(7), one, one));
  EXPECT_TRUE(e2e::newPartyWithScalars(e2e::RoleHost, one, one));
}

}  // namespace
