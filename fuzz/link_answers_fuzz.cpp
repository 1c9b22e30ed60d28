// What a host or the relay answers on the links of a session, past the
// HTTP head: the upgrade answer of a direct dial when it is not 101 (and
// the host's refusal text in it, which the viewer shows), the relay's text
// messages on a relayed session (its notice that the host went offline
// among them), and a host's health answer. The first byte picks the reader
// (low two bits) and how the bytes are cut into reads (the rest).
#include <cstdint>
#include <memory>
#include <string>

#include "base/strings.hpp"
#include "fuzz/memstream.hpp"
#include "net/bufreader.hpp"
#include "net/httpclient.hpp"
#include "viewerapp/links/direct.hpp"
#include "viewerapp/links/healthz.hpp"
#include "vtransport/ws.hpp"
#include "ws/conn.hpp"
#include "ws/dialer.hpp"

namespace {

// A refusal text is fit to show: valid UTF-8, at most 512 bytes of the
// body, no control characters, no blanks at its ends.
void checkShown(const std::string& t) {
  if (t.size() > 512 || !base::validUtf8(t)) __builtin_trap();
  for (std::size_t i = 0; i < t.size(); i++) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7f) __builtin_trap();
    if (c == 0xc2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) < 0xa0) __builtin_trap();
  }
  if (!t.empty() && (t.front() == ' ' || t.back() == ' ')) __builtin_trap();
}

// The direct dial's upgrade, answered by the input.
void dialAnswer(std::shared_ptr<fuzz::MemStream> s) {
  ws::Dialer d;
  d.NetDial = [s](std::string_view, std::string_view) -> base::Result<net::StreamPtr> { return s; };
  net::HttpResponse answer;
  auto conn = d.Dial(viewerapp::streamURL("192.0.2.7", 9150, "viewer-0000000000000000", true), nullptr, &answer);
  // The key of the request is random, so no answer from the input can
  // complete the upgrade.
  if (conn) __builtin_trap();
  if (answer.statusCode == 403) checkShown(viewerapp::refusalText(base::asString(answer.body)));
}

// The session transport over a relayed WebSocket: binary messages are the
// session's, text messages the relay's own.
void relayedSession(std::shared_ptr<fuzz::MemStream> s) {
  auto conn = ws::newConn(s, std::make_unique<net::BufReader>(s, 256), /*isServer=*/false);
  auto tr = vtransport::NewWS(conn);
  conn->SetReadLimit(64 << 10);  // smaller than the session's, so the fuzzer reaches it
  for (int i = 0; i < 64; i++) {
    auto m = tr->ReadMsg();
    if (!m) {
      if (m.error().message() == vtransport::kHostWentOffline && !m.error().is(base::Code::Eof)) __builtin_trap();
      break;
    }
  }
}

// A host's health answer as the probe reads and judges it.
void healthAnswer(std::shared_ptr<fuzz::MemStream> s) {
  net::BufReader br(s);
  net::HttpClientOptions o;
  o.maxBody = 64 * 1024;
  o.allowHttps = false;
  auto p = viewerapp::readHealthAnswer(net::readHttpAnswer(br, "GET", o));
  // Only a 200 answer whose object says "ok" shows a host.
  if (p.fromHost && (!p.info || !p.info->ok || p.err)) __builtin_trap();
  if (p.info.has_value() == p.err.has_value()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto s = std::make_shared<fuzz::MemStream>(data + 1, size - 1, 1 + (data[0] >> 2));
  switch (data[0] & 3) {
    case 0:
      dialAnswer(s);
      break;
    case 1:
      relayedSession(s);
      break;
    case 2:
      healthAnswer(s);
      break;
    case 3:
      checkShown(viewerapp::refusalText(base::asString(base::ByteView(data + 1, size - 1))));
      break;
  }
  return 0;
}
