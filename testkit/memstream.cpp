/*
 * Stands in for a network stream: read takes bytes from a buffer that feed extends, and write
 * keeps each call as its own entry. One mutex guards all the state, and the accessors return
 * copies, so a test may inspect the stream while another thread uses it.
 */
#include "testkit/memstream.hpp"

#include <algorithm>
#include <cstring>

#include "net/socket.hpp"

namespace testkit {

MemStream::MemStream(base::Bytes input, std::size_t readChunk) : in_(std::move(input)), chunk_(readChunk) {}

void MemStream::feed(base::ByteView more) {
  std::lock_guard lk(mu_);
  in_.insert(in_.end(), more.begin(), more.end());
}

base::Result<std::size_t> MemStream::read(std::span<std::uint8_t> buf) {
  std::lock_guard lk(mu_);
  if (closed_) return base::fail(net::closedError("read"));
  // Reading never waits, and the end is not final: bytes fed later can be read again.
  if (pos_ >= in_.size()) return base::fail(net::eofError("read"));
  // With 10 bytes left and a chunk of 4, a large buffer gets 4, 4, then 2.
  std::size_t n = std::min({buf.size(), in_.size() - pos_, chunk_});
  std::memcpy(buf.data(), in_.data() + pos_, n);
  pos_ += n;
  return n;
}

base::Result<std::size_t> MemStream::write(base::ByteView data) {
  std::lock_guard lk(mu_);
  if (closed_) return base::fail(net::closedError("write"));
  writes_.emplace_back(data.begin(), data.end());
  return data.size();
}

base::Status MemStream::close() {
  std::lock_guard lk(mu_);
  if (closed_) return base::fail(net::closedError("close"));
  closed_ = true;
  return {};
}

// Accepted but not recorded, since reads never block.
base::Status MemStream::setReadDeadline(base::TimePoint) { return {}; }

base::Status MemStream::setWriteDeadline(base::TimePoint t) {
  std::lock_guard lk(mu_);
  writeDeadlines_.push_back(t);
  return {};
}

std::vector<base::Bytes> MemStream::writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}

base::Bytes MemStream::written() const {
  std::lock_guard lk(mu_);
  base::Bytes all;
  for (const auto& w : writes_) all.insert(all.end(), w.begin(), w.end());
  return all;
}

std::vector<base::TimePoint> MemStream::writeDeadlines() const {
  std::lock_guard lk(mu_);
  return writeDeadlines_;
}

bool MemStream::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace testkit
