#pragma once
// A bidirectional byte stream with deadlines: what the WebSocket link and the
// TLS client run over, whether the bytes travel on TCP, TLS or a test pipe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"

namespace net {

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads at least one byte (buf must not be empty). The end of the stream
  // is an error with Code::Eof; a passed read deadline one with Code::Timeout.
  virtual base::Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
  // Writes some of data (at least one byte unless data is empty).
  virtual base::Result<std::size_t> write(base::ByteView data) = 0;
  // Wakes every call blocked in the stream; later calls fail with Code::Closed.
  virtual base::Status close() = 0;
  // Deadlines on the steady clock; noDeadline or TimePoint{} clears them.
  // A call already blocked sees a changed deadline at once.
  virtual base::Status setReadDeadline(base::TimePoint t) = 0;
  virtual base::Status setWriteDeadline(base::TimePoint t) = 0;
  virtual Addr localAddr() const = 0;
  virtual Addr remoteAddr() const = 0;

  base::Status setDeadline(base::TimePoint t);
  // Fills buf completely; a stream that ends early gives Code::Eof.
  base::Status readFull(std::span<std::uint8_t> buf);
  // Writes all of data or fails.
  base::Status writeAll(base::ByteView data);
};

using StreamPtr = std::shared_ptr<Stream>;

}  // namespace net
