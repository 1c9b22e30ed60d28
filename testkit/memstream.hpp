#pragma once
// An in-memory net::Stream for unit tests: reads come from bytes fed in
// (then the end of the stream), every write call is recorded on its own, and
// deadline changes are logged, so a test can check exactly how a protocol
// writer cut its output.
#include <cstddef>
#include <mutex>
#include <vector>

#include "base/bytes.hpp"
#include "net/stream.hpp"

namespace testkit {

class MemStream : public net::Stream {
 public:
  explicit MemStream(base::Bytes input = {}, std::size_t readChunk = 1 << 20);

  void feed(base::ByteView more);

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  base::Result<std::size_t> write(base::ByteView data) override;
  base::Status close() override;
  base::Status setReadDeadline(base::TimePoint t) override;
  base::Status setWriteDeadline(base::TimePoint t) override;
  net::Addr localAddr() const override { return {}; }
  net::Addr remoteAddr() const override { return {}; }

  std::vector<base::Bytes> writes() const;
  base::Bytes written() const;
  std::vector<base::TimePoint> writeDeadlines() const;
  bool closed() const;

 private:
  mutable std::mutex mu_;
  base::Bytes in_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
  std::vector<base::Bytes> writes_;
  std::vector<base::TimePoint> writeDeadlines_;
  bool closed_ = false;
};

}  // namespace testkit
