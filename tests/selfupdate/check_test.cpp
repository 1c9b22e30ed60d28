// One update check against the update-server double on loopback: what is
// accepted, what is refused with which error, and the download's limits
// (stall, size) driven on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/json.hpp"
#include "base/signal.hpp"

#include "base/clock.hpp"
#include "net/tls.hpp"
#include "selfupdate/check.hpp"
#include "selfupdate/download.hpp"
#include "selfupdate/settings.hpp"
#include "testkit/testpki.hpp"
#include "testkit/update/update_server.hpp"
#include "tests/selfupdate/support.hpp"

namespace selfupdate {
namespace {

using testkit::update::Answer;
using testkit::update::ManifestFields;
using testkit::update::SigningKey;
using testkit::update::UpdateServer;

const std::string kPlatform = platformName();

// A download running on a thread of its own while the test moves the clock.
class BackgroundDownload {
 public:
  // The thread starts inside the initializer list and uses result_ and done_ through this, so both
  // must already be constructed. They are, because t_ is declared last; moving t_ above them would
  // let the download write to members that don't exist yet.
  BackgroundDownload(std::string url, DownloadOptions opts, base::Duration stall = kStallTime)
      : t_([this, url = std::move(url), opts = std::move(opts), stall] {
          result_ = downloadProgressing(url, kMaxProgramBytes, stall, opts);
          // Fired only after result_ is set, so whoever sees the signal finds the result there.
          done_.fire();
        }) {}
  // Blocks until the download has returned, since its thread still writes to this object. A test
  // therefore has to bring the download to an end, by moving the clock far enough, before the
  // object leaves scope.
  ~BackgroundDownload() { t_.join(); }
  // The wait is in real time, not on the fake clock: a short wait that fails shows the download is
  // still running, a long one is just a generous upper bound.
  bool finishedWithin(std::chrono::milliseconds d) const { return done_.waitFor(d); }
  // Dereferences the optional unchecked, so call it only after finishedWithin has returned true.
  const base::Result<base::Bytes>& result() const { return *result_; }

 private:
  std::optional<base::Result<base::Bytes>> result_;
  base::Signal done_;
  std::thread t_;
};

class CheckTest : public ::testing::Test {
 protected:
  SigningKey key = SigningKey::generate();
  // Derived from key, so it has to stay declared after it.
  PublicKey pub = *decodePublicKey(key.publicHex());
  UpdateServer server;
  HttpClient client{};

  std::string manifestURL() const { return server.url(UpdateServer::manifestPath(kPlatform)); }
  // Serves the fields exactly as given, with no signing, which lets a test publish a manifest
  // whose signature doesn't fit. Serving again on the same path replaces the earlier manifest;
  // extra is additional JSON text for the object.
  void serveManifest(const ManifestFields& m, std::string_view extra = "") {
    Answer a;
    a.body = testkit::update::manifestJson(m, extra);
    server.serve(UpdateServer::manifestPath(kPlatform), a);
  }
  // Signs the fields as passed in, while sig is still empty. Tests that need a broken signature
  // change a field of the returned manifest afterwards.
  ManifestFields signedFor(std::string version, std::string url, std::string sha) {
    ManifestFields m{std::move(version), std::move(url), std::move(sha), ""};
    m.sig = key.signBase64(testkit::update::signedMessage(m));
    return m;
  }
  // The running version is fixed at 3.0.38, so 3.0.39 in these tests is an update and 3.0.38 or
  // lower is not.
  base::Result<std::optional<Update>> check() { return Check(client, manifestURL(), pub, "3.0.38"); }
};

TEST_F(CheckTest, NewerSignedBuildIsDownloadedAndVerified) {
  std::string binary = testkit::update::patternBytes(0, 300 * 1024 + 17);
  auto m = server.publish(kPlatform, "3.0.39", binary, key);
  auto r = check();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->manifest.Version, "3.0.39");
  EXPECT_EQ((*r)->manifest.URL, m.url);
  EXPECT_EQ((*r)->program, selfupdate_test::bytesOf(binary));
  // The exact list also fixes the order and the count: the manifest first, then one download, with
  // no repeated request.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{UpdateServer::manifestPath(kPlatform), "/dl/viewer-3.0.39.bin"}));
}

TEST_F(CheckTest, AsksForThisPlatformsManifestOnly) {
  // Only a manifest for another platform is published, so a check that fell back to it would
  // succeed or make a second request instead of ending with the 404.
  server.publish("windows", "3.0.39", "a windows build", key);
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "manifest status 404");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "/apps/version-viewer-" + kPlatform + ".json");
}

