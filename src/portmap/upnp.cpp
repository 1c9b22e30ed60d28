/*
 * Gets a mapping from a UPnP gateway with SOAP requests over plain HTTP. mapUPnP walks the
 * description URLs of a search, looks up the WAN service of each, finds the local address that
 * faces it and asks for up to four external ports in turn. The control URL and service type found
 * for a gateway serve both the mapping request and the query for the external address. The first
 * accepted mapping ends the walk; if there is none, the last error recorded is returned.
 */
#include "portmap/upnp.hpp"

#include <pugixml.hpp>

#include <chrono>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "net/httpclient.hpp"
#include "net/resolve.hpp"
#include "net/udp.hpp"
#include "net/url.hpp"
#include "portmap/budget.hpp"
#include "portmap/gateway_cache.hpp"
#include "portmap/upnp_desc.hpp"
#include "portmap/xml_path.hpp"

namespace portmap {

namespace {

constexpr std::size_t kSoapAnswerLimit = 64 * 1024;

// Looks at each source character once, so the ampersand of an inserted entity is not escaped
// again. Both kinds of quote are covered because soapBody puts the result inside a quoted
// attribute, not only between tags.
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only the value is escaped; the name is written as it is and must already be a valid XML name.
std::string element(std::string_view name, std::string_view value) {
  std::string out;
  out.append("<").append(name).append(">").append(xmlEscape(value)).append("</").append(name).append(">");
  return out;
}

base::Result<net::HttpResponse> soapCall(const Settings& s, const std::string& controlURL,
                                         const std::string& serviceType, std::string_view action,
                                         std::string body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = controlURL;
  // The service type enters this header unescaped, unlike in the body, so it must hold no quote or
  // line break. The types that findWANService returns have passed safeServiceType, which rejects
  // both.
  req.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""},
                 {"SOAPAction", "\"" + serviceType + "#" + std::string(action) + "\""}};
  req.body = std::move(body);
  net::HttpClientOptions o;
  o.maxBody = kSoapAnswerLimit;
  o.allowHttps = false;
  return net::httpDo(req, stepDeadline(s, s.soapTimeout), o);
}

}  // namespace

const char* upnpName(Proto p) { return p == UDP ? "UDP" : "TCP"; }

std::string soapBody(std::string_view serviceType, std::string_view action, std::string_view args) {
  std::string out;
  out.append("<?xml version=\"1.0\"?>");
  out.append(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">");
  out.append("<s:Body>");
  out.append("<u:").append(action).append(" xmlns:u=\"").append(xmlEscape(serviceType)).append("\">");
  // Escaping here would turn the argument tags into text, so each value must have been escaped
  // before, as element does.
  out.append(args);
  out.append("</u:").append(action).append(">");
  out.append("</s:Body></s:Envelope>");
  return out;
}

std::string addPortMappingBody(std::string_view serviceType, const addPortMappingArgs& a) {
  std::string args;
  // An empty remote host is the UPnP wildcard: the mapping accepts traffic from any outside
  // address.
  args += element("NewRemoteHost", "");
  args += element("NewExternalPort", std::to_string(a.externalPort));
  args += element("NewProtocol", upnpName(a.proto));
  args += element("NewInternalPort", std::to_string(a.internalPort));
  args += element("NewInternalClient", a.internalClient);
  args += element("NewEnabled", "1");
  args += element("NewPortMappingDescription", "VYR");
  args += element("NewLeaseDuration", std::to_string(a.lease));
  return soapBody(serviceType, "AddPortMapping", args);
}

std::string upnpFaultText(std::string_view body) {
  pugi::xml_document doc;
  // A missing node gives an empty text in pugixml, so the lookups need no checks between them. A
  // body that parses but has no error code, such as an HTML error page, falls through to the plain
  // text below.
  if (doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) {
    auto root = doc.document_element();
    auto detail = pathNamed(root, "Body>Fault>detail>UPnPError");
    std::string code = pathNamed(detail, "errorCode").text().get();
    std::string desc = pathNamed(detail, "errorDescription").text().get();
    if (detail && !code.empty()) return base::stripControl("UPnP error " + code + " " + desc);
  }
  std::string_view t = base::trimSpace(body);
  if (t.size() > 200) t = t.substr(0, 200);
  // The gateway's words end up in logs and on screen: no control characters.
  return base::stripControl(t);
}

base::Status addPortMapping(const Settings& s, const std::string& controlURL, const std::string& serviceType,
                            const addPortMappingArgs& a) {
  auto resp = soapCall(s, controlURL, serviceType, "AddPortMapping", addPortMappingBody(serviceType, a));
  if (!resp) return base::fail(resp.error().wrap("AddPortMapping"));
  // The body of a 200 answer is not read: the external port is the one that was asked for, and
  // mapUPnP reports that number.
  if (resp->statusCode != 200) {
    return base::fail(base::Code::Refused, "AddPortMapping: HTTP " + std::to_string(resp->statusCode) + ": " +
                                               upnpFaultText(base::asString(resp->body)));
  }
  return {};
}

