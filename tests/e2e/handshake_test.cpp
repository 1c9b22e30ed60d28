// The handshake over a link: both roles against each other over an in-memory
// pipe, and the viewer against scripted hosts that misbehave in every way the
// handshake must survive.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "e2e/curve.hpp"
#include "e2e/handshake.hpp"
#include "e2e/settings.hpp"
#include "e2e/spake2.hpp"
#include "links.hpp"

namespace {

using base::Bytes;
using base::ByteView;
using e2etest::hsMsg;
using e2etest::PipeLink;
using e2etest::ScriptLink;

// Either role reports a failed confirmation in these same words, so one string serves for the
// viewer and the host. The tests compare the whole text, so a change of wording there must be made
// here too.
const std::string kConfirmFailed = "e2e: key confirmation failed (wrong key or tampering)";

struct Outcome {
  // A result must hold something before its side has run. A test that prints this text shows that
  // the side never stored an outcome.
  base::Result<e2e::LinkKeys> viewer = base::fail("not run");
  base::Result<e2e::HostHandshake> host = base::fail("not run");
  // The links outlive the handshake so that a test can still read the messages and deadlines they
  // recorded.
  std::unique_ptr<PipeLink> viewerLink, hostLink;
};

// Runs the host role on its own thread and the viewer role (given as a
// function of its link) on this one. A failing end closes its link, as the
// caller of a handshake does.
template <class ViewerFn>
Outcome run(ViewerFn viewerSide, e2e::HostCredentials cred) {
  Outcome o;
  auto [v, h] = e2etest::pipePair();
  {
    // The inner block ends by joining this thread, so o.host is complete and hl no longer in use
    // before the links are moved into the outcome below. The two threads write different members
    // of o, which needs no lock.
    std::jthread host([&, hl = h.get()] {
      o.host = e2e::handshakeHost(*hl, cred);
      // Closing wakes a viewer still waiting for a message. Without it that viewer would sit until
      // its read deadline, and the test with it.
      if (!o.host) hl->Close();
    });
    o.viewer = viewerSide(*v);
    if (!o.viewer) v->Close();
  }
  o.viewerLink = std::move(v);
  o.hostLink = std::move(h);
  return o;
}

// Both directions of a finished link carry sealed records on every channel.
void expectRecordsFlow(e2e::LinkKeys& viewer, e2e::LinkKeys& host) {
  // The channel number is sealed in as the one byte of additional data, so both ends must name the
  // same channel for a record to open.
  for (std::uint8_t c = 1; c <= 5; ++c) {
    // Size and content differ for each channel: channel 3 gets 103 bytes of value 3. A record
    // opened in the wrong place could not compare equal.
    Bytes pt(100 + c, c);
    auto up = viewer.sealer.Seal(pt, {&c, 1});
    ASSERT_TRUE(up);
    auto atHost = host.opener.Open(*up, {&c, 1});
    ASSERT_TRUE(atHost) << atHost.error().message();
    EXPECT_EQ(*atHost, pt);
    auto down = host.sealer.Seal(pt, {&c, 1});
    ASSERT_TRUE(down);
    auto atViewer = viewer.opener.Open(*down, {&c, 1});
    ASSERT_TRUE(atViewer) << atViewer.error().message();
    EXPECT_EQ(*atViewer, pt);
  }
  // A viewer's record is not accepted by its own opener (the other direction).
  std::uint8_t c = 2;
  // The viewer seals with its send key but opens with its receive key, and these differ, so its
  // own record sent back to it fails to open.
  EXPECT_FALSE(viewer.opener.Open(viewer.sealer.Seal(Bytes(3), {&c, 1}).value(), {&c, 1}));
}

TEST(Handshake, ViewerAndHostAgreeAndThenUpgrade) {
  // The null lookup is enough here because this viewer opens with 'A' and names no earlier link.
  auto first = run([](PipeLink& l) { return e2e::handshakeE2E(l, "246810"); }, {"246810", nullptr});
  ASSERT_TRUE(first.viewer) << first.viewer.error().message();
  ASSERT_TRUE(first.host) << first.host.error().message();
  // The viewer writes its point and then its confirmation; the host answers each in turn with 'B'
  // and 'b'.
  EXPECT_EQ(first.viewerLink->tags(), "Aa");
  EXPECT_EQ(first.hostLink->tags(), "Bb");
  auto& vk = *first.viewer;
  auto& hk = first.host->keys;
  EXPECT_FALSE(first.host->upgraded);
  // Four characters, a hyphen at index 4 and four more make nine.
  EXPECT_EQ(vk.e2eFingerprint.size(), 9u);
  EXPECT_EQ(vk.e2eFingerprint[4], '-');
  EXPECT_EQ(vk.e2eFingerprint, hk.e2eFingerprint);
  EXPECT_EQ(vk.upgradeSecret.size(), 32u);
  EXPECT_EQ(vk.upgradeSecret, hk.upgradeSecret);
  expectRecordsFlow(vk, hk);
  // The deadline was set once and cleared on the way out, on both ends.
  for (auto* l : {first.viewerLink.get(), first.hostLink.get()}) {
    auto d = l->deadlines();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NE(d[0], base::TimePoint{});
    EXPECT_EQ(d[1], base::TimePoint{});
  }

  // The next link of the session is keyed by the first one's secret.
  const Bytes secret = vk.upgradeSecret;
  const std::string fp = vk.e2eFingerprint;
  // The key is wrong on purpose: were it used in place of the secret the lookup returns, the
  // confirmation would fail. The lookup holds references to secret and fp, which both outlive the
  // second run.
  e2e::HostCredentials cred{"not-the-key", [&](std::string_view name) -> std::optional<Bytes> {
                              if (name == fp) return secret;
                              return std::nullopt;
                            }};
  auto second = run([&](PipeLink& l) { return e2e::handshakeUpgrade(l, secret, fp); }, cred);
  ASSERT_TRUE(second.viewer) << second.viewer.error().message();
  ASSERT_TRUE(second.host) << second.host.error().message();
  // An upgrade puts one message ahead of the usual exchange, naming the fingerprint of the earlier
  // link; the 'A' and 'a' after it are the same steps as before.
  EXPECT_EQ(second.viewerLink->tags(), "UAa");
  EXPECT_EQ(second.viewerLink->written()[0], hsMsg('U', base::asBytes(fp)));
  EXPECT_TRUE(second.host->upgraded);
  EXPECT_EQ(second.host->presented, fp);
  EXPECT_EQ(second.viewer->e2eFingerprint, second.host->keys.e2eFingerprint);
  // Each link yields a secret of its own, so the one for a further upgrade is not the one that
  // keyed this link.
  EXPECT_NE(second.viewer->upgradeSecret, secret);
  // The new link's record count starts from zero. This has to be checked before records flow,
  // since that helper seals six with the viewer's sealer.
  EXPECT_EQ(second.viewer->sealer.counter(), 0u);
  expectRecordsFlow(*second.viewer, second.host->keys);
}

TEST(Handshake, WrongKeyFailsClearlyOnBothSides) {
  // Different keys do not stop the exchange of points; both sides derive a session, and the
  // mismatch shows only when the confirmations are compared. The host sends its own confirmation
  // even after the viewer's has failed, which is how the viewer gets this error and not a closed
  // link.
  auto o = run([](PipeLink& l) { return e2e::handshakeE2E(l, "111111"); }, {"222222", nullptr});
  ASSERT_FALSE(o.viewer);
  ASSERT_FALSE(o.host);
  EXPECT_EQ(o.viewer.error().message(), kConfirmFailed);
  EXPECT_EQ(o.host.error().message(), kConfirmFailed);
}

TEST(Handshake, UpgradeWithUnknownOrWrongCredential) {
  Bytes secret(32, 0x42);
  // The host knows no link by that fingerprint: it refuses and closes, and the
  // viewer sees the link end.
  auto unknown = run([&](PipeLink& l) { return e2e::handshakeUpgrade(l, secret, "dead-beef"); },
                     {"246810", [](std::string_view) { return std::nullopt; }});
  ASSERT_FALSE(unknown.host);
  EXPECT_EQ(unknown.host.error().message(), "e2e: upgrade names no session this host knows");
  ASSERT_FALSE(unknown.viewer);
  // The pipe uses the same words for a read and a write on a closed link, so this holds whether
  // the host closes before or after the viewer's next write.
  EXPECT_EQ(unknown.viewer.error().message(), "pipe: closed");

  // The host holds another secret for that fingerprint.
  auto wrong = run([&](PipeLink& l) { return e2e::handshakeUpgrade(l, secret, "dead-beef"); },
                   {"246810", [](std::string_view) { return Bytes(32, 0x43); }});
  ASSERT_FALSE(wrong.viewer);
  ASSERT_FALSE(wrong.host);
  EXPECT_EQ(wrong.viewer.error().message(), kConfirmFailed);
  EXPECT_EQ(wrong.host.error().message(), kConfirmFailed);
}

TEST(Handshake, UpgradeWithoutCredentialWritesNothing) {
  // Each pair lacks one half of the credential: first the secret, then the fingerprint. Either gap
  // is enough to refuse.
  for (auto [secret, fp] : {std::pair{Bytes{}, std::string("dead-beef")}, std::pair{Bytes(32, 1), std::string()}}) {
    ScriptLink l([](const Bytes&) { return std::vector<Bytes>{}; });
    auto r = e2e::handshakeUpgrade(l, secret, fp);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "e2e: upgrade has no session credential to present");
    EXPECT_TRUE(l.written.empty());
    ASSERT_FALSE(l.deadlines.empty());
    // The deadline is cleared on this path too, although the refusal came before any message.
    EXPECT_EQ(l.deadlines.back(), base::TimePoint{});
  }
}

