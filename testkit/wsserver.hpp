#pragma once
// A WebSocket server on loopback for tests, built on Boost.Beast so that it
// shares no code with our client. Requests are routed by path to a handler
// that reads and writes messages through WsPeer, or, on a raw route, answers
// the upgrade request with whatever bytes it likes. Handlers can also put
// raw bytes on the wire past Beast, to script a misbehaving server (a frame
// announcing 2^63 bytes, a masked server frame, control frames between
// fragments, silence).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/testpki.hpp"

namespace testkit {

class LoopServer;

struct WsRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  // First value of a header, names compared without case; "" when absent.
  std::string header(std::string_view name) const;
};

struct WsMsg {
  bool text = false;
  std::string data;
};

// The server end of one upgraded connection.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  virtual const WsRequest& request() const = 0;

  // The next data message; nullopt once the connection ended (closeCode()
  // then tells what the client sent in its close frame, if anything).
  virtual std::optional<WsMsg> read() = 0;
  virtual bool write(std::string_view data, bool text = false) = 0;
  // One frame of a fragmented message (fin ends it).
  virtual bool writeFragment(std::string_view data, bool text, bool fin) = 0;
  virtual bool ping(std::string_view payload) = 0;
  // Sends a close frame and waits for the client's answer.
  virtual bool close(int code, std::string_view reason) = 0;
  // Bytes straight onto the stream, past the WebSocket layer.
  virtual bool writeRaw(std::string_view bytes) = 0;
  // Sends nothing and waits until the client goes away or the server stops;
  // true when the client closed the connection.
  virtual bool silence() = 0;

  virtual int closeCode() const = 0;  // the client's close code, 0 when none came
  virtual std::string closeReason() const = 0;
  virtual std::vector<std::string> pongs() const = 0;
};

// A connection on a raw route, before any answer was sent.
class RawConn {
 public:
  virtual ~RawConn() = default;
  virtual const WsRequest& request() const = 0;
  virtual bool write(std::string_view bytes) = 0;
  // Reads and drops until the client closes (true) or the server stops.
  virtual bool waitClientGone() = 0;
};

// A server frame built by hand: header with the given announced length,
// optionally masked (which no server may do), then the payload as given.
std::string rawFrame(bool fin, int opcode, std::string_view payload, bool masked = false);
std::string rawFrameHeader(bool fin, int opcode, std::uint64_t announcedLength);

class WsServer {
 public:
  using Handler = std::function<void(WsPeer&)>;
  using RawHandler = std::function<void(RawConn&)>;

  // Plain ("ws://") on ip.
  explicit WsServer(const std::string& ip = "127.0.0.1");
  // Secure ("wss://") with pki's server certificate.
  WsServer(const TestPki& pki, const std::string& ip = "127.0.0.1");
  ~WsServer();

  void route(const std::string& path, Handler h);
  void rawRoute(const std::string& path, RawHandler h);

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>" + target ("wss://" when secure; IPv6 in brackets).
  std::string url(std::string_view target) const;
  // Connections accepted so far.
  int accepted() const;
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::unique_ptr<LoopServer> server_;
};

}  // namespace testkit
