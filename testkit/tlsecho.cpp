/*
 * Runs a TLS echo as the handler of a LoopServer: it does the handshake, counts the outcome, notes
 * the server name asked for, and then writes back what it reads until a read or write fails. The
 * counters are atomic and the name is kept under mu_, so other threads can read them meanwhile.
 */
#include "testkit/tlsecho.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "testkit/loopserver.hpp"

namespace testkit {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

std::shared_ptr<ssl::context> serverTlsContext(const TestPki& pki) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->use_certificate_chain(asio::buffer(pki.certPem));
  ctx->use_private_key(asio::buffer(pki.keyPem), ssl::context::pem);
  return ctx;
}

TlsEchoServer::TlsEchoServer(const TestPki& pki, const std::string& ip) : ctx_(serverTlsContext(pki)) {
  server_ = std::make_unique<LoopServer>(
      [this](asio::ip::tcp::socket& sock) {
        ssl::stream<asio::ip::tcp::socket&> s(sock, *ctx_);
        boost::system::error_code ec;
        s.handshake(ssl::stream_base::server, ec);
        if (ec) {
          ++failed_;
          return;
        }
        ++ok_;
        if (const char* name = SSL_get_servername(s.native_handle(), TLSEXT_NAMETYPE_host_name)) {
          std::lock_guard lk(mu_);
          sni_ = name;
        } else {
          std::lock_guard lk(mu_);
          // Cleared so that the name from an earlier client is not reported for this one.
          sni_.clear();
        }
        char buf[16384];
        for (;;) {
          std::size_t n = s.read_some(asio::buffer(buf), ec);
          // The client's orderly TLS close also arrives as an error (end of file), so this is the
          // normal way out as well.
          if (ec) break;
          asio::write(s, asio::buffer(buf, n), ec);
          if (ec) break;
        }
        s.shutdown(ec);
      },
      ip);
}

TlsEchoServer::~TlsEchoServer() { stop(); }

std::uint16_t TlsEchoServer::port() const { return server_->port(); }

std::string TlsEchoServer::lastServerName() const {
  std::lock_guard lk(mu_);
  return sni_;
}

void TlsEchoServer::stop() { server_->stop(); }

}  // namespace testkit
