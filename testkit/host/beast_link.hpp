#pragma once
// The server end of one upgraded WebSocket connection as a session
// transport, built on Boost.Beast so that it shares no code with the
// viewer's own WebSocket client. Beast's stream is not safe to drive from
// several threads, so every operation runs on the link's own I/O thread and
// the transport's callers wait for their result.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <mutex>
#include <thread>

#include "vtransport/transport.hpp"

namespace testkit {

class BeastLink final : public vtransport::Transport {
 public:
  using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  // ws must already be upgraded and bound to io (the link takes both).
  BeastLink(std::unique_ptr<boost::asio::io_context> io, std::unique_ptr<WsStream> ws);
  ~BeastLink() override;
  BeastLink(const BeastLink&) = delete;
  BeastLink& operator=(const BeastLink&) = delete;

  // Sends a close frame (normal closure) and waits at most 1 s for the
  // closing handshake, then drops the connection.
  base::Status Close() override;
  // Drops the connection at once; blocked reads and writes fail.
  base::Status Abort() override;
  base::Result<base::Bytes> ReadMsg() override;
  // Applies to the reads that start after it. A read that outlives it
  // ends the link (the stream cannot be read again after a cancelled read).
  base::Status SetReadDeadline(base::TimePoint t) override;
  base::Status WriteMsg(base::ByteView msg) override;

  // The close code the viewer sent, 0 when none came.
  int peerCloseCode() const;

 private:
  void shutdownSocket();

  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<WsStream> ws_;
  boost::asio::steady_timer readTimer_;
  boost::beast::flat_buffer rbuf_;
  std::thread thread_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;

  mutable std::mutex mu_;
  base::TimePoint readDeadline_{};
  bool fdOpen_ = true;  // the socket is not closed yet (shutdown is still safe)
  int fd_ = -1;
  int peerCloseCode_ = 0;
  std::mutex writeMu_;  // one Beast write at a time
  std::mutex closeMu_;
  bool closing_ = false;
};

}  // namespace testkit
