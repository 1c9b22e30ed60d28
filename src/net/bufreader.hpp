#pragma once
// A buffered reader over a Stream: fewer system calls for small reads, and
// line reads for text protocols. Bytes that arrived behind what a caller
// took stay in the buffer for the next reader of the same object.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/stream.hpp"

namespace net {

class BufReader {
 public:
  explicit BufReader(StreamPtr s, std::size_t size = 4096);

  // Reads at least one byte: from the buffer when it holds any, else
  // straight from the stream for a request at least as large as the buffer.
  base::Result<std::size_t> read(std::span<std::uint8_t> out);
  base::Status readFull(std::span<std::uint8_t> out);
  // One line without its "\n" or "\r\n". A line longer than maxLen fails
  // with Code::TooLarge; the stream's end inside a line with Code::Eof.
  base::Result<std::string> readLine(std::size_t maxLen);

  std::size_t buffered() const { return end_ - pos_; }
  // Every byte read from the stream so far, taken or still buffered.
  std::uint64_t received() const { return received_; }
  // Takes up to max of the buffered bytes without reading more.
  base::Bytes takeBuffered(std::size_t max);
  std::size_t size() const { return buf_.size(); }
  Stream& stream() { return *s_; }

 private:
  base::Status fill();

  StreamPtr s_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace net
