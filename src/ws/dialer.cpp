/*
 * Turns a URL into an open client connection. Dial checks the URL and the extra headers before it
 * touches the network, then connects, adds TLS for secure schemes, sends the upgrade request and
 * checks the answer against the key it sent. One stream variable carries the link through these
 * steps, and a scope guard closes it on failure until the last step succeeds. The buffered reader
 * that parsed the answer goes on into the connection.
 */
#include "ws/dialer.hpp"

#include <openssl/sha.h>

#include <chrono>

#include "base/bytes.hpp"
#include "base/quote.hpp"
#include "base/scope.hpp"
#include "base/strings.hpp"
#include "net/socket.hpp"
#include "net/tcp.hpp"
#include "net/url.hpp"

namespace ws {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Header names the handshake writes itself.
bool reservedHeader(std::string_view name) {
  // The names compared here are in canonical form, hence the small s in "Websocket", unlike the
  // lines Dial writes.
  std::string c = net::canonicalHeaderKey(name);
  return c == "Host" || c == "Upgrade" || c == "Connection" || c == "Sec-Websocket-Key" || c == "Sec-Websocket-Version";
}

// An empty text passes, so Dial tests for an empty header name itself.
bool safeHeaderText(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

std::string acceptKey(std::string_view key) {
  std::string in(key);
  in.append(kGuid);
  std::uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  // The raw 20-byte digest is encoded, not its hex form, which gives 28 characters.
  return base::base64Encode(base::ByteView(digest, sizeof digest));
}

bool headerContains(const net::HttpHeader& h, std::string_view name, std::string_view token) {
  for (const auto& v : h.values(name)) {
    // "keep-alive, Upgrade" matches the token upgrade through its second part; a part that merely
    // contains the token does not match.
    for (const auto& part : base::split(v, ',')) {
      if (base::equalFold(base::trimSpace(part), token)) return true;
    }
  }
  return false;
}

base::Result<ConnPtr> Dialer::Dial(std::string_view url, const Header* extra, net::HttpResponse* answer) const {
  auto u = net::parseUrl(url);
  if (!u) return base::fail(base::Code::Invalid, "ws: bad url " + base::quote(url) + ": " + u.error().message());
  bool secure;
  if (u->scheme == "ws" || u->scheme == "http") {
    secure = false;
  } else if (u->scheme == "wss" || u->scheme == "https") {
    secure = true;
  } else {
    return base::fail(base::Code::Invalid, "ws: unsupported scheme " + base::quote(u->scheme));
  }
  // Extra lines must stay lines: no caller of ours passes any, and one that
  // did must not be able to inject header fields or a second request.
  if (extra) {
    for (const auto& [name, values] : *extra) {
      if (name.empty() || !safeHeaderText(name) || name.find(':') != std::string::npos) {
        return base::fail(base::Code::Invalid, "ws: bad header name " + base::quote(name));
      }
      for (const auto& v : values)
        if (!safeHeaderText(v)) return base::fail(base::Code::Invalid, "ws: bad value for header " + base::quote(name));
    }
  }
  std::string hostname = u->hostname();
  std::string port = u->port();
  if (port.empty()) port = secure ? "443" : "80";
  std::string address = net::joinHostPort(hostname, port);

  // A single point in time, not a span per step: of a 10-second timeout, a TCP connect taking 3
  // leaves 7 for TLS and the upgrade.
  base::TimePoint deadline = net::noDeadline;
  if (HandshakeTimeout > base::Duration::zero()) deadline = std::chrono::steady_clock::now() + HandshakeTimeout;

  net::StreamPtr conn;
  if (NetDial) {
    auto c = NetDial("tcp", address);
    if (!c) return base::fail(c.error());
    conn = *c;
  } else {
    auto c = net::dialTcp(address, deadline);
    if (!c) return base::fail(c.error());
    conn = *c;
  }
  // Captures conn by reference, so once TLS has replaced it below, the guard closes the TLS
  // stream.
  auto closeOnFailure = base::defer([&] { (void)conn->close(); });

  // Set before TLS starts, because that handshake already runs over this stream.
  if (auto st = conn->setDeadline(deadline); !st) return base::fail(st.error());

  if (secure) {
    net::TlsConfig cfg = TLSConfig.value_or(net::TlsConfig{});
    if (cfg.serverName.empty()) cfg.serverName = hostname;
    auto t = net::tlsClient(conn, cfg);
    if (!t) return base::fail(t.error());
    conn = *t;
  }

  std::string key = base::base64Encode(base::randomBytes(16));
  std::string req = "GET " + u->requestUri() + " HTTP/1.1\r\n";
  req += "Host: " + u->host + "\r\n";
  req += "Upgrade: websocket\r\n";
  req += "Connection: Upgrade\r\n";
  req += "Sec-WebSocket-Key: " + key + "\r\n";
  req += "Sec-WebSocket-Version: 13\r\n";
  if (extra) {
    for (const auto& [name, values] : *extra) {
      // Skipped without an error, so the request never carries a second Host or key.
      if (reservedHeader(name)) continue;
      for (const auto& v : values) req += name + ": " + v + "\r\n";
    }
  }
  req += "\r\n";
  if (auto st = conn->writeAll(base::asBytes(req)); !st) return base::fail(st.error());

  // Frames sent right behind the answer may already sit in this buffer, so a fresh reader later
  // would lose them.
  auto br = std::make_unique<net::BufReader>(conn, 4096);
  auto resp = net::readResponseHead(*br);
  if (!resp) return base::fail(resp.error());

  if (resp->statusCode != 101) {
    // What of the body came with the answer, without waiting for more.
    std::size_t want = br->buffered();
    if (auto cl = resp->header.get("Content-Length"); !cl.empty()) {
      try {
        // With 300 bytes buffered, a length of 120 keeps 120 and one of 5000 keeps 300; an
        // unreadable length keeps them all.
        want = std::min<std::size_t>(want, std::stoul(cl));
      } catch (...) {
      }
    }
    resp->body = br->takeBuffered(want);
    if (answer) *answer = *resp;
    return base::fail(base::Code::Refused, "ws: server answered " + base::stripControl(resp->status));
  }
  if (answer) *answer = *resp;
  if (!headerContains(resp->header, "Upgrade", "websocket") || !headerContains(resp->header, "Connection", "upgrade")) {
    return base::fail(base::Code::Invalid, "ws: 101 without the upgrade headers — not a WebSocket server");
  }
  if (resp->header.get("Sec-WebSocket-Accept") != acceptKey(key)) {
    return base::fail(base::Code::Invalid, "ws: Sec-WebSocket-Accept does not match the key we sent");
  }
  // Otherwise the handshake's deadline would stay on the stream and cut off later reads and
  // writes. The guard is still armed if this fails.
  if (auto st = conn->setDeadline(net::noDeadline); !st) return base::fail(st.error());
  closeOnFailure.dismiss();
  return newConn(conn, std::move(br), false);
}

}  // namespace ws
