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

}  // namespace

BeastLink::BeastLink(std::unique_ptr<asio::io_context> io, std::unique_ptr<WsStream> ws)
    : io_(std::move(io)), ws_(std::move(ws)), readTimer_(*io_) {
  fd_ = beast::get_lowest_layer(*ws_).socket().native_handle();
  ws_->binary(true);
  ws_->read_message_max(std::uint64_t(128) << 20);
  ws_->auto_fragment(false);
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_->get_executor());
  thread_ = std::thread([this] { io_->run(); });
}

BeastLink::~BeastLink() {
  {
    std::lock_guard lk(mu_);
    fdOpen_ = false;
  }
  asio::post(*io_, [this] {
    boost::system::error_code ec;
    readTimer_.cancel();
    beast::get_lowest_layer(*ws_).socket().close(ec);
  });
  work_.reset();
  thread_.join();
}

void BeastLink::shutdownSocket() {
  std::lock_guard lk(mu_);
  if (fdOpen_) ::shutdown(fd_, SHUT_RDWR);
}

base::Status BeastLink::Abort() {
  shutdownSocket();
  return {};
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
  std::promise<void> done;
  auto f = done.get_future();
  asio::post(*io_, [this, &done] {
    ws_->async_close(websocket::close_code::normal, [&done](const boost::system::error_code&) { done.set_value(); });
  });
  if (f.wait_for(std::chrono::seconds(1)) != std::future_status::ready) shutdownSocket();
  f.wait();
  shutdownSocket();
  return {};
}

base::Status BeastLink::SetReadDeadline(base::TimePoint t) {
  std::lock_guard lk(mu_);
  readDeadline_ = t;
  return {};
}

base::Result<base::Bytes> BeastLink::ReadMsg() {
  base::TimePoint deadline;
  {
    std::lock_guard lk(mu_);
    deadline = readDeadline_;
  }
  std::promise<base::Result<base::Bytes>> result;
  auto f = result.get_future();
  auto timedOut = std::make_shared<bool>(false);
  asio::post(*io_, [this, &result, deadline, timedOut] {
    if (deadline != base::TimePoint{} && deadline != base::TimePoint::max()) {
      readTimer_.expires_at(deadline);
      readTimer_.async_wait([this, timedOut](const boost::system::error_code& ec) {
        if (ec) return;
        *timedOut = true;
        boost::system::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().cancel(ignored);
      });
    }
    ws_->async_read(rbuf_, [this, &result, timedOut](const boost::system::error_code& ec, std::size_t n) {
      readTimer_.cancel();
      if (ec) {
        if (ec == websocket::error::closed) {
          std::lock_guard lk(mu_);
          peerCloseCode_ = ws_->reason().code;
        }
        result.set_value(base::fail(linkError(ec, *timedOut)));
        return;
      }
      base::Bytes out(n);
      asio::buffer_copy(asio::buffer(out), rbuf_.data());
      rbuf_.consume(n);
      result.set_value(std::move(out));
    });
  });
  return f.get();
}

base::Status BeastLink::WriteMsg(base::ByteView msg) {
  std::lock_guard wl(writeMu_);
  std::promise<base::Status> result;
  auto f = result.get_future();
  asio::post(*io_, [this, &result, msg] {
    ws_->async_write(asio::buffer(msg.data(), msg.size()),
                     [&result](const boost::system::error_code& ec, std::size_t) {
                       if (ec)
                         result.set_value(base::fail(linkError(ec, false)));
                       else
                         result.set_value(base::Status{});
                     });
  });
  return f.get();
}

int BeastLink::peerCloseCode() const {
  std::lock_guard lk(mu_);
  return peerCloseCode_;
}

}  // namespace testkit
