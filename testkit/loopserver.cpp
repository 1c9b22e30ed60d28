/*
 * Accepts on one thread and runs each handler on another, listed in conns_ until the server is
 * destroyed. The mutex orders accepting against stop(): a connection is either listed before
 * stopping_ is set, and so shut down and joined, or dropped unhandled.
 */
#include "testkit/loopserver.hpp"

#include <sys/socket.h>

namespace testkit {

namespace asio = boost::asio;
using asio::ip::tcp;

LoopServer::LoopServer(Handler h, const std::string& ip, std::uint16_t port) : acc_(io_), h_(std::move(h)), ip_(ip) {
  tcp::endpoint ep(asio::ip::make_address(ip), port);
  acc_.open(ep.protocol());
  acc_.set_option(tcp::acceptor::reuse_address(true));
  acc_.bind(ep);
  acc_.listen();
  port_ = acc_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopServer::~LoopServer() { stop(); }

int LoopServer::accepted() const {
  std::lock_guard lk(mu_);
  return accepted_;
}

void LoopServer::acceptLoop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket sock(io_);
    acc_.accept(sock, ec);
    std::lock_guard lk(mu_);
    if (stopping_) return;
    if (ec) {
      if (ec == asio::error::connection_aborted) continue;
      return;
    }
    ++accepted_;
    conns_.emplace_back();
    Conn* c = &conns_.back();
    c->fd = sock.native_handle();
    c->t = std::thread([this, c, s = std::move(sock)]() mutable {
      try {
        h_(s);
      } catch (...) {
        // A handler that throws only ends its connection.
      }
      std::lock_guard lk(mu_);
      // Cleared under the lock before the close, so stop() cannot shut down a descriptor number
      // the system has meanwhile reused.
      c->fd = -1;
      boost::system::error_code ignored;
      s.close(ignored);
    });
  }
}

void LoopServer::stop() {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(acc_.native_handle(), SHUT_RDWR);
    for (auto& c : conns_)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  // Joined without the lock, which the other threads need to finish. After this join conns_ no
  // longer grows.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& c : conns_)
    if (c.t.joinable()) c.t.join();
  boost::system::error_code ignored;
  acc_.close(ignored);
}

}  // namespace testkit
