/*
 * Serves small reads and lines from one buffer that is refilled from the stream. The unread bytes
 * are those from pos_ up to end_; taking bytes moves pos_, and fill appends at end_. Both callers
 * of fill have used up the buffer and reset the two positions first, so a refill has the whole
 * buffer to read into.
 */
#include "net/bufreader.hpp"

#include <algorithm>
#include <cstring>

namespace net {

BufReader::BufReader(StreamPtr s, std::size_t size) : s_(std::move(s)), buf_(std::max<std::size_t>(size, 16)) {}

base::Status BufReader::fill() {
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  auto n = s_->read(std::span(buf_).subspan(end_));
  if (!n) return base::fail(n.error());
  end_ += *n;
  received_ += *n;
  return {};
}

base::Result<std::size_t> BufReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return std::size_t{0};
  if (buffered() == 0) {
    // A large request skips the buffer and saves a copy. It must add to received_ itself, since
    // fill is not involved.
    if (out.size() >= buf_.size()) {
      auto n = s_->read(out);
      if (n) received_ += *n;
      return n;
    }
    pos_ = end_ = 0;
    if (auto st = fill(); !st) return base::fail(st.error());
  }
  std::size_t n = std::min(out.size(), buffered());
  std::memcpy(out.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

// Repeats read because one call may give less than asked. On failure the bytes already read stay
// in out, but their number is not reported.
base::Status BufReader::readFull(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = read(out.subspan(got));
    if (!n) return base::fail(n.error());
    got += *n;
  }
  return {};
}

base::Result<std::string> BufReader::readLine(std::size_t maxLen) {
  auto tooLong = [&] {
    return base::fail(base::Code::TooLarge, "net: line longer than " + std::to_string(maxLen) + " bytes");
  };
  std::string line;
  for (;;) {
    auto* begin = buf_.data() + pos_;
    auto* nl = static_cast<std::uint8_t*>(std::memchr(begin, '\n', buffered()));
    std::size_t take = nl ? static_cast<std::size_t>(nl - begin) : buffered();
    line.append(reinterpret_cast<const char*>(begin), take);
    pos_ += take;
    if (nl) {
      ++pos_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > maxLen) return tooLong();
      return line;
    }
    // With maxLen 5, "hello\r" has 6 characters and must wait for its "\n". Checking on each
    // refill keeps an endless line from growing without bound.
    if (line.size() > maxLen + 1) return tooLong();  // + 1: a '\r' may still be followed by '\n'
    // Everything buffered has been moved into line, so the buffer can restart from the front. If
    // the refill fails, that partial line is lost to later reads.
    pos_ = end_ = 0;
    if (auto st = fill(); !st) return base::fail(st.error());
  }
}

base::Bytes BufReader::takeBuffered(std::size_t max) {
  std::size_t n = std::min(max, buffered());
  base::Bytes out(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  return out;
}

}  // namespace net