TEST_F(CheckTest, SameOrOlderVersionIsNoUpdateAndDownloadsNothing) {
  for (const char* v : {"3.0.38", "3.0.37", "3.0.38.0", "2.9.99"}) {
    server.publish(kPlatform, v, "program", key);
    auto r = check();
    ASSERT_TRUE(r) << v << ": " << r.error().message();
    EXPECT_FALSE(r->has_value()) << v;
  }
  // The server's request list covers all four rounds. rfind with position 0 matches only at the
  // start, so npos means the target is not a download path.
  for (const auto& t : server.requests()) EXPECT_EQ(t.rfind("/dl/", 0), std::string::npos) << t;
}

TEST_F(CheckTest, UpperCaseDigestIsAccepted) {
  std::string binary = "the new program";
  // Puts the program on its download path; the manifest published along with it is replaced below
  // by one with the digest in capitals.
  server.publish(kPlatform, "3.0.39", binary, key);
  std::string upper = testkit::update::sha256Hex(binary);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The signature is made over the upper-case digest, so it is valid, and the check depends only
  // on the digest comparison ignoring case.
  serveManifest(signedFor("3.0.39", server.url("/dl/viewer-3.0.39.bin"), upper));
  auto r = check();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->program, selfupdate_test::bytesOf(binary));
}

