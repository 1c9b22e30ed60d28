// The host double's server end of a WebSocket link, which reads ahead of
// its caller and queues its writes: every message comes out once, whole and
// in order, however far ahead it read or however much was queued; the
// peer's close comes after the last message, and the link's own close after
// the last queued write; a read deadline still ends the link; writes to a
// link that is gone fail instead of waiting for ever.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "testkit/host/beast_link.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A message whose bytes name its index and place, so a message lost,
// doubled, swapped or cut shows.
std::vector<std::uint8_t> message(std::size_t i) {
  static const std::size_t sizes[] = {1, 100, 70000, 300000, 5};
  std::vector<std::uint8_t> m(sizes[i % 5]);
  for (std::size_t k = 0; k < m.size(); k++) m[k] = std::uint8_t(i * 31 + k * 7 + k / 256);
  return m;
}

// A connected pair: the link under test and a plain Beast client.
struct Pair {
  asio::io_context clientIo;
  websocket::stream<tcp::socket> client{clientIo};
  std::shared_ptr<testkit::BeastLink> link;

  Pair() {
    auto io = std::make_unique<asio::io_context>();
    tcp::acceptor acc(*io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acc.local_endpoint().port();
    auto accepted = std::async(std::launch::async, [&] {
      auto ws = std::make_unique<testkit::BeastLink::WsStream>(acc.accept());
      ws->accept();
      return ws;
    });
    client.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    client.handshake("127.0.0.1", "/");
    client.binary(true);
    auto ws = accepted.get();
    link = std::make_shared<testkit::BeastLink>(std::move(io), std::move(ws));
  }
};

TEST(BeastLink, EveryMessageOnceInOrderThenThePeersClose) {
  Pair p;
  constexpr std::size_t kN = 200;  // far more than the link reads ahead
  auto writer = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < kN; i++) p.client.write(asio::buffer(message(i)));
    p.client.close(websocket::close_code::normal);
  });
  for (std::size_t i = 0; i < kN; i++) {
    // A slow reader now and then, so that the link has run ahead.
    if (i % 50 == 0) std::this_thread::yield();
    auto m = p.link->ReadMsg();
    ASSERT_TRUE(m) << i << ": " << m.error().message();
    ASSERT_EQ(*m, message(i)) << i;
  }
  auto end = p.link->ReadMsg();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code(), base::Code::Eof);
  EXPECT_EQ(p.link->peerCloseCode(), 1000);
  writer.get();
}

TEST(BeastLink, ReadDeadlineEndsTheLinkAfterWhatCameBeforeIt) {
  Pair p;
  p.client.write(asio::buffer(message(3)));
  ASSERT_TRUE(p.link->SetReadDeadline(std::chrono::steady_clock::now() + 120s));
  auto first = p.link->ReadMsg();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, message(3));
  // Nothing more comes: the deadline passes and the link is over.
  ASSERT_TRUE(p.link->SetReadDeadline(std::chrono::steady_clock::now() + 50ms));
  auto late = p.link->ReadMsg();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code(), base::Code::Timeout);
  ASSERT_TRUE(p.link->SetReadDeadline({}));
  auto after = p.link->ReadMsg();  // returns at once: no read is waiting any more
  EXPECT_FALSE(after);
}

// Writes of mixed sizes, more than the queue holds, each changed by the
// caller right after WriteMsg returns (the link sends its own copy, in
// reused buffers of other sizes): the client reads each once, whole and in
// order, and the link's close frame only after the last of them.
TEST(BeastLink, QueuedWritesArriveOnceInOrderBeforeTheClose) {
  Pair p;
  constexpr std::size_t kN = 200;
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::vector<std::uint8_t>> got;
    for (;;) {
      boost::beast::flat_buffer b;
      boost::system::error_code ec;
      p.client.read(b, ec);
      if (ec) {
        EXPECT_EQ(ec, websocket::error::closed);
        break;
      }
      // A slow reader now and then, so that the queue fills.
      if (got.size() % 40 == 0) std::this_thread::sleep_for(1ms);
      auto d = b.data();
      got.emplace_back(static_cast<const std::uint8_t*>(d.data()), static_cast<const std::uint8_t*>(d.data()) + d.size());
    }
    return got;
  });
  for (std::size_t i = 0; i < kN; i++) {
    auto m = message(i);
    ASSERT_TRUE(p.link->WriteMsg(m)) << i;
    std::fill(m.begin(), m.end(), std::uint8_t(0xEE));
  }
  ASSERT_TRUE(p.link->Close());
  auto got = reader.get();
  ASSERT_EQ(got.size(), kN);
  for (std::size_t i = 0; i < kN; i++) ASSERT_EQ(got[i], message(i)) << i;
  EXPECT_FALSE(p.link->WriteMsg(message(0)));  // nothing is sent after the close
}

// The peer goes away while writes are queued and nobody reads: the writes
// fail (a few may still be taken into the queue) and none waits for ever.
TEST(BeastLink, WritesToAGoneLinkFail) {
  Pair p;
  auto big = std::vector<std::uint8_t>(300000, 7);
  p.client.next_layer().close();
  bool failed = false;
  for (int i = 0; i < 10000 && !failed; i++) failed = !p.link->WriteMsg(big);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(p.link->WriteMsg(message(1)));
}

// Abort while a writer waits on a full queue that nobody reads: the writer
// is released with a failure.
TEST(BeastLink, AbortReleasesAWriterWaitingOnAFullQueue) {
  Pair p;
  auto big = std::vector<std::uint8_t>(1 << 20, 9);
  auto writer = std::async(std::launch::async, [&] {
    // The client never reads: socket buffers and the queue fill, then
    // WriteMsg waits until the abort.
    for (;;)
      if (!p.link->WriteMsg(big)) return true;
  });
  ASSERT_TRUE(p.link->Abort());
  ASSERT_EQ(writer.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(writer.get());
}

}  // namespace
