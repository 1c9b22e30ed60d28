// The pure parts of an update: version order, the manifest's form and
// signature, the update key, the manifest's location and the command line
// a restart repeats.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "selfupdate/manifest.hpp"
#include "selfupdate/restart_args.hpp"
#include "selfupdate/settings.hpp"
#include "selfupdate/version.hpp"
#include "testkit/update/update_server.hpp"

namespace selfupdate {
namespace {

TEST(VersionLess, OrdersDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"3.0.38", "3.0.39", true},
      {"3.0.39", "3.0.38", false},
      {"3.0.38", "3.0.38", false},
      {"3.0.38", "3.0.38.1", true},   // a missing part counts as 0
      {"3.0.38", "3.0.38.0", false},
      {"3.0.38.0", "3.0.38", false},
      {"3.0.9", "3.0.10", true},      // numbers, not texts
      {"3.1", "3.0.99", false},
      {"3.0.38", "4", true},
      {" 3 . 0 . 39 ", "3.0.38", false},  // parts are trimmed
      {"3.0.38", " 3 . 0 . 39 ", true},
      {"3.0.x", "3.0.0", false},      // not a number: 0
      {"3.0.x", "3.0.1", true},
      {"", "0.0.1", true},
      {"", "", false},
      {"3.0.-1", "3.0.0", true},      // signed numbers read as such
      {"3.0.99999999999999999999", "3.0.1", true},  // out of range: 0
      {"3..38", "3.0.38", false},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Manifest, ReadsMembersWithoutRegardToCaseAndIgnoresOthers) {
  auto m = base::decodeJson<Manifest>(
      R"({"Version":"3.0.39","URL":"https://x/y.bin","sha256":"ab","SIG":"c2ln","notes":"whatever","size":12})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "3.0.39");
  EXPECT_EQ(m->URL, "https://x/y.bin");
  EXPECT_EQ(m->SHA256, "ab");
  EXPECT_EQ(m->Sig, "c2ln");
  EXPECT_EQ(SignedMessage(*m), "3.0.39\nhttps://x/y.bin\nab");

  // Written back with the four members in their order.
  EXPECT_EQ(*base::encodeJson(*m), R"({"version":"3.0.39","url":"https://x/y.bin","sha256":"ab","sig":"c2ln"})");
}

TEST(Manifest, SignatureCoversExactlyTheThreeValues) {
  auto key = testkit::update::SigningKey::generate();
  auto pub = decodePublicKey(key.publicHex());
  ASSERT_TRUE(pub);
  Manifest m{"3.0.39", "https://u.example/v.bin", std::string(64, 'a'), ""};
  m.Sig = key.signBase64(SignedMessage(m));
  EXPECT_TRUE(signatureValid(m, *pub));

  auto changed = [&](auto edit) {
    Manifest x = m;
    edit(x);
    return signatureValid(x, *pub);
  };
  EXPECT_FALSE(changed([](Manifest& x) { x.Version = "3.0.40"; }));
  EXPECT_FALSE(changed([](Manifest& x) { x.URL += "?"; }));
  EXPECT_FALSE(changed([](Manifest& x) { x.SHA256[0] = 'b'; }));
  EXPECT_FALSE(changed([](Manifest& x) { x.Sig = "not base64!"; }));
  EXPECT_FALSE(changed([](Manifest& x) { x.Sig = x.Sig.substr(0, x.Sig.size() - 4); }));  // 63 bytes or less
  EXPECT_FALSE(changed([](Manifest& x) { x.Sig = ""; }));
  // A line feed at the end is not part of the signed message.
  Manifest trailing = m;
  trailing.Sig = key.signBase64(SignedMessage(m) + "\n");
  EXPECT_FALSE(signatureValid(trailing, *pub));
  // Another key does not verify it.
  auto other = decodePublicKey(testkit::update::SigningKey::generate().publicHex());
  EXPECT_FALSE(signatureValid(m, *other));
}

TEST(Manifest, PublicKeyMustBe32BytesOfHex) {
  std::string good(64, 'a');
  EXPECT_TRUE(decodePublicKey(good));
  EXPECT_TRUE(decodePublicKey(std::string(64, 'F')));
  EXPECT_FALSE(decodePublicKey(""));
  EXPECT_FALSE(decodePublicKey(std::string(62, 'a')));
  EXPECT_FALSE(decodePublicKey(std::string(66, 'a')));
  EXPECT_FALSE(decodePublicKey(std::string(63, 'a') + "g"));
}

TEST(Manifest, DigestIsLowerCaseHex) {
  EXPECT_EQ(sha256Hex(base::asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Settings, LinuxBuildAsksForItsOwnPlatformsManifest) {
  std::string p = platformName();
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(p, "linux-amd64");
#endif
  EXPECT_EQ(p.rfind("linux-", 0), 0u);
  Settings s = buildSettings();
  EXPECT_EQ(s.platform, p);
  EXPECT_EQ(s.server.rfind("https://", 0), 0u);
  EXPECT_EQ(s.manifestURL(), s.server + "/apps/version-viewer-" + p + ".json");
  EXPECT_EQ(s.manifestURL().find("windows"), std::string::npos);
}

TEST(RestartArguments, DropTheEndToEndKeyAndKeepTheRest) {
  using V = std::vector<std::string>;
  struct Case {
    V in, out;
  };
  const Case cases[] = {
      {{}, {}},
      {{"-host", "127.0.0.1", "-connect"}, {"-host", "127.0.0.1", "-connect"}},
      {{"-host", "127.0.0.1", "-e2e", "SECRET", "-connect"}, {"-host", "127.0.0.1", "-connect"}},
      {{"--e2e", "SECRET", "-view"}, {"-view"}},
      {{"-e2e=SECRET", "--host=127.0.0.1"}, {"--host=127.0.0.1"}},
      {{"--e2e=SECRET"}, {}},
      {{"-e2e="}, {}},
      {{"-e2e"}, {}},  // a key with no value: nothing to keep
      {{"-e2e", "A", "-e2e", "B", "-port", "9150"}, {"-port", "9150"}},
      // A value that looks like an option belongs to its option.
      {{"-host", "-e2e", "-view"}, {"-host", "-e2e", "-view"}},
      {{"-e2e", "-view", "-connect"}, {"-connect"}},
      // Switches take no value after a blank.
      {{"-view", "-e2e", "K", "-vyr=true"}, {"-view", "-vyr=true"}},
      // Parsing ends at the first argument that is no option, and at "--".
      {{"-connect", "extra", "-e2e", "K"}, {"-connect", "extra", "-e2e", "K"}},
      {{"-e2e", "K", "--", "-e2e", "L"}, {"--", "-e2e", "L"}},
      {{"-", "-e2e", "K"}, {"-", "-e2e", "K"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.in) shown += "[" + a + "]";
    EXPECT_EQ(withoutE2EKey(c.in), c.out) << shown;
  }
}

}  // namespace
}  // namespace selfupdate
