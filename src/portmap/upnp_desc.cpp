/*
 * Finds the WAN connection service of a gateway from its device description. findWANService
 * fetches the XML, parseDescription turns it into a tree of devices and services, and a
 * depth-first search picks the first WAN service with an acceptable type. Its control URL is then
 * made absolute against URLBase, or against the description's own URL when that is empty. The
 * result is returned only if it is plain HTTP on the IP address that served the description.
 */
#include "portmap/upnp_desc.hpp"

#include <pugixml.hpp>

#include <chrono>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "net/httpclient.hpp"
#include "net/url.hpp"
#include "portmap/budget.hpp"
#include "portmap/ssdp.hpp"
#include "portmap/xml_path.hpp"

namespace portmap {

namespace {

// Deeper trees are not real gateways; the bound keeps the walk off the stack's end.
constexpr int kMaxDeviceDepth = 32;

// Fills d in place and calls itself for nested devices. A service lacking a type or control URL is
// still stored, with that field empty; an empty type is turned down later by safeServiceType.
void readDevice(const pugi::xml_node& n, upnpDevice& d, int depth) {
  for (auto list : childrenNamed(n, "serviceList")) {
    for (auto sv : childrenNamed(list, "service")) {
      upnpService s;
      if (auto t = childNamed(sv, "serviceType")) s.ServiceType = t.text().get();
      if (auto c = childNamed(sv, "controlURL")) s.ControlURL = std::string(base::trimSpace(c.text().get()));
      d.Services.push_back(std::move(s));
    }
  }
  // The root has depth 0, so a device at depth 32 still contributes its services, but the devices
  // nested in it are ignored.
  if (depth >= kMaxDeviceDepth) return;
  for (auto list : childrenNamed(n, "deviceList")) {
    for (auto sub : childrenNamed(list, "device")) {
      upnpDevice child;
      readDevice(sub, child, depth + 1);
      d.Devices.push_back(std::move(child));
    }
  }
}

// A service type goes into a quoted header value and an XML attribute; one
// that could break out of either is not a type any real gateway uses.
bool safeServiceType(std::string_view t) {
  if (t.empty()) return false;
  for (char ch : t) {
    // Plain char may be signed; the cast makes a byte such as 0xC3 compare as 195, so the upper
    // bound rejects it.
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'') return false;
  }
  return true;
}

// A device's own services come before those of its nested devices, both in document order. A WAN
// service with an unacceptable type is passed over and the search goes on. The returned pointer
// refers into d, so the tree must outlive it.
const upnpService* search(const upnpDevice& d) {
  for (const auto& s : d.Services) {
    // Matching a part of the type accepts any version suffix, so both ":1" and ":2" services are
    // found.
    bool wan = s.ServiceType.find("WANIPConnection") != std::string::npos ||
               s.ServiceType.find("WANPPPConnection") != std::string::npos;
    if (wan && safeServiceType(s.ServiceType)) return &s;
  }
  for (const auto& sub : d.Devices)
    if (auto* s = search(sub)) return s;
  return nullptr;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (base::startsWith(in, "../")) {
      in.remove_prefix(3);
    } else if (base::startsWith(in, "./")) {
      in.remove_prefix(2);
    } else if (base::startsWith(in, "/./")) {
      // Only two characters go, because the second slash has to begin the next segment: "/./b"
      // becomes "/b".
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (base::startsWith(in, "/../") || in == "/..") {
      in = in == "/.." ? std::string_view("/") : in.substr(3);
      // Takes back the last segment written: for "/a/b/../c", out shrinks from "/a/b" to "/a" and
      // the result is "/a/c". At the root there is nothing to take back, so "/../x" gives "/x".
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Skipping a leading slash makes the search find the end of this segment rather than its
      // start; otherwise nothing would be consumed and the loop would not end.
      std::size_t start = in.front() == '/' ? 1 : 0;
      std::size_t next = in.find('/', start);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

std::string compose(const net::Url& u, const std::string& path) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  out += "//" + u.host + path;
  // hasQuery, not the text, decides, so an empty query keeps its question mark.
  if (u.hasQuery) out += "?" + u.rawQuery;
  return out;
}

}  // namespace

base::Result<upnpRoot> parseDescription(std::string_view xml) {
  pugi::xml_document doc;
  auto res = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) return base::fail(base::Code::Invalid, std::string("parse device description: ") + res.description());
  pugi::xml_node root = doc.document_element();
  if (!root) return base::fail(base::Code::Invalid, "parse device description: no root element");
  upnpRoot r;
  if (auto b = childNamed(root, "URLBase")) r.URLBase = std::string(base::trimSpace(b.text().get()));
  // A description without a device is no error here; it leaves an empty tree, in which
  // findWANService finds no service.
  if (auto d = childNamed(root, "device")) readDevice(d, r.Device, 0);
  return r;
}

const upnpService* firstWANService(const upnpDevice& root) { return search(root); }

// The cases run from the most complete reference to the least: own scheme, own host, own path,
// nothing but a query. Each takes from the base only the parts that the reference lacks.
base::Result<std::string> upnpResolveURL(std::string_view baseText, std::string_view refText) {
  auto b = net::parseUrl(baseText);
  if (!b) return base::fail(b.error());
  auto r = net::parseUrl(refText);
  if (!r) return base::fail(r.error());
  // Drop the fragment of the reference; parseUrl has already done so for its parts.
  if (!r->scheme.empty()) {
    net::Url t = *r;
    return compose(t, removeDotSegments(t.path));
  }
  net::Url t;
  t.scheme = b->scheme;
  bool refHasAuthority = base::startsWith(refText, "//");
  if (refHasAuthority) {
    t.host = r->host;
    t.path = removeDotSegments(r->path);
    t.hasQuery = r->hasQuery;
    t.rawQuery = r->rawQuery;
    return compose(t, t.path);
  }
  t.host = b->host;
  if (r->path.empty()) {
    t.path = b->path;
    // With an empty path the base's query is kept, unless the reference brings its own.
    t.hasQuery = r->hasQuery || b->hasQuery;
    t.rawQuery = r->hasQuery ? r->rawQuery : b->rawQuery;
  } else {
    if (r->path.front() == '/') {
      t.path = removeDotSegments(r->path);
    } else {
      std::string merged;
      // Without this slash a relative path would run straight into the host name.
      if (!b->host.empty() && b->path.empty()) {
        merged = "/" + r->path;
      } else {
        auto slash = b->path.rfind('/');
        // Replaces what follows the last slash of the base path: "/desc/root.xml" with "ctl/wan"
        // gives "/desc/ctl/wan".
        merged = (slash == std::string::npos ? std::string() : b->path.substr(0, slash + 1)) + r->path;
      }
      t.path = removeDotSegments(merged);
    }
    t.hasQuery = r->hasQuery;
    t.rawQuery = r->rawQuery;
  }
  return compose(t, t.path);
}

base::Result<wanService> findWANService(const Settings& s, const std::string& descURL) {
  net::HttpClientOptions o;
  o.maxBody = std::size_t(1) << 20;
  o.allowHttps = false;
  auto resp = net::httpGet(descURL, stepDeadline(s, s.describeTimeout), o);
  if (!resp) return base::fail(resp.error());
  if (resp->statusCode != 200) {
    return base::fail(base::Code::Refused, "GET " + descURL + ": HTTP " + std::to_string(resp->statusCode));
  }
  auto root = parseDescription(base::asString(resp->body));
  if (!root) return base::fail(root.error());
  // svc points into root, which therefore has to live until the return below.
  const upnpService* svc = firstWANService(root->Device);
  if (!svc) return base::fail(base::Code::NotFound, "no WAN connection service on the gateway");
  auto ctl = upnpResolveURL(root->URLBase.empty() ? descURL : root->URLBase, svc->ControlURL);
  if (!ctl) return base::fail(ctl.error());
  // The control URL must stay on the machine that served the description.
  auto descHost = net::parseUrl(descURL);
  // A host that is a name and not an IP literal gives no address, and the control URL is then
  // refused. The check comes after resolving because URLBase and an absolute control URL can each
  // bring in another host.
  auto gw = descHost ? net::IP::parse(descHost->hostname()) : std::nullopt;
  if (!gw || !onGateway(*ctl, *gw)) {
    return base::fail(base::Code::Refused, "control URL " + base::quote(*ctl) + " is not on the gateway");
  }
  return wanService{svc->ServiceType, *ctl};
}

}  // namespace portmap
