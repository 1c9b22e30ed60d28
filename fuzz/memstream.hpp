#pragma once
// A stream over a fixed buffer for the fuzz targets: reads hand out the
// input in small pieces (so every reader's partial-read paths run), writes
// are kept so a target can look at what the code answered.
#include <algorithm>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "net/stream.hpp"

namespace fuzz {

class MemStream : public net::Stream {
 public:
  MemStream(const std::uint8_t* data, std::size_t size, std::size_t piece = 7)
      : in_(data, data + size), piece_(piece ? piece : 1) {}

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (closed_) return base::fail(base::Code::Closed, "closed");
    if (pos_ >= in_.size()) return base::fail(base::Code::Eof, "EOF");
    std::size_t n = std::min({buf.size(), in_.size() - pos_, piece_});
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  base::Result<std::size_t> write(base::ByteView data) override {
    if (closed_) return base::fail(base::Code::Closed, "closed");
    // Bounded, so a target that answers every frame cannot grow without end.
    if (out_.size() < (1u << 20)) out_.insert(out_.end(), data.begin(), data.end());
    return data.size();
  }
  base::Status close() override {
    closed_ = true;
    return {};
  }
  base::Status setReadDeadline(base::TimePoint) override { return {}; }
  base::Status setWriteDeadline(base::TimePoint) override { return {}; }
  net::Addr localAddr() const override { return {}; }
  net::Addr remoteAddr() const override { return {}; }

  const base::Bytes& written() const { return out_; }

 private:
  base::Bytes in_;
  std::size_t pos_ = 0;
  std::size_t piece_;
  base::Bytes out_;
  bool closed_ = false;
};

}  // namespace fuzz
