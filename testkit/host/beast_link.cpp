#include "testkit/host/beast_link.hpp"

#include <sys/socket.h>

#include <boost/asio/post.hpp>

#include <future>

namespace testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

base::Error linkError(const boost::system::error_code& ec, bool timedOut) {
  if (timedOut) return base::Error(base::Code::Timeout, "host link: read deadline passed");
  if (ec == websocket::error::closed || ec == asio::error::eof)
    return base::Error(base::Code::Eof, "host link: the viewer closed the link");
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
    return base::Error(base::Code::Closed, "host link: closed");
  return base::Error(base::Code::Other, "host link: " + ec.message());
}

// Reads ahead while fewer than these are waiting for the caller.
constexpr std::size_t kAheadMsgs = 8;
constexpr std::size_t kAheadBytes = std::size_t(2) << 20;
// Writes wait while this much is queued and not yet sent.
constexpr std::size_t kOutBytes = std::size_t(2) << 20;
constexpr std::size_t kSpareBuffers = 24;  // more than kOutBytes holds of file chunks

// How long Close waits for the viewer to answer its close frame.
constexpr std::chrono::seconds kCloseAnswerWait{10};
// How long the closing handshake may still take once the viewer's close
// frame was read, and once the socket was shut down. The library's close
// and a read already under way can wait on each other for good (the read
// holds the read side and waits for the write side to answer the close
// frame it read; the close holds the write side and waits for the read
// side): neither then waits on the socket any more, so nothing the socket
// does ends them.
constexpr std::chrono::milliseconds kCloseAfterAnswer{500};
constexpr std::chrono::seconds kCloseAfterShutdown{2};
// How long the end of the link waits for the I/O thread to run out of
// work before it stops it (operations stuck as above hold it forever).
constexpr std::chrono::seconds kIoDrainWait{2};
// How long Close waits for a queued write to go out before it gives up on
// the rest. A viewer that reads slowly is still a viewer: a busy machine's
// (a sanitizer build among several test programs) took more than a second
// now and then to read the next message off a full socket, and the link
// was cut under it with the last writes lost. One that never reads is cut
// off in the end.
constexpr std::chrono::seconds kWriteStallWait{10};

}  // namespace

BeastLink::BeastLink(std::unique_ptr<asio::io_context> io, std::unique_ptr<WsStream> ws)
    : io_(std::move(io)), ws_(std::move(ws)) {
  fd_ = beast::get_lowest_layer(*ws_).socket().native_handle();
  ws_->binary(true);
  ws_->read_message_max(std::uint64_t(128) << 20);
  ws_->auto_fragment(false);
  ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) {
      std::lock_guard lk(mu_);
      closeSeen_ = true;
      return;
    }
    if (kind != websocket::frame_type::pong) return;
    {
      std::lock_guard lk(mu_);
      lastPong_.assign(payload.data(), payload.size());
    }
    pongCv_.notify_all();
  });
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_->get_executor());
  std::promise<void> ioDone;
  ioDone_ = ioDone.get_future();
  thread_ = std::thread([this, ioDone = std::move(ioDone)]() mutable {
    io_->run();
    ioDone.set_value();
  });
}

BeastLink::~BeastLink() {
  {
    std::lock_guard lk(mu_);
    fdOpen_ = false;
  }
  asio::post(*io_, [this] {
    boost::system::error_code ec;
    beast::get_lowest_layer(*ws_).socket().close(ec);
  });
  work_.reset();
  if (ioDone_.wait_for(kIoDrainWait) != std::future_status::ready) io_->stop();
  thread_.join();
}

void BeastLink::shutdownSocket() {
  std::lock_guard lk(mu_);
  if (fdOpen_) ::shutdown(fd_, SHUT_RDWR);
}

base::Status BeastLink::Abort() {
  {
    std::lock_guard lk(mu_);
    if (!writeEnd_) writeEnd_ = linkError(asio::error::operation_aborted, false);
  }
  writeCv_.notify_all();
  shutdownSocket();
  return {};
}

