/*
 * Builds whole-buffer transfers and a joint deadline on a stream's virtual calls, stopping at the
 * first error.
 */
#include "net/stream.hpp"

namespace net {

base::Status Stream::setDeadline(base::TimePoint t) {
  if (auto st = setReadDeadline(t); !st) return st;
  return setWriteDeadline(t);
}

base::Status Stream::readFull(std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    // If 10 bytes are wanted and 4 arrive, the next turn asks for the other 6.
    auto n = read(buf.subspan(got));
    if (!n) return base::fail(n.error());
    got += *n;
  }
  return {};
}

base::Status Stream::writeAll(base::ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = write(data.subspan(done));
    if (!n) return base::fail(n.error());
    done += *n;
  }
  return {};
}

}  // namespace net
