/*
 * Runs a TLS client over a Stream while OpenSSL itself touches two memory BIOs and no socket.
 * Ciphertext goes from the inner stream through feed into rbio_; takeOutput collects what OpenSSL
 * left in wbio_, and writeOut sends it. tlsClient completes the handshake before it hands the
 * connection out. After that rmu_ serialises readers, wmu_ keeps ciphertext in order on the stream
 * and sslMu_ guards the SSL state; where wmu_ and sslMu_ are held together, wmu_ is taken first.
 */
#include "net/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>

#include "net/addr.hpp"
#include "net/socket.hpp"
#include "net/tcp.hpp"

namespace net {

namespace {

// Size of rbuf_, so one feed takes at most 16,896 bytes. A record split over several reads is
// fine: OpenSSL asks for more until it has the whole.
constexpr std::size_t kReadChunk = 16 * 1024 + 512;
// Limit on the plaintext one write call takes. A caller with 100,000 bytes gets 65,536 back and
// must call again for the other 34,464.
constexpr std::size_t kWriteChunk = 64 * 1024;

// The reason of the oldest queued OpenSSL error, lower-case.
std::string sslReason(std::string_view fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  std::string s = r ? r : std::string(fallback);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

ssl_ctx_st* newContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

base::Error verifyError(long vr, const std::string& name) {
  switch (vr) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return base::Error(base::Code::Refused, "tls: certificate is not valid for \"" + name + "\"");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    // A trusted CA with the issuer's name did not sign it: an impostor CA.
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return base::Error(base::Code::Refused, "tls: certificate signed by unknown authority");
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return base::Error(base::Code::Refused, "tls: certificate has expired or is not yet valid");
    default: {
      std::string s = X509_verify_cert_error_string(vr);
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return base::Error(base::Code::Refused, "tls: certificate verify failed: " + s);
    }
  }
}

}  // namespace

std::shared_ptr<const TlsRoots> TlsRoots::system() {
  static std::shared_ptr<const TlsRoots> roots = [] {
    // A failed context is kept for the life of the process too: callers then get an object whose
    // ctx() is null, which tlsClient checks.
    ssl_ctx_st* ctx = newContext();
    if (ctx) SSL_CTX_set_default_verify_paths(ctx);
    return std::shared_ptr<const TlsRoots>(new TlsRoots(ctx));
  }();
  return roots;
}

base::Result<std::shared_ptr<const TlsRoots>> TlsRoots::fromPem(std::string_view pem) {
  ssl_ctx_st* ctx = newContext();
  if (!ctx) return base::fail("tls: " + sslReason("cannot make a context"));
  std::shared_ptr<const TlsRoots> roots(new TlsRoots(ctx));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  // The loop ends on a failed read, even at the normal end of the data, and that leaves an error
  // queued.
  ERR_clear_error();
  if (added == 0) return base::fail(base::Code::Invalid, "tls: no certificate in the pem data");
  return roots;
}

// SSL_new takes its own reference to the context, so connections made from these roots may outlive
// this object.
TlsRoots::~TlsRoots() {
  if (ctx_) SSL_CTX_free(ctx_);
}

TlsConn::TlsConn(StreamPtr inner, ssl_st* ssl, bio_st* rbio, bio_st* wbio)
    : inner_(std::move(inner)), ssl_(ssl), rbio_(rbio), wbio_(wbio), rbuf_(kReadChunk) {}

TlsConn::~TlsConn() { SSL_free(ssl_); }  // frees both BIOs too

base::Bytes TlsConn::takeOutput() {
  base::Bytes out(static_cast<std::size_t>(BIO_ctrl_pending(wbio_)));
  if (!out.empty()) {
    int n = BIO_read(wbio_, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return out;
}

// A failed writeAll may have sent part of a record, after which the peer cannot decode what
// follows. The first error is therefore kept, and later calls return it without touching the
// stream.
base::Status TlsConn::writeOut(base::ByteView data) {
  if (writeBroken_) return base::fail(writeErr_);
  if (auto st = inner_->writeAll(data); !st) {
    writeBroken_ = true;
    writeErr_ = st.error();
    return st;
  }
  return {};
}

// Waits on the stream without sslMu_, so a writer can encrypt meanwhile. rbuf_ allows one caller
// at a time: read holds rmu_, and handshake runs before the connection is shared.
base::Status TlsConn::feed() {
  auto n = inner_->read(rbuf_);
  if (!n) return base::fail(n.error());
  std::lock_guard lk(sslMu_);
  BIO_write(rbio_, rbuf_.data(), static_cast<int>(*n));
  return {};
}

// Output made while reading (a key update answer, an alert) goes out when
// no writer is busy; a busy writer sends it after its own data, so the
// reader never waits on a blocked writer.
void TlsConn::flushFromReader() {
  flushWanted_.store(true);
  while (flushWanted_.load() && wmu_.try_lock()) {
    // Cleared before the output is taken, so a request that arrives later sets it again and the
    // loop condition sees it after the unlock. Clearing it afterwards could lose that request.
    flushWanted_.store(false);
    base::Bytes out;
    {
      std::lock_guard lk(sslMu_);
      out = takeOutput();
    }
    if (!out.empty()) (void)writeOut(out);
    wmu_.unlock();
  }
}

base::Status TlsConn::handshake() {
  for (;;) {
    int r, err;
    base::Bytes out;
    {
      std::lock_guard lk(sslMu_);
      // SSL_get_error also looks at this thread's error queue, so a leftover entry could turn a
      // plain want-read into a failure.
      ERR_clear_error();
      r = SSL_do_handshake(ssl_);
      err = SSL_get_error(ssl_, r);
      out = takeOutput();
    }
    // Sent before the result is looked at: on success this can hold the client's last handshake
    // message, on failure the alert that tells the peer why.
    if (!out.empty()) {
      std::lock_guard lk(wmu_);
      if (auto st = writeOut(out); !st) return base::fail(st.error().wrap("tls: handshake"));
    }
    if (r == 1) return {};
    if (err == SSL_ERROR_WANT_READ) {
      if (auto st = feed(); !st) return base::fail(st.error().wrap("tls: handshake"));
      continue;
    }
    std::lock_guard lk(sslMu_);
    // Asked before the error queue, because the verify result tells an expired certificate from a
    // wrong name, while the queue gives one general reason for both.
    long vr = SSL_get_verify_result(ssl_);
    if (vr != X509_V_OK) {
      ERR_clear_error();
      return base::fail(verifyError(vr, serverName_));
    }
    return base::fail(base::Code::Refused, "tls: handshake: " + sslReason("failed"));
  }
}

base::Result<std::size_t> TlsConn::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  std::lock_guard rl(rmu_);
  for (;;) {
    if (closed_.load()) return base::fail(closedError("read"));
    std::size_t n = 0;
    int r, err;
    bool pending;
    std::string reason;
    {
      std::lock_guard lk(sslMu_);
      ERR_clear_error();
      r = SSL_read_ex(ssl_, buf.data(), buf.size(), &n);
      err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      pending = BIO_ctrl_pending(wbio_) > 0;
      // The reason is read here, before flushFromReader makes further OpenSSL calls on this
      // thread.
      if (r != 1 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_ZERO_RETURN) reason = sslReason("read failed");
    }
    if (pending) flushFromReader();
    if (r == 1) return n;
    if (err == SSL_ERROR_WANT_READ) {
      if (auto st = feed(); !st) {
        // Closed here while the peer hung up: the close is what happened.
        if (closed_.load()) return base::fail(closedError("read"));
        return base::fail(st.error());
      }
      continue;
    }
    if (closed_.load()) return base::fail(closedError("read"));
    if (err == SSL_ERROR_ZERO_RETURN) return base::fail(eofError("read"));
    return base::fail("tls: read: " + reason);
  }
}

base::Result<std::size_t> TlsConn::write(base::ByteView data) {
  if (data.empty()) return std::size_t{0};
  std::unique_lock wl(wmu_);
  // Checked with wmu_ held, so no application data follows a close_notify that close has produced.
  if (closed_.load()) return base::fail(closedError("write"));
  if (writeBroken_) return base::fail(writeErr_);
  std::size_t chunk = std::min(data.size(), kWriteChunk);
  std::size_t done = 0;
  base::Bytes out;
  {
    std::lock_guard lk(sslMu_);
    ERR_clear_error();
    if (SSL_write_ex(ssl_, data.data(), chunk, &done) != 1) {
      return base::fail("tls: write: " + sslReason("write failed"));
    }
    out = takeOutput();
  }
  if (auto st = writeOut(out); !st) {
    if (closed_.load()) return base::fail(closedError("write"));
    return base::fail(st.error());
  }
  // Must come before flushFromReader, which calls try_lock on this same mutex; a thread may not do
  // that while it owns it.
  wl.unlock();
  // A reader may have left output behind while we held the lock.
  if (flushWanted_.load()) flushFromReader();
  return done;
}

base::Status TlsConn::close() {
  if (closed_.exchange(true)) return base::fail(closedError("close"));
  // Waiting here could hang behind a writer blocked on the stream, and closing the stream is what
  // wakes that writer. When the lock is taken, close_notify is skipped.
  if (wmu_.try_lock()) {
    base::Bytes out;
    {
      std::lock_guard lk(sslMu_);
      if (SSL_is_init_finished(ssl_)) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
      }
      out = takeOutput();
    }
    if (!out.empty() && !writeBroken_) {
      // The peer may not be reading; do not let close_notify hold us up.
      (void)inner_->setWriteDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
      (void)inner_->writeAll(out);
    }
    wmu_.unlock();
  }
  return inner_->close();
}

std::string TlsConn::version() const {
  std::lock_guard lk(sslMu_);
  return SSL_get_version(ssl_);
}

base::Result<TlsConnPtr> tlsClient(StreamPtr inner, const TlsConfig& cfg) {
  if (cfg.serverName.empty()) return base::fail(base::Code::Invalid, "tls: no server name to check the certificate against");
  auto roots = cfg.roots ? cfg.roots : TlsRoots::system();
  if (!roots->ctx()) return base::fail("tls: no context");
  SSL* ssl = SSL_new(roots->ctx());
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  if (!ssl || !rbio || !wbio) {
    SSL_free(ssl);
    BIO_free(rbio);
    BIO_free(wbio);
    return base::fail("tls: " + sslReason("out of memory"));
  }
  // An empty memory BIO reports end of file by default. With -1 it reports "try again", which
  // reaches handshake and read as SSL_ERROR_WANT_READ and leads to feed.
  BIO_set_mem_eof_return(rbio, -1);
  BIO_set_mem_eof_return(wbio, -1);
  SSL_set_bio(ssl, rbio, wbio);
  SSL_set_connect_state(ssl);
  std::shared_ptr<TlsConn> c(new TlsConn(std::move(inner), ssl, rbio, wbio));
  std::string name = cfg.serverName;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  c->serverName_ = name;
  bool ok;
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // DNS names only. For a DNS name, "*.example.com" may match but "w*.example.com" does not.
  if (IP::parse(name)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
  }
  if (!ok) return base::fail(base::Code::Invalid, "tls: bad server name \"" + name + "\"");
  if (auto st = c->handshake(); !st) return base::fail(st.error());
  return c;
}

base::Result<TlsConnPtr> dialTls(std::string_view host, std::uint16_t port, TlsConfig cfg, base::TimePoint deadline) {
  auto tcp = dialTcp(host, port, deadline);
  if (!tcp) return base::fail(tcp.error());
  if (cfg.serverName.empty()) cfg.serverName = std::string(host);
  (void)(*tcp)->setDeadline(deadline);
  // tlsClient takes no deadline of its own; the one set on the TCP stream bounds the handshake. It
  // is lifted after success so that it does not cut off later reads and writes.
  auto c = tlsClient(*tcp, cfg);
  if (!c) {
    (void)(*tcp)->close();
    return base::fail(c.error());
  }
  (void)(*tcp)->setDeadline(noDeadline);
  return c;
}

}  // namespace net