bool BeastLink::flushWrites() {
  std::unique_lock lk(mu_);
  for (;;) {
    const std::uint64_t before = sentMsgs_;
    if (writeCv_.wait_for(lk, kWriteStallWait, [&] { return !writing_ || writeEnd_.has_value(); }))
      return true;
    if (sentMsgs_ == before) return false;
  }
}

base::Status BeastLink::Close() {
  {
    std::lock_guard lk(closeMu_);
    if (closing_) {
      shutdownSocket();
      return {};
    }
    closing_ = true;
  }
  if (!flushWrites()) {
    shutdownSocket();
    return {};
  }
  // Shared with the handler: a close that never completes must not outlive
  // what it sets.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  asio::post(*io_, [this, done] {
    ws_->async_close(websocket::close_code::normal, [done](const boost::system::error_code&) { done->set_value(); });
  });
  // The viewer answers the close frame once it has read everything sent
  // before it, which the socket's buffers can still hold megabytes of when
  // the last write went out: a busy machine's viewer took more than a
  // second for that. A viewer that never answers is cut off in the end.
  const auto giveUp = std::chrono::steady_clock::now() + kCloseAnswerWait;
  std::optional<std::chrono::steady_clock::time_point> answered;
  while (f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    const auto now = std::chrono::steady_clock::now();
    if (!answered) {
      std::lock_guard lk(mu_);
      if (closeSeen_) answered = now;
    }
    if (now > giveUp || (answered && now - *answered > kCloseAfterAnswer)) break;
  }
  if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    shutdownSocket();
    f.wait_for(kCloseAfterShutdown);
  }
  {
    std::lock_guard lk(mu_);
    if (!writeEnd_) writeEnd_ = linkError(asio::error::operation_aborted, false);
    // A read stuck with the close ends here too.
    if (!readEnd_) readEnd_ = linkError(asio::error::operation_aborted, false);
  }
  writeCv_.notify_all();
  readCv_.notify_all();
  shutdownSocket();
  return {};
}

base::Status BeastLink::SetReadDeadline(base::TimePoint t) {
  std::lock_guard lk(mu_);
  readDeadline_ = t;
  return {};
}

void BeastLink::readAhead() {
  ws_->async_read(rbuf_, [this](const boost::system::error_code& ec, std::size_t n) {
    std::unique_lock lk(mu_);
    if (ec) {
      if (ec == websocket::error::closed) peerCloseCode_ = ws_->reason().code;
      readEnd_ = linkError(ec, timedOut_);
      reading_ = false;
      lk.unlock();
      readCv_.notify_all();
      return;
    }
    // A message handed back is read into again: its size is an earlier
    // message's, so one of the same size neither allocates nor clears.
    base::Bytes out;
    if (!readSpare_.empty()) {
      out = std::move(readSpare_.back());
      readSpare_.pop_back();
    }
    lk.unlock();
    out.resize(n);
    asio::buffer_copy(asio::buffer(out), rbuf_.data());
    lk.lock();
    rbuf_.consume(n);
    aheadBytes_ += n;
    ahead_.push_back(std::move(out));
    reading_ = !readEnd_ && ahead_.size() < kAheadMsgs && aheadBytes_ < kAheadBytes;
    const bool more = reading_;
    lk.unlock();
    readCv_.notify_all();
    if (more) readAhead();
  });
}

base::Result<base::Bytes> BeastLink::ReadMsg() {
  std::unique_lock lk(mu_);
  const base::TimePoint deadline = readDeadline_;
  auto ready = [&] { return !ahead_.empty() || readEnd_.has_value(); };
  if (!ready() && !reading_) {
    reading_ = true;
    asio::post(*io_, [this] { readAhead(); });
  }
  if (deadline != base::TimePoint{} && deadline != base::TimePoint::max()) {
    if (!readCv_.wait_until(lk, deadline, ready)) {
      // The stream cannot be read again after a cancelled read: the link
      // ends, as a read that outlived its deadline always ended it.
      timedOut_ = true;
      readEnd_ = linkError({}, true);
      asio::post(*io_, [this] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().cancel(ignored);
      });
      return base::fail(*readEnd_);
    }
  } else {
    readCv_.wait(lk, ready);
  }
  if (ahead_.empty()) return base::fail(*readEnd_);
  base::Bytes out = std::move(ahead_.front());
  ahead_.pop_front();
  aheadBytes_ -= out.size();
  if (!reading_ && !readEnd_) {
    reading_ = true;
    asio::post(*io_, [this] { readAhead(); });
  }
  return out;
}

