/*
 * Runs the password-keyed exchange over a link, as viewer or as host, and turns the result into a
 * LinkKeys. Both viewer entry points set the read deadline and the read limits, then share
 * viewerExchange; the upgrade one first names the earlier link and uses its secret as the
 * password. The host learns from the first message which password applies, then mirrors those
 * steps. On either side keys are built in finish only after Verify has accepted the peer's
 * confirmation, and the first step that fails ends the handshake with its error.
 */
#include "e2e/handshake.hpp"

#include <fmt/format.h>

#include "base/scope.hpp"
#include "e2e/primitives.hpp"
#include "e2e/settings.hpp"
#include "e2e/spake2.hpp"

namespace e2e {

namespace {

base::Clock& clockOf(const HandshakeOptions& opt) { return opt.clock ? *opt.clock : base::systemClock(); }

// Holds the link's read deadline for the length of a handshake and clears it
// on every way out.
class DeadlineScope {
 public:
  // The deadline is one absolute time taken here, so all reads of the handshake share a single
  // timeout instead of getting a fresh one each. A constructor cannot return the failure, so
  // callers check status() before they go on.
  DeadlineScope(HandshakeLink& link, const HandshakeOptions& opt) : link_(link) {
    status_ = link_.SetReadDeadline(clockOf(opt).now() + opt.timeout);
  }
  ~DeadlineScope() { (void)link_.SetReadDeadline(base::TimePoint{}); }
  const base::Status& status() const { return status_; }

