#pragma once
// A small HTTP/1.1 client for the request/answer exchanges of the gateway,
// relay, portal and update clients: one request per connection, one deadline
// over connect, send and answer, bodies framed by Content-Length, chunked
// coding or the end of the connection, and a bound on every part of the
// answer, so a hostile or broken server can neither hold the caller past its
// deadline nor make it buffer without limit. Redirects are not followed:
// a 3xx answer is returned to the caller as it is.
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/bufreader.hpp"
#include "net/http.hpp"
#include "net/tls.hpp"

namespace net {

class TcpConn;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // "http://host[:port]/path?query" or "https://..."
  // Extra header fields, sent in this order after Host. Names must be tokens
  // and values must not hold control characters other than tab.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with Content-Length when not empty, or for POST and PUT
};

struct HttpClientOptions {
  // The most body bytes taken from an answer.
  std::size_t maxBody = std::size_t(1) << 20;
  // Over maxBody: false cuts the body at maxBody (the rest is never read),
  // true fails with Code::TooLarge.
  bool failOverLimit = false;
  HttpLimits head{};
  // Trusted CAs for https; absent: the system's store.
  std::shared_ptr<const TlsRoots> roots{};
  // Schemes the caller accepts; a URL with another fails before any dial.
  bool allowHttps = true;
  // Called on the TCP connection of a plain http request once it is made,
  // before anything is sent; a failure ends the request with that error and
  // nothing is sent (whom a loopback connection reached, say). An https
  // request with a check fails before any dial.
  std::function<base::Status(const TcpConn&)> checkConn{};
  // When given, how many bytes of the answer arrived, also where the call
  // failed (0: the connection ended, or the time ran out, before any).
  std::uint64_t* answerBytes = nullptr;
  // Requested: the call ends at once, its connection closed (Code::Closed
  // or the read's own error).
  std::stop_token stop{};
};

// Runs one request and reads the whole answer (status, header and body up to
// the limit), all before deadline. Errors: "http: unsupported scheme %q",
// "http: missing host in %q", "http: invalid header field %q" (Code::Invalid),
// dial and read errors as they come (Code::Timeout when the deadline passed),
// "http: body over %d bytes" (Code::TooLarge), "http: malformed chunked
// body" (Code::Invalid), "http: unexpected end of body" (Code::Eof).
base::Result<HttpResponse> httpDo(const HttpRequest& req, base::TimePoint deadline,
                                  const HttpClientOptions& opts = {});

// Reads the answer to one request made with `method` as httpDo does, from
// whatever carries it: interim 1xx answers skipped, the body framed and
// bounded by opts. The caller's deadline on the stream bounds the reads.
base::Result<HttpResponse> readHttpAnswer(BufReader& br, std::string_view method, const HttpClientOptions& opts = {});

// GET of url.
base::Result<HttpResponse> httpGet(std::string_view url, base::TimePoint deadline,
                                   const HttpClientOptions& opts = {});

}  // namespace net
