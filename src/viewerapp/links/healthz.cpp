#include "viewerapp/links/healthz.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "net/addr.hpp"
#include "net/httpclient.hpp"

namespace viewerapp {

namespace {

// A host name: dot-separated labels of letters, digits and hyphens.
bool isHostName(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  std::size_t label = 0;
  for (char c : h) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

// The host and port go into the request's URL as they are, so only an
// address or a name may pass: a text with "/", "?", "#" or "@" in it would
// otherwise send the request to another path or server.
base::Status checkTarget(std::string_view host, int port) {
  if (host.empty()) return base::fail(base::Code::Invalid, "no address to probe");
  if (!net::IP::parse(host) && !isHostName(host))
    return base::fail(base::Code::Invalid, "invalid host " + base::quote(host));
  if (port < 1 || port > 65535) return base::fail(base::Code::Invalid, fmt::format("invalid port {}", port));
  return {};
}

}  // namespace

void to_json(base::JsonWriter& w, const healthInfo& h) {
  w.put("ok", h.ok);
  w.put("id", h.id);
  w.put("version", h.version);
  w.put("platform", h.platform);
  w.put("port", h.port);
  w.put("mapped", h.mapped);
  w.put("lan", h.lan);
  w.put("ip6", h.ip6);
}

void from_json(base::JsonReader& r, healthInfo& h) {
  r.get("ok", h.ok);
  r.get("id", h.id);
  r.get("version", h.version);
  r.get("platform", h.platform);
  r.get("port", h.port);
  r.get("mapped", h.mapped);
  r.get("lan", h.lan);
  r.get("ip6", h.ip6);
}

healthProbe probeHealthz(std::string_view host, int port, base::Duration timeout) {
  healthProbe out;
  if (auto st = checkTarget(host, port); !st) {
    out.err = st.error();
    return out;
  }
  const auto start = std::chrono::steady_clock::now();
  net::HttpClientOptions opts;
  opts.maxBody = 64 * 1024;  // the answer is a short object
  opts.allowHttps = false;
  auto resp = net::httpGet("http://" + net::joinHostPort(host, std::to_string(port)) + "/healthz", start + timeout, opts);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  out = readHealthAnswer(resp);
  out.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return out;
}

healthProbe readHealthAnswer(const base::Result<net::HttpResponse>& resp) {
  healthProbe out;
  if (!resp) {
    out.err = resp.error();
    return out;
  }
  if (resp->statusCode != 200) {
    out.err = base::Error(base::Code::Refused, fmt::format("HTTP {}", resp->statusCode));
    return out;
  }
  healthInfo h;
  if (base::decodeJson(base::asString(resp->body), h)) {
    out.fromHost = h.ok;
  } else {
    h = healthInfo{};  // no error: the port answered all the same
  }
  out.info = std::move(h);
  return out;
}

}  // namespace viewerapp