TEST(Handshake, DeadlineIsFifteenSecondsFromNowAndAlwaysCleared) {
  base::FakeClock clock;
  ScriptLink l([](const Bytes&) { return std::vector<Bytes>{}; });  // never answers
  auto r = e2e::handshakeE2E(l, "123456", {&clock});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "script: peer closed");  // the link's own error, unchanged
  EXPECT_EQ(r.error().code(), base::Code::Eof);
  ASSERT_EQ(l.deadlines.size(), 2u);
  // The comparison is exact because the handshake read its time from this same clock, which does
  // not advance during the call.
  EXPECT_EQ(l.deadlines[0], clock.now() + std::chrono::seconds(15));
  EXPECT_EQ(l.deadlines[1], base::TimePoint{});
}

TEST(Handshake, SilentHostTimesOutThroughTheLink) {
  // The host end stays open and idle, so the viewer meets silence and not a closed pipe.
  auto [v, h] = e2etest::pipePair();
  // The second option cuts the wait from fifteen seconds to 200 milliseconds, which the pipe
  // spends in real time.
  auto r = e2e::handshakeE2E(*v, "123456", {nullptr, std::chrono::milliseconds(200)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timeout());
  // Nobody has read from this end, so the viewer's first message is still queued and the read
  // returns at once. Byte 1 is the tag.
  EXPECT_EQ(h->ReadMsg().value()[1], 'A');
}

TEST(Handshake, WriteErrorEndsTheHandshake) {
  ScriptLink l([](const Bytes&) { return std::vector<Bytes>{}; });
  l.failWrites = true;
  auto r = e2e::handshakeE2E(l, "123456");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "script: write refused");
}

