#include "portmap/ssdp.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <stop_token>

#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "net/udp.hpp"
#include "net/url.hpp"

namespace portmap {

const std::vector<std::string>& searchTargets() {
  static const std::vector<std::string> targets = {
      "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
      "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
      "urn:schemas-upnp-org:service:WANIPConnection:1",
      "urn:schemas-upnp-org:service:WANIPConnection:2",
      "urn:schemas-upnp-org:service:WANPPPConnection:1",
  };
  return targets;
}

std::string searchMessage(const net::Addr& group, std::string_view target) {
  std::string m;
  m.append("M-SEARCH * HTTP/1.1\r\n");
  m.append("HOST: ").append(group.toString()).append("\r\n");
  m.append("MAN: \"ssdp:discover\"\r\n");
  m.append("MX: 2\r\n");
  m.append("ST: ").append(target).append("\r\n");
  m.append("\r\n");
  return m;
}

std::string ssdpHeader(std::string_view datagram, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= datagram.size()) {
    std::size_t end = datagram.find("\r\n", pos);
    if (end == std::string_view::npos) end = datagram.size();
    std::string_view line = datagram.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon >= 1 && base::equalFold(base::trimSpace(line.substr(0, colon)), name)) {
      return std::string(base::trimSpace(line.substr(colon + 1)));
    }
    pos = end + 2;
  }
  return {};
}

bool onGateway(std::string_view url, const net::IP& gateway) {
  auto u = net::parseUrl(url);
  if (!u || u->scheme != "http") return false;
  auto ip = net::IP::parse(u->hostname());
  if (!ip || *ip != gateway) return false;
  std::string p = u->port();
  if (!p.empty()) {
    auto port = net::parsePort(p);
    if (!port || *port == 0) return false;
  }
  return true;
}

base::Result<std::vector<std::string>> discoverIGDs(const Settings& s, base::Duration wait) {
  auto sock = net::listenUdp(net::Addr(net::IP::anyV4(), 0));
  if (!sock) return base::fail(sock.error());
  auto& c = **sock;
  for (const auto& st : searchTargets()) (void)c.writeTo(base::asBytes(searchMessage(s.ssdpGroup, st)), s.ssdpGroup);
  (void)c.setReadDeadline(std::chrono::steady_clock::now() + wait);
  // The end of the program does not wait out the search: a deadline of now
  // wakes the read, and the gateways that answered so far are the result,
  // the answers that came but were not read yet included.
  std::stop_callback onStop(base::taskStopToken(), [&c] { (void)c.setReadDeadline(std::chrono::steady_clock::now()); });
  std::vector<std::string> urls;
  std::map<std::string, std::size_t> perDevice;  // URLs kept per answering address
  std::array<std::uint8_t, 2048> buf;
  auto take = [&](const net::Datagram& d) {
    std::string loc = ssdpHeader(base::asString(std::span(buf.data(), d.n)), "LOCATION");
    // An answer that sends us to another machine, or to anything but plain
    // HTTP, is treated as one without a location.
    if (loc.empty() || !onGateway(loc, d.from.ip)) return;
    if (std::find(urls.begin(), urls.end(), loc) != urls.end()) return;
    // One machine that names many descriptions would make every mapping
    // try them all in turn.
    if (perDevice[d.from.ip.toString()]++ >= s.locationsPerDevice) return;
    urls.push_back(std::move(loc));
  };
  for (;;) {
    auto d = c.readFrom(buf);
    if (!d) break;
    take(*d);
  }
  while (auto d = c.readQueued(buf)) take(*d);
  (void)c.close();
  return urls;
}

}  // namespace portmap