void BeastLink::writeNext() {
  const base::Bytes* front;
  {
    std::lock_guard lk(mu_);
    front = &outq_.front();  // stays in place until its write is done
  }
  ws_->async_write(asio::buffer(front->data(), front->size()), [this](const boost::system::error_code& ec, std::size_t) {
    bool more;
    {
      std::lock_guard lk(mu_);
      base::Bytes done = std::move(outq_.front());
      outq_.pop_front();
      outBytes_ -= done.size();
      ++sentMsgs_;
      if (keepSent_)
        kept_.push_back(std::move(done));
      else if (spare_.size() < kSpareBuffers && done.capacity() <= kOutBytes)
        spare_.push_back(std::move(done));
      if (ec && !writeEnd_) writeEnd_ = linkError(ec, false);
      if (writeEnd_) {
        // Nothing is sent after a failed send.
        outq_.clear();
        outBytes_ = 0;
      }
      writing_ = !outq_.empty();
      more = writing_;
    }
    writeCv_.notify_all();
    if (more) writeNext();
  });
}

base::Status BeastLink::WriteMsg(base::ByteView msg) {
  base::Bytes copy = spareBuffer();
  copy.assign(msg.begin(), msg.end());
  return WriteOwned(std::move(copy));
}

base::Status BeastLink::WriteOwned(base::Bytes msg) {
  std::unique_lock lk(mu_);
  writeCv_.wait(lk, [&] { return outBytes_ < kOutBytes || writeEnd_.has_value(); });
  if (writeEnd_) return base::fail(*writeEnd_);
  outBytes_ += msg.size();
  outq_.push_back(std::move(msg));
  if (!writing_) {
    writing_ = true;
    asio::post(*io_, [this] { writeNext(); });
  }
  return {};
}

base::Bytes BeastLink::spareBuffer() {
  std::lock_guard lk(mu_);
  if (spare_.empty()) return {};
  base::Bytes b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void BeastLink::recycle(base::Bytes msg) {
  // A rare huge message is not kept.
  if (msg.capacity() > kOutBytes) return;
  std::lock_guard lk(mu_);
  if (readSpare_.size() < kSpareBuffers) readSpare_.push_back(std::move(msg));
}

void BeastLink::keepSent(bool on) {
  std::vector<base::Bytes> drop;
  std::lock_guard lk(mu_);
  keepSent_ = on;
  if (!on) drop.swap(kept_);
}

bool BeastLink::waitSent(base::Duration limit) {
  std::unique_lock lk(mu_);
  return writeCv_.wait_for(lk, limit, [&] { return !writing_ || writeEnd_.has_value(); });
}

std::optional<base::Duration> BeastLink::ping(base::Duration limit) {
  std::string payload;
  {
    std::lock_guard lk(mu_);
    payload = "ping " + std::to_string(++pings_);
  }
  const auto t0 = std::chrono::steady_clock::now();
  asio::post(*io_, [this, payload] {
    ws_->async_ping(websocket::ping_data(payload.data(), payload.size()), [](const boost::system::error_code&) {});
  });
  std::unique_lock lk(mu_);
  if (!pongCv_.wait_for(lk, limit, [&] { return lastPong_ == payload; })) return std::nullopt;
  return std::chrono::steady_clock::now() - t0;
}

int BeastLink::peerCloseCode() const {
  std::lock_guard lk(mu_);
  return peerCloseCode_;
}

}  // namespace testkit