// Hosts that answer the viewer's 'A' with something else.
TEST(Handshake, ViewerRefusesBadAnswers) {
  const std::string key = "123456";
  auto host = e2e::New(e2e::RoleHost, key, base::asBytes(e2e::kSalt)).value();
  // A valid host message, from which the damaged ones below are made, so that each is wrong in one
  // known way.
  const Bytes pB = host.Message();

  // w·N makes the viewer's shared point the identity.
  Bytes identityMaker = [&] {
    Bytes wb = *e2e::passwordScalar(key, base::asBytes(e2e::kSalt));
    e2e::BnPtr w(BN_bin2bn(wb.data(), int(wb.size()), nullptr));
    auto ctx = e2e::newBnCtx();
    auto p = e2e::newPoint();
    // The null scalar leaves out the generator's term, so the result is w·N alone.
    EXPECT_EQ(EC_POINT_mul(e2e::p256(), p.get(), nullptr, e2e::pointN(), w.get(), ctx.get()), 1);
    return e2e::encodePoint(p.get(), ctx.get());
  }();
  Bytes offCurve = pB;
  // Byte 40 lies in y, which fills bytes 33 to 64. For one x only y and p−y are on the curve, and
  // they differ in parity; this flip keeps the parity, so it cannot land on the other root.
  offCurve[40] ^= 0x80;
  Bytes compressed(pB.begin(), pB.begin() + 33);
  // The prefix becomes 02 or 03 by the parity of y, which makes this a correct short encoding of
  // the same point. It is refused for its form alone.
  compressed[0] = 0x02 | (pB[64] & 1);
  Bytes seventy = pB;
  // The point's 65 bytes and three more make 68; with the channel and tag bytes the message has
  // 70, three over the limit.
  seventy.resize(68, 0x11);

  const std::string malformed = "e2e: malformed handshake frame (host may not support encryption)";
  const std::string invalid = "e2e: invalid peer point";
  // Longer than any handshake message: refused for that, unread.
  auto tooLong = [](std::size_t n) { return "e2e: handshake message of " + std::to_string(n) + " bytes (the longest is 67)"; };
  // The errors show the order of the checks: length, then frame, then tag, then point. The last
  // case starts with 0x01 and would be malformed, but its length is refused first; 'B' without
  // data is a whole frame, so it fails only as a point.
  struct Case {
    const char* name;
    Bytes answer;
    std::string err;
  } cases[] = {
      {"not channel 0", Bytes{0x01, 'B', 0x04}, malformed},
      {"plain text", base::toBytes("HTTP/1.1 400"), malformed},
      {"empty message", Bytes{}, malformed},
      {"one byte", Bytes{0x00}, malformed},
      {"confirmation first", hsMsg('b', Bytes(32, 1)), "e2e: expected B, got 'b'"},
      {"zero tag", hsMsg(0x00, pB), "e2e: expected B, got '\\x00'"},
      {"high tag", hsMsg(0x80, pB), "e2e: expected B, got '\\u0080'"},
      {"B without data", hsMsg('B', {}), invalid},
      {"64-byte point", hsMsg('B', ByteView(pB).subspan(1)), invalid},
      {"70-byte message", hsMsg('B', seventy), tooLong(70)},
      {"compressed point", hsMsg('B', compressed), invalid},
      {"point off the curve", hsMsg('B', offCurve), invalid},
      {"point making K the identity", hsMsg('B', identityMaker), invalid},
      {"four mebibytes", hsMsg('B', Bytes(4 << 20, 0x04)), tooLong((4 << 20) + 2)},
      {"four mebibytes, not even a handshake message", Bytes(4 << 20, 0x01), tooLong(4 << 20)},
  };
  for (auto& c : cases) {
    ScriptLink l([&](const Bytes& w) {
      if (w.size() >= 2 && w[1] == 'A') return std::vector<Bytes>{c.answer};
      return std::vector<Bytes>{};
    });
    auto r = e2e::handshakeE2E(l, key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.err) << c.name;
    EXPECT_EQ(l.written.size(), 1u) << c.name;  // no confirmation went out
    EXPECT_EQ(l.deadlines.back(), base::TimePoint{}) << c.name;
    // The link was told, before anything went out, that the host's two
    // answers are no longer than a handshake message, so that it need not
    // hold a longer one to refuse it.
    EXPECT_EQ(l.limits, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 67}})) << c.name;
  }
}