// Every way a check is refused, with the error it gives. None of them hands
// out program bytes.
TEST_F(CheckTest, RefusalsAndTheirErrors) {
  const std::string good = "the new program";
  const std::string goodSha = testkit::update::sha256Hex(good);
  const std::string binURL = server.url("/dl/new.bin");
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string error;  // the whole text, or its start when it ends in "…"
  };
  // The cases share one server, and an answer stays on its path until it is replaced. Each case
  // therefore sets its own manifest answer, and those that depend on the file's content or on how
  // it is cut set that too.
  auto fileAnswer = [&](Answer a) { server.serve("/dl/new.bin", std::move(a)); };
  auto plain = [&] {
    Answer a;
    a.body = good;
    fileAnswer(a);
  };
  const std::string refusedSig = "manifest signature invalid \u2014 refusing update";
  std::vector<Case> cases = {
      {"signed by another key",
       [&] {
         plain();
         ManifestFields m{"3.0.39", binURL, goodSha, ""};
         // Everything but the signing key is right, including the digest of the file served, so
         // only the signature can cause the refusal.
         m.sig = SigningKey::generate().signBase64(testkit::update::signedMessage(m));
         serveManifest(m);
       },
       refusedSig},
      {"signature over another url",
       [&] {
         plain();
         ManifestFields m = signedFor("3.0.39", server.url("/dl/other.bin"), goodSha);
         // The URL is swapped after signing for one that serves the matching file. The digest
         // would pass, which shows that the signature has to cover the URL.
         m.url = binURL;
         serveManifest(m);
       },
       refusedSig},
      {"signature not base64",
       [&] {
         plain();
         ManifestFields m = signedFor("3.0.39", binURL, goodSha);
         // Keeps the length but puts in three characters outside the base64 alphabet. A signature
         // that can't be decoded gives the same error as one that doesn't verify.
         m.sig = "%%%" + m.sig.substr(3);
         serveManifest(m);
       },
       refusedSig},
      {"bad signature on an older version",
       [&] {
         ManifestFields m = signedFor("3.0.30", binURL, goodSha);
         // Both versions are below 3.0.38, so comparing versions first would report no update. The
         // expected refusal pins the order: signature first, then version.
         m.version = "3.0.31";
         serveManifest(m);
       },
       refusedSig},
      {"bad signature on the same version",
       [&] {
         ManifestFields m = signedFor("3.0.38", binURL, goodSha);
         // An empty signature on the running version must also be refused, not passed over as
         // nothing to do.
         m.sig = "";
         serveManifest(m);
       },
       refusedSig},
      {"wrong sha256",
       [&] {
         plain();
         // The signature is valid and covers this digest, so the check gets as far as the download
         // and fails only when the bytes are hashed.
         serveManifest(signedFor("3.0.39", binURL, testkit::update::sha256Hex("another program")));
       },
       "binary sha256 mismatch \u2014 refusing update"},
      {"truncated download",
       [&] {
         Answer a;
         a.body = good;
         // Sends 5 of the 15 bytes. The error must name the broken read, not a digest mismatch on
         // the partial file.
         a.cutAfter = 5;
         fileAnswer(a);
         serveManifest(signedFor("3.0.39", binURL, goodSha));
       },
       "read binary: unexpected EOF"},
      {"truncated chunked download",
       [&] {
         Answer a;
         a.body = good;
         // A chunked body announces no total length, so the cut has to be noticed by the missing
         // end of the chunks.
         a.chunked = true;
         a.cutAfter = 5;
         fileAnswer(a);
         serveManifest(signedFor("3.0.39", binURL, goodSha));
       },
       "read binary: unexpected EOF"},
      {"download not found",
       [&] { serveManifest(signedFor("3.0.39", server.url("/dl/missing.bin"), goodSha)); },
       "binary status 404"},
      {"download from a closed port",
       [&] { serveManifest(signedFor("3.0.39", "http://127.0.0.1:1/x.bin", goodSha)); },
       "download binary: …"},
      {"download url of another scheme",
       [&] { serveManifest(signedFor("3.0.39", "file:///bin/sh", goodSha)); },
       "download binary: unsupported protocol scheme \"file\""},
      {"manifest server error",
       [&] {
         Answer a;
         a.status = 500;
         server.serve(UpdateServer::manifestPath(kPlatform), a);
       },
       "manifest status 500"},
      {"manifest not json",
       [&] {
         Answer a;
         a.body = "<html>";
         server.serve(UpdateServer::manifestPath(kPlatform), a);
       },
       "parse manifest: …"},
      {"manifest with a number for the version",
       [&] {
         Answer a;
         // Valid JSON with a wrong type: the number is neither converted to text nor left to fail
         // later at the signature.
         a.body = R"({"version":339,"url":"x","sha256":"y","sig":"z"})";
         server.serve(UpdateServer::manifestPath(kPlatform), a);
       },
       "parse manifest: …"},
      {"manifest over 64 KiB is cut and then unreadable",
       [&] {
         plain();
         // The padding alone is 71680 bytes, more than the 65536 allowed, so wherever it stands in
         // the object the cut leaves incomplete JSON. The manifest is otherwise correctly signed.
         serveManifest(signedFor("3.0.39", binURL, goodSha), "\"pad\":\"" + std::string(70 * 1024, 'x') + "\"");
       },
       "parse manifest: …"},
      {"manifest body truncated",
       [&] {
         Answer a;
         a.body = testkit::update::manifestJson(signedFor("3.0.39", binURL, goodSha));
         // Ten bytes are also invalid JSON, but the failed read has to be reported before any
         // parsing.
         a.cutAfter = 10;
         server.serve(UpdateServer::manifestPath(kPlatform), a);
       },
       "read manifest: unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    auto r = check();
    ASSERT_FALSE(r) << "accepted";
    const std::string& msg = r.error().message();
    const std::string ell = "\u2026";
    // The size test comes first because the subtraction would wrap around for a shorter text. An
    // entry such as "parse manifest: …" is then compared only up to the ellipsis, as the rest of
    // the message is not fixed here.
    if (c.error.size() > ell.size() && c.error.compare(c.error.size() - ell.size(), ell.size(), ell) == 0) {
      std::string prefix = c.error.substr(0, c.error.size() - ell.size());
      EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.error);
    }
  }
}

TEST_F(CheckTest, ManifestFetchFailureIsWrapped) {
  auto r = Check(client, "http://127.0.0.1:1/apps/version-viewer-" + kPlatform + ".json", pub, "3.0.38");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("fetch manifest: ", 0), 0u) << r.error().message();
}

