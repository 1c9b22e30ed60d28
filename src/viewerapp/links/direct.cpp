#include "viewerapp/links/direct.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "base/chan.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/waitgroup.hpp"
#include "net/addr.hpp"
#include "net/interfaces.hpp"
#include "vtransport/ws.hpp"
#include "ws/dialer.hpp"

namespace viewerapp {

namespace {

constexpr std::size_t refusalMaxBytes = 512;

// A host text that can stand in a URL as it is: an IP address or a name
// of letters, digits, dots and hyphens. Anything else (a slash, a '@', a
// blank, a zone) would change what the URL says.
bool validDialHost(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  if (h.find(':') != std::string_view::npos) return net::IP::parse(h).has_value();
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

bool validPort(int p) { return p > 0 && p <= 65535; }

// Form encoding of one query value: unreserved characters stay, a blank
// becomes '+', everything else %XX.
std::string formEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::vector<ep> directEndpoints(const relay::Candidates& c, bool haveGlobalIPv6) {
  std::vector<ep> out;
  auto add = [&](const std::string& host, int port, const char* kind) {
    if (!validDialHost(host) || !validPort(port)) return;
    for (const auto& e : out)
      if (e.host == host && e.port == port) return;
    out.push_back(ep{host, port, kind});
  };
  add(c.Reflexive, c.Port, "public-IP");
  if (c.Mapped != 0) add(c.Reflexive, c.Mapped, "UPnP-port");
  if (haveGlobalIPv6)
    for (const auto& a : c.IP6) add(a, c.Port, "IPv6");
  for (const auto& a : c.LAN) add(a, c.Port, "LAN");
  return out;
}

std::string streamURL(std::string_view host, int port, std::string_view device, bool control) {
  return fmt::format("ws://{}/stream?device={}&e2e=1&role={}", net::joinHostPort(host, std::to_string(port)),
                     formEscape(device), control ? "control" : "view");
}

std::string refusalText(std::string_view body) {
  body = body.substr(0, std::min(body.size(), refusalMaxBytes));
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const auto lead = static_cast<unsigned char>(body[i]);
    const std::size_t n = utf8Length(lead);
    if (n == 1) {
      if (lead == '\t' || lead == '\n' || lead == '\r') {
        out += ' ';
      } else if (lead >= 0x20 && lead != 0x7F) {
        out += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    // A broken or cut-off sequence is dropped byte by byte; the C1 controls
    // (U+0080 to U+009F) go like the ASCII ones.
    if (n == 0 || i + n > body.size() || !base::validUtf8(body.substr(i, n))) {
      ++i;
      continue;
    }
    const bool c1 = lead == 0xC2 && static_cast<unsigned char>(body[i + 1]) < 0xA0;
    if (!c1) out.append(body.substr(i, n));
    i += n;
  }
  return std::string(base::trimSpace(out));
}

base::Result<clientPtr> dialTimeout(std::string_view host, int port, std::string_view device, bool control,
                                    base::Duration timeout) {
  if (!validDialHost(host) || !validPort(port))
    return base::fail(base::Code::Invalid,
                      "direct dial: invalid address " + base::quote(net::joinHostPort(host, std::to_string(port))));
  ws::Dialer d;
  d.HandshakeTimeout = timeout;
  net::HttpResponse answer;
  auto conn = d.Dial(streamURL(host, port, device, control), nullptr, &answer);
  if (!conn) {
    // The host's own explanation of a refusal says more than "403 Forbidden".
    if (answer.statusCode == 403) {
      if (auto why = refusalText(base::asString(answer.body)); !why.empty())
        return base::fail(base::Code::Refused, std::move(why));
    }
    return base::fail(conn.error());
  }
  return client::make(vtransport::NewWS(std::move(*conn)));
}

std::vector<std::string> localGlobalIPv6s() {
  std::vector<std::string> out;
  auto ifs = net::interfaces();
  if (!ifs) return out;
  for (const auto& i : *ifs)
    for (const auto& a : i.addrs)
      if (a.ip.is6() && a.ip.isGlobalUnicast() && !a.ip.isPrivate()) out.push_back(a.ip.toString());
  return out;
}

clientPtr dialDirect(const relay::Candidates& c, std::string_view device, bool control, base::Duration timeout,
                     const directDialOptions& opt) {
  if (!c.Online) return nullptr;
  bool v6 = false;
  if (!c.IP6.empty()) v6 = opt.haveGlobalIPv6 ? opt.haveGlobalIPv6() : !localGlobalIPv6s().empty();
  const auto eps = directEndpoints(c, v6);
  if (eps.empty()) return nullptr;

  // Room for every endpoint's client, so no dial task ever waits on it.
  auto results = std::make_shared<base::Chan<clientPtr>>(eps.size());
  auto pending = std::make_shared<base::WaitGroup>();
  pending->add(static_cast<int>(eps.size()));
  for (const auto& e : eps) {
    std::thread([results, pending, e, dev = std::string(device), control, timeout] {
      if (auto cl = dialTimeout(e.host, e.port, dev, control, timeout)) {
        (*cl)->pathKind = e.kind;
        if (results->trySend(*cl) != base::ChanStatus::Ok) (*cl)->close();
      }
      pending->done();
    }).detach();
  }
  std::thread([results, pending] {
    pending->wait();
    results->close();
  }).detach();

  auto first = results->recv();
  if (!first) return nullptr;
  // Links that answer after the winner are closed unused.
  std::thread([results] {
    while (auto late = results->recv()) (*late)->close();
  }).detach();
  return *first;
}

}  // namespace viewerapp