base::Result<net::IP> getExternalIP(const Settings& s, const std::string& controlURL, const std::string& serviceType) {
  auto resp = soapCall(s, controlURL, serviceType, "GetExternalIPAddress",
                       soapBody(serviceType, "GetExternalIPAddress", ""));
  if (!resp) return base::fail(resp.error().wrap("GetExternalIPAddress"));
  if (resp->statusCode != 200) {
    return base::fail(base::Code::Refused, "GetExternalIPAddress: HTTP " + std::to_string(resp->statusCode));
  }
  pugi::xml_document doc;
  auto body = base::asString(resp->body);
  auto pr = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!pr) return base::fail(base::Code::Invalid, std::string("parse GetExternalIPAddress answer: ") + pr.description());
  // A missing element reads as empty text and so ends in the "bad external IP" error below rather
  // than in one of its own.
  std::string text(base::trimSpace(
      pathNamed(doc.document_element(), "Body>GetExternalIPAddressResponse>NewExternalIPAddress").text().get()));
  auto ip = net::IP::parse(text);  // an IPv4-mapped address reads as IPv4
  if (!ip) return base::fail(base::Code::Invalid, "bad external IP " + base::quote(text));
  return *ip;
}

base::Result<std::string> localIPToward(std::string_view url) {
  auto u = net::parseUrl(url);
  if (!u) return base::fail(u.error());
  std::string portText = u->port().empty() ? "80" : u->port();
  auto port = net::parsePort(portText);
  if (!port) return base::fail(base::Code::Invalid, "invalid port " + base::quote(portText));
  auto ips = net::resolve(u->hostname(), std::chrono::steady_clock::now() + std::chrono::seconds(2));
  if (!ips) return base::fail(ips.error());
  // Connecting a UDP socket makes the system choose a route and with it the source address. On a
  // machine with several interfaces this picks the address on the gateway's side, which the
  // mapping must name as its internal client.
  auto sock = net::dialUdp(net::Addr(ips->front(), *port));
  if (!sock) return base::fail(sock.error());
  net::IP local = (*sock)->localAddr().ip;
  (void)(*sock)->close();
  if (!local.valid() || local.isUnspecified()) return base::fail("could not determine the internal IP");
  return local.toString();
}

base::Result<Result> mapUPnP(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease) {
  auto urls = cachedDiscoverIGDs(s, s.searchWait);
  if (!urls || urls->empty()) return base::fail(base::Code::NotFound, "no UPnP gateway found");
  // Stands as the answer when the loop stops before any step has failed, for example when the
  // search used up the whole budget.
  base::Error last(base::Code::Timeout, std::string(kOutOfTime));
  std::size_t tried = 0;
  for (const auto& desc : *urls) {
    // The count is compared before it is raised: with maxGateways at 3, the fourth URL finds 3 and
    // ends the walk. Gateways without a usable description count as well.
    if (tried++ == s.maxGateways || outOfTime(s)) break;
    auto svc = findWANService(s, desc);
    if (!svc) {
      last = svc.error();
      forgetGateway(desc);
      continue;
    }
    auto local = localIPToward(desc);
    if (!local) {
      last = local.error();
      forgetGateway(desc);
      continue;
    }
    // For port 40000 these are 40000, 40001, 40002 and 41000; the internal port stays 40000
    // throughout. They are held as int so that 65535 + 1 is 65536, which the check below skips,
    // instead of wrapping to 0.
    const int tries[] = {port, port + 1, port + 2, port + 1000};
    for (int ext : tries) {
      if (ext > 65535) continue;  // no such port to ask for
      // Leaves only the port loop; the same test at the top of the gateway loop then ends the
      // walk.
      if (outOfTime(s)) break;
      addPortMappingArgs a{ext, proto, port, *local, lease};
      auto st = addPortMapping(s, svc->controlURL, svc->serviceType, a);
      if (!st) {
        // Any failure moves on to the next port. The gateway is not forgotten here, since its
        // description was usable.
        last = st.error();
        continue;
      }
      Result r;
      r.ExternalPort = ext;
      // The mapping already exists at this point, so a failed address query does not fail the
      // call; ExternalIP just stays unset, meaning unknown.
      if (auto ip = getExternalIP(s, svc->controlURL, svc->serviceType)) r.ExternalIP = *ip;
      return r;
    }
  }
  return base::fail(last);
}

}  // namespace portmap
