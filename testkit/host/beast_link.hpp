#pragma once
// The server end of one upgraded WebSocket connection as a session
// transport, built on Boost.Beast so that it shares no code with the
// viewer's own WebSocket client. Beast's stream is not safe to drive from
// several threads, so every operation runs on the link's own I/O thread.
// Handing every message across threads and waiting for it held a file
// transfer to one message per two wake-ups, so both directions are queued:
// once the first message is asked for, the I/O thread reads ahead of the
// caller (a few messages at most), and a write is copied into a bounded
// queue that the I/O thread sends in order while the caller goes on. Each
// direction keeps the order of its messages; nothing is read ahead past an
// error, and a write that fails fails every write after it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

  // Sends what is queued, then a close frame (normal closure), and waits at
  // most 10 s for the closing handshake, then drops the connection. Queued
  // writes that make no progress for 10 s are dropped with the connection.
  base::Status Close() override;
  // Drops the connection at once; blocked reads and writes fail.
  base::Status Abort() override;
  base::Result<base::Bytes> ReadMsg() override;
  // Applies to the reads that start after it. A read that outlives it
  // ends the link (the stream cannot be read again after a cancelled read):
  // messages read ahead before that are still handed out first.
  base::Status SetReadDeadline(base::TimePoint t) override;
  // Queues a copy of msg and returns; waits only while the queue is full.
  // A failed send is reported by the writes after it.
  base::Status WriteMsg(base::ByteView msg) override;
  // The same for a message whose buffer the link takes, without a copy.
  base::Status WriteOwned(base::Bytes msg);
  // A buffer of a message already sent, to build the next one in (empty
  // when none is left); its size is the old message's, so growing it to
  // one of the same size writes nothing.
  base::Bytes spareBuffer();
  // Gives a message ReadMsg handed out back to be read into again.
  void recycle(base::Bytes msg);

  // The close code the viewer sent, 0 when none came.
  int peerCloseCode() const;

  // Waits at most `limit` until every message queued has been handed to
  // the socket; false when some still wait.
  bool waitSent(base::Duration limit);
  // While on, the buffers of the messages sent stay allocated (and
  // resident) until it is turned off, so that a measure of the process's
  // memory sees only what the far end does with them.
  void keepSent(bool on);

  // Sends a ping and waits at most `limit` for the viewer's pong: how long
  // it took, or nullopt. A pong is seen while the link reads (its owner
  // asks for messages), and the viewer answers while its reader reads.
  std::optional<base::Duration> ping(base::Duration limit);

 private:
  void shutdownSocket();
  void readAhead();  // on the I/O thread
  void writeNext();  // on the I/O thread, with a message queued
  // Waits until the queue is empty or stuck for 10 s; false when stuck.
  bool flushWrites();

  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<WsStream> ws_;
  boost::beast::flat_buffer rbuf_;
  std::thread thread_;
  std::future<void> ioDone_;  // ready once the I/O thread's run returned
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;

  mutable std::mutex mu_;
  base::TimePoint readDeadline_{};
  bool fdOpen_ = true;  // the socket is not closed yet (shutdown is still safe)
  int fd_ = -1;
  int peerCloseCode_ = 0;
  bool closeSeen_ = false;  // the viewer's close frame was read
  // Messages read ahead, and how the reading ended once it has.
  std::condition_variable readCv_;
  std::deque<base::Bytes> ahead_;
  std::size_t aheadBytes_ = 0;
  bool reading_ = false;  // a read is under way on the I/O thread
  bool timedOut_ = false;
  std::optional<base::Error> readEnd_;
  // Messages waiting to be sent (the front one is being sent while
  // writing_), buffers kept for reuse, and the first failed send.
  std::condition_variable writeCv_;
  std::deque<base::Bytes> outq_;
  std::size_t outBytes_ = 0;
  std::uint64_t sentMsgs_ = 0;
  bool writing_ = false;
  std::vector<base::Bytes> spare_;
  bool keepSent_ = false;
  std::vector<base::Bytes> kept_;  // sent while keepSent_
  std::vector<base::Bytes> readSpare_;  // handed back by recycle
  std::optional<base::Error> writeEnd_;
  std::mutex closeMu_;
  bool closing_ = false;
  // The payload of the last pong (under mu_), and the number of pings sent.
  std::condition_variable pongCv_;
  std::string lastPong_;
  std::uint64_t pings_ = 0;
};

}  // namespace testkit
