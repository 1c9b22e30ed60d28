// Whole HTTP answers from a server we do not control, bodies included:
// Content-Length, chunked coding with extensions and trailers, and the end
// of the connection, bounded by the caller's limit. The first byte picks
// the client and how the answer is cut into reads:
//   bit 0     the client of the gateways, relay and health checks (whole
//             answer at once) or the update download's (body piece by piece)
//   bit 1     a HEAD request (first client) / small reads of the body
//   bit 2     an answer over the limit fails instead of being cut
//   bits 3-7  the size of each read from the connection
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/memstream.hpp"
#include "net/bufreader.hpp"
#include "net/httpclient.hpp"
#include "selfupdate/http_get.hpp"

namespace {

constexpr std::size_t kLimit = 4096;

void wholeAnswer(std::shared_ptr<fuzz::MemStream> s, bool head, bool failOver) {
  net::BufReader br(s);
  net::HttpClientOptions o;
  o.maxBody = kLimit;
  o.failOverLimit = failOver;
  o.head.maxLine = 1024;
  o.head.maxHeaderBytes = 4096;
  o.head.maxFields = 32;
  auto r = net::readHttpAnswer(br, head ? "HEAD" : "GET", o);
  if (!r) return;
  if (r->body.size() > kLimit) __builtin_trap();
  if (head && !r->body.empty()) __builtin_trap();
}

void pieceByPiece(std::shared_ptr<fuzz::MemStream> s, std::size_t total, bool small) {
  auto get = selfupdate::HttpGet::answerOn(s);
  if (!get->readHead()) return;
  std::vector<std::uint8_t> buf(small ? 3 : 1024);
  std::size_t got = 0;
  for (;;) {
    auto n = get->readBody(buf);
    if (!n) return;
    if (*n > buf.size()) __builtin_trap();
    if (*n == 0) break;
    got += *n;
    // The body cannot hold more than the bytes that came in.
    if (got > total) __builtin_trap();
  }
  // Once the body ended, it stays ended.
  auto again = get->readBody(buf);
  if (again && *again != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t sel = data[0];
  auto s = std::make_shared<fuzz::MemStream>(data + 1, size - 1, 1 + (sel >> 3));
  if (sel & 1)
    pieceByPiece(s, size - 1, sel & 2);
  else
    wholeAnswer(s, sel & 2, sel & 4);
  return 0;
}