TEST(CheckTls, ManifestAndDownloadOverHttpsWithTheGivenRoots) {
  auto pki = testkit::makeTestPki();
  UpdateServer server(&pki);
  auto key = SigningKey::generate();
  std::string binary = testkit::update::patternBytes(3, 200 * 1024);
  server.publish(kPlatform, "3.0.40", binary, key);
  auto pub = *decodePublicKey(key.publicHex());
  std::string url = server.url(UpdateServer::manifestPath(kPlatform));
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  // Without the test CA the server is not trusted.
  HttpClient untrusted{};
  // A second makeTestPki call supplies a CA other than the one behind the server's certificate, so
  // the roots are well formed but don't match.
  untrusted.roots = *net::TlsRoots::fromPem(testkit::makeTestPki().caPem);
  auto refused = Check(untrusted, url, pub, "3.0.38");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("fetch manifest: ", 0), 0u) << refused.error().message();

  HttpClient client{};
  client.roots = *net::TlsRoots::fromPem(pki.caPem);
  auto r = Check(client, url, pub, "3.0.38");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->program, selfupdate_test::bytesOf(binary));
}

// The stall limit runs on the clock: a download that stops bringing data is
// cancelled once 30 s pass on it, with the bytes it had, and a moving one is
// not cancelled however long it takes in all.
TEST(DownloadStall, CancelledAfterThirtySecondsWithoutData) {
  UpdateServer server;
  Answer a;
  a.generatedSize = 1 << 20;
  a.cutAfter = 100000;
  // Of the 1048576 bytes on offer 100000 arrive, and the connection then stays open, so the client
  // sees silence and not an early end.
  a.holdAfterCut = true;
  server.serve("/dl/slow.bin", a);

  base::FakeClock clock;
  // Atomic because the download's thread writes it while the test polls it.
  std::atomic<std::size_t> got{0};
  DownloadOptions opts;
  opts.clock = &clock;
  opts.onProgress = [&](std::size_t n) { got = n; };
  BackgroundDownload dl(server.url("/dl/slow.bin"), opts);
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return got.load() == 100000; }));
  // Advancing before the download waits on the clock could move time past the start of its wait,
  // and the 30 s would then be counted from a later moment.
  ASSERT_TRUE(clock.awaitSleepers(1));
  clock.advance(std::chrono::seconds(29));
  // At 29 s the download must still be running; the next second completes the 30.
  EXPECT_FALSE(dl.finishedWithin(std::chrono::milliseconds(200)));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(dl.finishedWithin(std::chrono::seconds(30)));
  const auto& r = dl.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download stalled after 30s with no data (100000 bytes in)");
}

TEST(DownloadStall, NoAnswerHeaderWithinTheStallTime) {
  UpdateServer server;
  Answer a;
  a.silent = true;
  server.serve("/dl/mute.bin", a);
  base::FakeClock clock;
  DownloadOptions opts;
  opts.clock = &clock;
  BackgroundDownload dl(server.url("/dl/mute.bin"), opts);
  // The request has reached the server, so what the download is now waiting for is the answer's
  // header. This ends with an error of its own, not the stall message used once a body has begun.
  ASSERT_TRUE(selfupdate_test::waitFor([&] { return server.hits("/dl/mute.bin") == 1; }));
  ASSERT_TRUE(clock.awaitSleepers(1));
  clock.advance(kStallTime);
  ASSERT_TRUE(dl.finishedWithin(std::chrono::seconds(30)));
  const auto& r = dl.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download binary: timeout awaiting response headers");
}

TEST(DownloadStall, DataThatKeepsComingIsNotCancelled) {
  // Time moves on while the body arrives, but never 30 s without data (and
  // the whole within its time, however small the reads come).
  UpdateServer server;
  Answer a;
  a.generatedSize = 4 << 20;
  server.serve("/dl/long.bin", a);
  base::FakeClock clock;
  DownloadOptions opts;
  opts.clock = &clock;
  // Keeps the time limit out of the way: a year at 20 s a report allows 1576800 reports, enough
  // for 4 MiB even at 3 bytes each.
  opts.timeLimit = std::chrono::hours(24 * 365);
  opts.onProgress = [&](std::size_t) { clock.advance(std::chrono::seconds(20)); };
  auto r = downloadProgressing(server.url("/dl/long.bin"), kMaxProgramBytes, kStallTime, opts);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), std::size_t(4) << 20);
}