// A host that gets through B correctly and then fails at the confirmation.
TEST(Handshake, ViewerRefusesBadConfirmations) {
  const std::string key = "123456";
  struct Case {
    const char* name;
    // The answer is built from the host's real session. An empty one is a signal to the script
    // below to send the viewer's own confirmation back.
    std::function<Bytes(const e2e::Session&)> answer;
    // An empty error means that the handshake must succeed.
    std::string err;
  } cases[] = {
      {"right confirmation", [](const e2e::Session& s) { return hsMsg('b', s.Confirmation()); }, ""},
      {"B again", [](const e2e::Session&) { return hsMsg('B', Bytes(65, 4)); }, "e2e: expected b, got 'B'"},
      {"short confirmation", [](const e2e::Session& s) { return hsMsg('b', s.Confirmation().first(31)); },
       kConfirmFailed},
      {"flipped bit", [](const e2e::Session& s) {
         Bytes c(s.Confirmation().begin(), s.Confirmation().end());
         c[17] ^= 4;
         return hsMsg('b', c);
       }, kConfirmFailed},
      {"viewer's own confirmation echoed", [](const e2e::Session&) { return Bytes{}; }, kConfirmFailed},
  };
  for (auto& c : cases) {
    auto host = e2e::New(e2e::RoleHost, key, base::asBytes(e2e::kSalt)).value();
    // The session can exist only once the viewer's point has arrived, so the reply to 'A' fills it
    // and the reply to 'a' uses it.
    std::optional<e2e::Session> session;
    ScriptLink l([&](const Bytes& w) -> std::vector<Bytes> {
      if (w[1] == 'A') {
        session.emplace(host.Derive(ByteView(w).subspan(2)).value());
        return {hsMsg('B', host.Message())};
      }
      if (w[1] == 'a') {
        Bytes ans = c.answer(*session);
        // Only the tag changes, from 'a' to 'b'. The two roles have different confirmations, so an
        // echo does not pass for the host's.
        if (ans.empty()) ans = hsMsg('b', ByteView(w).subspan(2));  // reflect
        return {ans};
      }
      return {};
    });
    auto r = e2e::handshakeE2E(l, key);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.err) << c.name;
    }
  }
}

