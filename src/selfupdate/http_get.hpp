#pragma once
// One HTTP/1.1 GET whose answer body is read piece by piece, so that the
// caller can count what arrived, stop at a limit and cancel a read that
// waits too long from another thread. The update check reads its manifest
// and downloads the program file with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/bufreader.hpp"
#include "net/http.hpp"
#include "net/stream.hpp"
#include "net/tls.hpp"

namespace selfupdate {

class HttpGet {
 public:
  struct Options {
    // Trusted CAs for https; null: the system's store.
    std::shared_ptr<const net::TlsRoots> roots;
    // Bounds the dial and the TLS handshake (steady clock).
    base::TimePoint connectDeadline = base::TimePoint::max();
  };

  // Dials the URL's host ("http" or "https") and sends the request.
  // Errors: URL errors, "unsupported protocol scheme %q", dial and write
  // errors as they come.
  static base::Result<std::unique_ptr<HttpGet>> send(std::string_view url, const Options& opts);
  // Reads the answer from a connection on which the request has gone out
  // already (send does that, and so can a test with a stream of its own).
  static std::unique_ptr<HttpGet> answerOn(net::StreamPtr conn);

  ~HttpGet();
  HttpGet(const HttpGet&) = delete;
  HttpGet& operator=(const HttpGet&) = delete;

  // Reads the status line and the header fields (interim 1xx answers are
  // skipped). The body stays to be read with readBody().
  base::Result<net::HttpResponse> readHead();

  // Reads some of the body into buf (not empty); 0 at the end of the body.
  // A body that ends before its announced length or chunk fails with
  // "unexpected EOF" (Code::Eof); a broken chunked coding with "malformed
  // chunked encoding" (Code::Invalid).
  base::Result<std::size_t> readBody(std::span<std::uint8_t> buf);

  // Deadline (steady clock) for every later read; TimePoint::max() clears it.
  void setDeadline(base::TimePoint t);
  // Wakes a read blocked in another thread; it and every later read fail.
  // Safe to call from any thread, also more than once.
  void cancel();

 private:
  enum class Framing { None, Length, Chunked, ToEnd };

  explicit HttpGet(net::StreamPtr conn);
  base::Result<std::size_t> readChunked(std::span<std::uint8_t> buf);

  net::StreamPtr conn_;
  net::BufReader br_;
  Framing framing_ = Framing::None;
  std::uint64_t left_ = 0;      // of the announced length, or of the current chunk
  bool chunkOpen_ = false;      // inside a chunk whose closing line is still to read
  bool done_ = false;
};

// When head is a redirect (a 3xx status other than 304), writes to the
// standard log that `what` was redirected, the status and where to: the
// update check does not follow redirects and fails on the status, which
// would otherwise leave no trace of why.
void noteRedirect(std::string_view what, const net::HttpResponse& head);

}  // namespace selfupdate
