// The head of an HTTP answer from a server we do not control (gateways, the
// update server, a host's health answer): status line and header fields.
#include <cstdint>
#include <memory>

#include "fuzz/memstream.hpp"
#include "net/bufreader.hpp"
#include "net/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto s = std::make_shared<fuzz::MemStream>(data + 1, size - 1, 1 + data[0] % 32);
  net::BufReader br(s, 512);
  net::HttpLimits limits;
  limits.maxLine = 1024;
  limits.maxHeaderBytes = 4096;
  limits.maxFields = 16;
  auto r = net::readResponseHead(br, limits);
  if (r && r->header.fields.size() > limits.maxFields) __builtin_trap();
  return 0;
}
