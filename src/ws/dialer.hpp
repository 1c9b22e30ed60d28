#pragma once
// Opening a WebSocket link as a client: URL, TCP (or the caller's own dial),
// TLS for secure URLs, and the upgrade handshake, all within one time bound.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/http.hpp"
#include "net/stream.hpp"
#include "net/tls.hpp"
#include "ws/conn.hpp"

namespace ws {

// Extra request header lines: name as given → its values.
using Header = std::map<std::string, std::vector<std::string>>;

using NetDialFunc = std::function<base::Result<net::StreamPtr>(std::string_view network, std::string_view address)>;

struct Dialer {
  // Bound of the whole dial (TCP connect, TLS, upgrade); 0 or less: none.
  base::Duration HandshakeTimeout{};
  // How the TCP connection is made; absent: a TCP dial bounded by HandshakeTimeout.
  NetDialFunc NetDial;
  // Settings for "wss" and "https" URLs; absent: the system's CAs and the
  // URL's host name. A given config without a server name gets that name.
  std::optional<net::TlsConfig> TLSConfig;

  // Opens the link. answer, when given, receives the server's HTTP answer
  // whenever one was read, also when the dial then fails.
  base::Result<ConnPtr> Dial(std::string_view url, const Header* extra = nullptr,
                             net::HttpResponse* answer = nullptr) const;
};

// Base64 of the SHA-1 of key followed by the GUID of RFC 6455.
std::string acceptKey(std::string_view key);

// Whether any value of the header name, split at commas and trimmed, equals
// token without regard to letter case.
bool headerContains(const net::HttpHeader& h, std::string_view name, std::string_view token);

}  // namespace ws