// The host role against viewers that misbehave.
TEST(Handshake, HostRefusesBadViewers) {
  const std::string key = "123456";
  auto viewer = e2e::New(e2e::RoleViewer, key, base::asBytes(e2e::kSalt)).value();
  struct Case {
    const char* name;
    std::vector<Bytes> script;
    std::string err;
    // Counts how far the host got: 0 until it accepts a point, 1 once 'B' is out, 2 when 'b' has
    // followed. A wrong confirmation still gives 2, while a missing one or a wrong tag in its
    // place gives 1.
    std::size_t hostWrites;
  } cases[] = {
      {"wrong first tag", {hsMsg('x', viewer.Message())}, "e2e: expected A, got 'x'", 0},
      {"two upgrades", {hsMsg('U', base::asBytes("aaaa-bbbb")), hsMsg('U', base::asBytes("aaaa-bbbb"))},
       "e2e: expected A, got 'U'", 0},
      {"bad point", {hsMsg('A', Bytes(65, 0))}, "e2e: invalid peer point", 0},
      {"sealed record instead", {Bytes{0x02, 0, 0, 0, 0}}, "e2e: malformed handshake frame (host may not support encryption)",
       0},
      {"confirmation missing", {hsMsg('A', viewer.Message())}, "script: peer closed", 1},
      {"wrong confirmation", {hsMsg('A', viewer.Message()), hsMsg('a', Bytes(32, 0))}, kConfirmFailed, 2},
      {"wrong tag for confirmation", {hsMsg('A', viewer.Message()), hsMsg('A', viewer.Message())},
       "e2e: expected a, got 'A'", 1},
  };
  for (auto& c : cases) {
    e2etest::QueueLink l(c.script);
    // The lookup knows every name, so in the case of two upgrades the first is accepted and it is
    // the second that is refused, where only 'A' may follow.
    auto r = e2e::handshakeHost(l, {key, [](std::string_view) { return Bytes(32, 7); }});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.err) << c.name;
    EXPECT_EQ(l.written.size(), c.hostWrites) << c.name;
  }
}

// A tag is quoted as the character with that code. Printable ones above 0x7f come out in UTF-8, as
// 0xe9 gives the bytes c3 a9, while controls, the no-break space 0xa0 and the soft hyphen 0xad are
// escaped.
TEST(Handshake, QuotedTags) {
  struct Case {
    std::uint8_t tag;
    const char* text;
  } cases[] = {
      {'b', "'b'"},     {'B', "'B'"},        {' ', "' '"},           {'\'', "'\\''"},       {'\\', "'\\\\'"},
      {0x00, "'\\x00'"}, {'\n', "'\\n'"},     {0x1b, "'\\x1b'"},      {0x7f, "'\\x7f'"},     {0x80, "'\\u0080'"},
      {0x9f, "'\\u009f'"}, {0xa0, "'\\u00a0'"}, {0xad, "'\\u00ad'"}, {0xe9, "'\xc3\xa9'"}, {0xff, "'\xc3\xbf'"},
  };
  // The cast makes a failure print the tag as a number and not as a raw character.
  for (auto& c : cases) EXPECT_EQ(e2e::quoteTag(c.tag), c.text) << int(c.tag);
}

}  // namespace
