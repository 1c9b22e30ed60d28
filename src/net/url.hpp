#pragma once
// The parts of a URL that a network client needs: scheme, host, port, path
// and query. Control characters anywhere, and hosts or ports with characters
// they cannot contain, are errors, so a URL cannot smuggle text into a
// request line or header.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace net {

struct Url {
  std::string scheme;    // lower case; "" when the URL has none
  std::string host;      // host part as written: "example.com:8080", "[::1]:9150"
  std::string path;      // as written, "" when absent
  std::string rawQuery;  // after '?', without it
  bool hasQuery = false;  // a '?' was present (also with an empty query)

  // The host without brackets and port ("::1" for "[::1]:9150").
  std::string hostname() const;
  // The port text, "" when the URL gives none.
  std::string port() const;
  // Path and query for a request line: "/" for an empty path; characters
  // that cannot stand in a request line are percent-encoded.
  std::string requestUri() const;
};

// Errors read "parse <quoted url>: <why>" (Code::Invalid).
base::Result<Url> parseUrl(std::string_view s);

}  // namespace net
