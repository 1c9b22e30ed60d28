#pragma once
// A TLS server on loopback that echoes every byte back, written on
// Boost.Asio so that it shares no code with our TLS client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "testkit/testpki.hpp"

namespace boost::asio::ssl {
class context;
}

namespace testkit {

class LoopServer;

// A server context holding the certificate and key of pki.
std::shared_ptr<boost::asio::ssl::context> serverTlsContext(const TestPki& pki);

class TlsEchoServer {
 public:
  explicit TlsEchoServer(const TestPki& pki, const std::string& ip = "127.0.0.1");
  ~TlsEchoServer();

  std::uint16_t port() const;
  int handshakesDone() const { return ok_.load(); }
  int handshakesFailed() const { return failed_.load(); }
  // The server name the last client asked for (SNI), "" when none.
  std::string lastServerName() const;
  void stop();

 private:
  std::shared_ptr<boost::asio::ssl::context> ctx_;
  std::atomic<int> ok_{0}, failed_{0};
  mutable std::mutex mu_;
  std::string sni_;
  std::unique_ptr<LoopServer> server_;
};

}  // namespace testkit
