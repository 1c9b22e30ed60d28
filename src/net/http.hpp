#pragma once
// The head of an HTTP/1.1 answer (status line and header fields), read
// through a BufReader with bounded sizes, so a hostile server cannot make the
// reader hold unbounded text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/bufreader.hpp"

namespace net {

// Header fields in arrival order; names compare without regard to case.
struct HttpHeader {
  std::vector<std::pair<std::string, std::string>> fields;

  void add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
  std::vector<std::string> values(std::string_view name) const;
  // The first value, "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
};

struct HttpResponse {
  std::string proto;    // "HTTP/1.1"
  int statusCode = 0;   // 101
  std::string status;   // code and reason: "403 Forbidden"
  HttpHeader header;
  base::Bytes body;     // as much of the body as the reader of the answer took
};

struct HttpLimits {
  std::size_t maxLine = 16 * 1024;
  std::size_t maxHeaderBytes = 64 * 1024;
  std::size_t maxFields = 256;
};

// Reads the status line and the header fields up to the empty line; the body
// stays in br. Errors: "http: malformed answer %q", "http: malformed status
// code %q", "http: malformed version %q", "http: malformed header line %q",
// "http: answer header too large" (Code::Invalid / TooLarge); read errors
// of the stream pass through.
base::Result<HttpResponse> readResponseHead(BufReader& br, const HttpLimits& limits = {});

// The canonical form of a header name ("sec-websocket-key" gives
// "Sec-Websocket-Key"); a name with characters outside the token set is
// returned as it is.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace net
