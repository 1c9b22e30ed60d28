#pragma once
// A host's health answer: a plain HTTP GET of "/healthz" on its session
// port tells whether the port answers and which version runs there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "net/http.hpp"

namespace viewerapp {

struct healthInfo {
  bool ok = false;
  std::string id;
  std::string version;
  std::string platform;
  std::int64_t port = 0;
  std::int64_t mapped = 0;
  std::vector<std::string> lan;
  std::vector<std::string> ip6;
  bool operator==(const healthInfo&) const = default;
};

void to_json(base::JsonWriter& w, const healthInfo& h);
void from_json(base::JsonReader& r, healthInfo& h);

struct healthProbe {
  std::int64_t elapsedMs = 0;          // from just before the request to the answer
  std::optional<healthInfo> info;      // a 200 answer; empty fields when its body does not decode
  std::optional<base::Error> err;      // the request's failure, or "HTTP %d" for another status
  // The body was a host's health object saying "ok": only that shows a VYR
  // host behind the port, since any web server can answer 200.
  bool fromHost = false;
};

// GET "/healthz" on host and port within timeout. The host must be an IP
// address or a host name and the port 1 to 65535, so that no host text can
// reshape the request; anything else fails before a connection is made.
healthProbe probeHealthz(std::string_view host, int port, base::Duration timeout);

// What the answer to that request (or its failure) says; elapsedMs stays 0.
healthProbe readHealthAnswer(const base::Result<net::HttpResponse>& resp);

}  // namespace viewerapp