 private:
  HandshakeLink& link_;
  base::Status status_;
};

// The wanted tag is one of our own letters and prints bare; the received one may be any byte, so
// it is quoted: "e2e: expected B, got 'U'".
base::Error unexpectedTag(char want, std::uint8_t got) {
  return base::Error(base::Code::Invalid, fmt::format("e2e: expected {}, got {}", want, quoteTag(got)));
}

base::Result<HSMessage> expect(HandshakeLink& link, std::uint8_t want) {
  auto m = readHS(link);
  if (!m) return m;
  if (m->tag != want) return std::unexpected(unexpectedTag(char(want), m->tag));
  return m;
}

base::Result<LinkKeys> finish(const Session& s) {
  auto keys = s.Keys();
  // Set up before the sealer and opener are built, so both raw keys are wiped on the error returns
  // as well.
  auto clean = base::defer([&] {
    wipe(keys.send);
    wipe(keys.receive);
  });
  auto sealer = NewSealer(keys.send);
  if (!sealer) return base::fail(sealer.error());
  auto opener = NewOpener(keys.receive);
  if (!opener) return base::fail(opener.error());
  return LinkKeys{std::move(*sealer), std::move(*opener), s.Fingerprint(), s.UpgradeSecret()};
}

// The host's two answers, B and b, and nothing longer: the link need not
// hold a longer message to refuse it.
void limitAnswers(HandshakeLink& link) { link.LimitReads(2, kMaxHandshakeMessage); }

// The viewer's steps after any 'U': A, B, a, b.
base::Result<LinkKeys> viewerExchange(HandshakeLink& link, std::string_view password) {
  // The password stretch happens in here, before A is sent, and its time counts against the
  // deadline already running.
  auto party = New(RoleViewer, password, base::asBytes(kSalt));
  if (!party) return base::fail(party.error());
  if (auto st = writeHS(link, kTagViewerMsg, party->Message()); !st) return base::fail(st.error());
  auto b = expect(link, kTagHostMsg);
  if (!b) return base::fail(b.error());
  auto session = party->Derive(b->data);
  if (!session) return base::fail(session.error());
  // Must go out before waiting for b: the host sends b only once it has read a, so the other order
  // would leave both ends waiting.
  if (auto st = writeHS(link, kTagViewerConfirm, session->Confirmation()); !st) return base::fail(st.error());
  auto conf = expect(link, kTagHostConfirm);
  if (!conf) return base::fail(conf.error());
  // Derive succeeds with a wrong password too and merely yields different keys; this check is what
  // shows that both ends hold the same one.
  if (auto st = session->Verify(conf->data); !st) return base::fail(st.error());
  return finish(*session);
}

// Enough for code points below 0x800, which need at most two bytes: 0xE9 becomes 0xC3 0xA9.
std::string appendUtf8(std::string s, unsigned cp) {
  if (cp < 0x80) {
    s += char(cp);
  } else {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

}  // namespace

std::string quoteTag(std::uint8_t c) {
  switch (c) {
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    case '\\': return "'\\\\'";
    case '\'': return "'\\''";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
  if (c < 0x20 || c == 0x7F) return fmt::format("'\\x{:02x}'", c);
  // Latin-1 range as Unicode code points: the C1 controls, the no-break
  // space and the soft hyphen are not printable; the rest print as UTF-8.
  if (c <= 0xA0 || c == 0xAD) return fmt::format("'\\u{:04x}'", c);
  return appendUtf8("'", c) + "'";
}

base::Result<HSMessage> readHS(HandshakeLink& link) {
  auto msg = link.ReadMsg();
  if (!msg) return base::fail(msg.error());
  if (msg->size() > kMaxHandshakeMessage)
    return base::fail(base::Code::TooLarge, fmt::format("e2e: handshake message of {} bytes (the longest is {})",
                                                        msg->size(), kMaxHandshakeMessage));
  // The size test comes first so that bytes 0 and 1 exist. Two bytes are enough: 0x00 'A' passes
  // with empty data, and judging the data is left to Derive or Verify.
  if (msg->size() < 2 || (*msg)[0] != 0)
    return base::fail(base::Code::Invalid, "e2e: malformed handshake frame (host may not support encryption)");
  HSMessage out;
  out.tag = (*msg)[1];
  out.data.assign(msg->begin() + 2, msg->end());
  return out;
}

base::Status writeHS(HandshakeLink& link, std::uint8_t tag, base::ByteView data) {
  base::Bytes msg;
  msg.reserve(2 + data.size());
  msg.push_back(0);
  msg.push_back(tag);
  msg.insert(msg.end(), data.begin(), data.end());
  return link.WriteMsg(msg);
}

base::Result<LinkKeys> handshakeE2E(HandshakeLink& link, std::string_view key, const HandshakeOptions& opt) {
  DeadlineScope deadline(link, opt);
  if (!deadline.status()) return base::fail(deadline.status().error());
  // Set before A is written, so the limit is in place before the host can answer.
  limitAnswers(link);
  return viewerExchange(link, key);
}

base::Result<LinkKeys> handshakeUpgrade(HandshakeLink& link, base::ByteView secret, std::string_view fingerprint,
                                        const HandshakeOptions& opt) {
  DeadlineScope deadline(link, opt);
  if (!deadline.status()) return base::fail(deadline.status().error());
  if (secret.empty() || fingerprint.empty())
    return base::fail(base::Code::Invalid, "e2e: upgrade has no session credential to present");
  limitAnswers(link);
  if (auto st = writeHS(link, kTagUpgrade, base::asBytes(fingerprint)); !st) return base::fail(st.error());
  // Both ends stretch the hex text, not the raw bytes, so this must match the encoding in
  // handshakeHost; 32 bytes give 64 characters.
  std::string password = base::hexEncode(secret);
  auto clean = base::defer([&] { wipe({reinterpret_cast<std::uint8_t*>(password.data()), password.size()}); });
  return viewerExchange(link, password);
}

base::Result<HostHandshake> handshakeHost(HandshakeLink& link, const HostCredentials& cred,
                                          const HandshakeOptions& opt) {
  DeadlineScope deadline(link, opt);
  if (!deadline.status()) return base::fail(deadline.status().error());

  bool upgraded = false;
  std::string presented;
  std::string password = cred.key;
  // Captures by reference, so it wipes what password holds at exit, be it the copied key or the
  // upgrade secret's hex.
  auto clean = base::defer([&] { wipe({reinterpret_cast<std::uint8_t*>(password.data()), password.size()}); });

  auto first = readHS(link);
  if (!first) return base::fail(first.error());
  if (first->tag == kTagUpgrade) {
    std::string fp(base::asString(first->data));
    std::optional<base::Bytes> secret;
    if (cred.upgradeSecretFor) secret = cred.upgradeSecretFor(fp);
    // A missing lookup, an unknown fingerprint and an empty secret all end here; an empty secret
    // would otherwise key the exchange with a guessable password.
    if (!secret || secret->empty())
      return base::fail(base::Code::Refused, "e2e: upgrade names no session this host knows");
    password = base::hexEncode(*secret);
    wipe(*secret);
    upgraded = true;
    presented = std::move(fp);
    // The message after 'U' has to be A; a second 'U' fails the tag check below.
    first = readHS(link);
    if (!first) return base::fail(first.error());
  }
  if (first->tag != kTagViewerMsg) return base::fail(unexpectedTag('A', first->tag));

  auto party = New(RoleHost, password, base::asBytes(kSalt));
  if (!party) return base::fail(party.error());
  // Derived before B is written, so a viewer whose point is invalid gets no answer.
  auto session = party->Derive(first->data);
  if (!session) return base::fail(session.error());
  if (auto st = writeHS(link, kTagHostMsg, party->Message()); !st) return base::fail(st.error());
  auto conf = expect(link, kTagViewerConfirm);
  if (!conf) return base::fail(conf.error());
  // Answering before checking lets a viewer with the wrong key report the
  // mismatch itself; the confirmation gives it nothing to test other keys
  // against, since the exchange already fixed its single guess.
  if (auto st = writeHS(link, kTagHostConfirm, session->Confirmation()); !st) return base::fail(st.error());
  if (auto st = session->Verify(conf->data); !st) return base::fail(st.error());
  auto keys = finish(*session);
  if (!keys) return base::fail(keys.error());
  return HostHandshake{std::move(*keys), upgraded, std::move(presented)};
}

}  // namespace e2e
