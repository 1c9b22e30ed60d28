#pragma once
// The server end of one WebSocket connection for doubles that read on one
// thread while other threads write (a relayed session: the viewer's
// messages are read while the host's are written). Beast's synchronous
// stream allows no such overlap, so every operation runs on the
// connection's own I/O thread with Beast's asynchronous calls, and callers
// block until theirs is done. Messages are read ahead into an inbox, so a
// read can carry a deadline.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace boost::asio::ssl {
class context;
}

namespace testkit {

// The HTTP request that asked for the upgrade.
struct UpgradeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string path() const { return target.substr(0, target.find('?')); }
  // First value of a header, names compared without case; "" when absent.
  std::string header(std::string_view name) const;
};

// One message either way.
struct WsFrame {
  bool text = true;
  std::string data;
};

class ServerWs {
 public:
  enum class ReadStatus { Ok, Ended, Timeout };
  using Clock = std::chrono::steady_clock;

  // Decides on an upgrade request: 101 accepts it, any other status is
  // answered as it is with a short body and no WebSocket.
  using Decide = std::function<int(const UpgradeRequest&)>;

  // Takes over an accepted connection (the caller keeps its socket; this
  // works on a duplicate of it), runs TLS first when tls is given, reads the
  // request and answers it. nullptr when no WebSocket came of it.
  static std::shared_ptr<ServerWs> accept(boost::asio::ip::tcp::socket& s, boost::asio::ssl::context* tls,
                                          const Decide& decide);

  ~ServerWs();
  ServerWs(const ServerWs&) = delete;
  ServerWs& operator=(const ServerWs&) = delete;

  const UpgradeRequest& request() const;

  // The next message from the client (one reader at a time). Ended once the
  // connection is gone, or after stopReading().
  ReadStatus read(WsFrame& out, Clock::time_point deadline = Clock::time_point::max());
  // One whole message; false when the connection is gone. Any thread.
  bool write(std::string_view data, bool text);
  bool ping(std::string_view payload);
  // The closing handshake with code; after `patience` without the client's
  // answer the connection is dropped.
  void close(int code = 1000, std::chrono::milliseconds patience = std::chrono::seconds(2));
  // The same without waiting: the message, or the closing handshake (with
  // the connection dropped after `patience`), is queued behind the writes
  // before it and the call returns at once.
  void writeSoon(std::string_view data, bool text);
  void closeSoon(int code = 1000, std::chrono::milliseconds patience = std::chrono::seconds(2));
  // Drops the TCP connection without a close frame.
  void abort();
  // Makes read() return Ended from now on, without touching the connection.
  void stopReading();

  bool ended() const;
  bool waitEnded(std::chrono::milliseconds patience) const;
  // The code of the client's close frame; 0 when none came.
  int closeCode() const;
  std::vector<std::string> pongs() const;

 private:
  struct Engine;
  template <class Next>
  struct EngineT;
  ServerWs() = default;
  std::unique_ptr<Engine> e_;
};

}  // namespace testkit
