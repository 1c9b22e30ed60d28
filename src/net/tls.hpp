#pragma once
// The TLS client (OpenSSL): certificate chain and host name checks, SNI, and
// a connection that one reader thread and one writer thread may use at once.
// It runs over any Stream, so the same code secures TCP or a test pipe.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/stream.hpp"

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

namespace net {

// The certificates a client trusts, with the OpenSSL context built on them.
class TlsRoots {
 public:
  // The system's CA store (made once per process).
  static std::shared_ptr<const TlsRoots> system();
  // Only the CA certificates in pem (one or more PEM blocks).
  static base::Result<std::shared_ptr<const TlsRoots>> fromPem(std::string_view pem);
  ~TlsRoots();
  TlsRoots(const TlsRoots&) = delete;
  TlsRoots& operator=(const TlsRoots&) = delete;
  ssl_ctx_st* ctx() const { return ctx_; }

 private:
  explicit TlsRoots(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

struct TlsConfig {
  // The name the certificate must be valid for, also sent as SNI. An IP
  // literal is checked against the certificate's IP addresses.
  std::string serverName;
  // Trusted CAs; absent: the system's store.
  std::shared_ptr<const TlsRoots> roots;
};

class TlsConn : public Stream {
 public:
  ~TlsConn() override;

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  base::Result<std::size_t> write(base::ByteView data) override;
  // Sends close_notify when no write is in progress, then closes the stream
  // underneath, which wakes blocked calls.
  base::Status close() override;
  base::Status setReadDeadline(base::TimePoint t) override { return inner_->setReadDeadline(t); }
  base::Status setWriteDeadline(base::TimePoint t) override { return inner_->setWriteDeadline(t); }
  Addr localAddr() const override { return inner_->localAddr(); }
  Addr remoteAddr() const override { return inner_->remoteAddr(); }

  const StreamPtr& inner() const { return inner_; }
  std::string version() const;  // "TLSv1.3"

 private:
  friend base::Result<std::shared_ptr<TlsConn>> tlsClient(StreamPtr inner, const TlsConfig& cfg);
  TlsConn(StreamPtr inner, ssl_st* ssl, bio_st* rbio, bio_st* wbio);
  base::Status handshake();
  base::Status feed();                   // one read from inner into the SSL input
  base::Bytes takeOutput();              // under sslMu_
  base::Status writeOut(base::ByteView); // under wmu_
  void flushFromReader();

  StreamPtr inner_;
  ssl_st* ssl_;
  bio_st* rbio_;
  bio_st* wbio_;
  mutable std::mutex sslMu_;  // every call into ssl_; never held across stream I/O
  std::mutex rmu_;            // one reader at a time
  std::mutex wmu_;            // orders the encrypted output on the stream
  std::atomic<bool> flushWanted_{false};
  std::atomic<bool> closed_{false};
  bool writeBroken_ = false;  // under wmu_
  base::Error writeErr_;      // under wmu_
  std::vector<std::uint8_t> rbuf_;  // under rmu_
  std::string serverName_;
};

using TlsConnPtr = std::shared_ptr<TlsConn>;

// Runs the client handshake over inner, bounded by inner's deadlines.
// Certificate problems fail with Code::Refused ("tls: certificate ...").
base::Result<TlsConnPtr> tlsClient(StreamPtr inner, const TlsConfig& cfg);
// TCP dial plus handshake, both bounded by deadline. An empty serverName
// in cfg is taken from host.
base::Result<TlsConnPtr> dialTls(std::string_view host, std::uint16_t port, TlsConfig cfg, base::TimePoint deadline);

}  // namespace net