// A download that keeps bringing a little data, never stalling, still
// ends at its time limit, with the bytes it had: whether it has just been
// given some when the time is up, or waits for more then.
TEST(DownloadLimit, ADownloadThatTricklesEndsAtItsTimeLimit) {
  {
    SCOPED_TRACE("data keeps coming");
    UpdateServer server;
    Answer a;
    // Large enough not to finish first: the body would have to arrive at over 700 KB a read to be
    // complete within 90 reads.
    a.generatedSize = std::uint64_t(64) << 20;
    server.serve("/dl/trickle.bin", a);
    base::FakeClock clock;
    DownloadOptions opts;
    opts.clock = &clock;
    // Every read that brings data takes 20 s: under the stall time, and
    // past the time limit after 90 of them.
    opts.onProgress = [&](std::size_t) { clock.advance(std::chrono::seconds(20)); };
    auto r = downloadProgressing(server.url("/dl/trickle.bin"), kMaxProgramBytes, kStallTime, opts);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(base::Code::Timeout));
    // The limit is the default, as opts sets none. The byte count after the bracket depends on how
    // the reads fall, so only the start is compared.
    EXPECT_TRUE(r.error().message().starts_with("download not finished within 1800s (")) << r.error().message();
  }
  {
    SCOPED_TRACE("the time is up while it waits");
    UpdateServer server;
    Answer a;
    a.generatedSize = 1 << 20;
    a.cutAfter = 100000;
    a.holdAfterCut = true;
    server.serve("/dl/held.bin", a);
    base::FakeClock clock;
    std::atomic<std::size_t> got{0};
    DownloadOptions opts;
    opts.clock = &clock;
    opts.timeLimit = std::chrono::minutes(10);
    opts.onProgress = [&](std::size_t n) { got = n; };
    // A stall time longer than the whole: only the time limit can end it.
    BackgroundDownload dl(server.url("/dl/held.bin"), opts, std::chrono::hours(1));
    ASSERT_TRUE(selfupdate_test::waitFor([&] { return got.load() == 100000; }));
    ASSERT_TRUE(clock.awaitSleepers(1));
    // Stops at 599 s, one second short of the limit, to show that it doesn't end early; the next
    // advance reaches 600 s.
    clock.advance(std::chrono::minutes(10) - std::chrono::seconds(1));
    EXPECT_FALSE(dl.finishedWithin(std::chrono::milliseconds(200)));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(dl.finishedWithin(std::chrono::seconds(30)));
    const auto& r = dl.result();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "download not finished within 600s (100000 bytes in)");
  }
}

TEST(DownloadLimit, FileOver200MiBIsCutAndRefusedByItsDigest) {
  UpdateServer server;
  auto key = SigningKey::generate();
  const std::uint64_t size = kMaxProgramBytes + (1 << 20);
  Answer a;
  a.generatedSize = size;
  server.serve("/dl/huge.bin", a);
  // The digest is that of the full size and the signature is valid, so the manifest is honest
  // about the file. The mismatch comes only from hashing the part kept after the cut.
  ManifestFields m{"3.0.39", server.url("/dl/huge.bin"), testkit::update::patternSha256(size), ""};
  m.sig = key.signBase64(testkit::update::signedMessage(m));
  Answer man;
  man.body = testkit::update::manifestJson(m);
  server.serve(UpdateServer::manifestPath(kPlatform), man);

  HttpClient client{};
  std::size_t last = 0;
  client.onProgress = [&](std::size_t n) { last = n; };
  auto r = Check(client, server.url(UpdateServer::manifestPath(kPlatform)), *decodePublicKey(key.publicHex()), "3.0.38");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "binary sha256 mismatch \u2014 refusing update");
  // The last progress report equals the limit exactly: reading went right up to it and not into
  // the extra 1 MiB.
  EXPECT_EQ(last, kMaxProgramBytes);
}

TEST(Download, StallTimeIsWrittenInSeconds) {
  EXPECT_EQ(secondsText(std::chrono::seconds(30)), "30s");
  EXPECT_EQ(secondsText(std::chrono::milliseconds(1500)), "1.5s");
  // Minutes are not split off, unlike base::spanText, which writes the same span as 2m0s. The
  // limit messages rely on this, as in "within 1800s".
  EXPECT_EQ(secondsText(std::chrono::seconds(120)), "120s");
}

}  // namespace
}  // namespace selfupdate
