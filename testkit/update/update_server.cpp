/*
 * Serves prepared HTTP answers by request target, plain or over TLS, and makes the signed
 * manifests that describe a downloadable binary. Publishing stores the binary, hashes it, signs
 * version, URL and hash together, then stores the manifest. Each connection carries one request,
 * which is recorded and looked up under a mutex and then answered from a private copy. An answer
 * can also stall, stop short or be chunked, and large bodies can be generated from a repeating
 * pattern instead of being stored.
 */
#include "testkit/update/update_server.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <stdexcept>

#include "base/json.hpp"
#include "testkit/loopserver.hpp"
#include "testkit/tlsecho.hpp"

namespace testkit::update {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string base64(const unsigned char* p, std::size_t n) {
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends: a
  // 64-byte signature needs 4 * 22 + 1 = 89, cut back to 88 below.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// Escapes quotes and backslashes and nothing else, so the text must hold no control characters.
std::string jsonText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

SigningKey SigningKey::generate() {
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &pkey) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
  SigningKey k;
  k.seed_.resize(32);
  k.pub_.resize(32);
  // n goes in as the room available and comes back as the length written, so it is set again
  // before the second call.
  std::size_t n = 32;
  EVP_PKEY_get_raw_private_key(pkey, reinterpret_cast<unsigned char*>(k.seed_.data()), &n);
  n = 32;
  EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(k.pub_.data()), &n);
  EVP_PKEY_free(pkey);
  return k;
}

std::string SigningKey::publicHex() const {
  return hex(reinterpret_cast<const unsigned char*>(pub_.data()), pub_.size());
}

// Rebuilds the OpenSSL key from the raw seed on each call, so the object itself holds plain bytes
// and no handle to free.
std::string SigningKey::signBase64(std::string_view msg) const {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(seed_.data()), seed_.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 does its own hashing: the digest argument stays null and the whole message goes
  // through the one-shot call.
  bool ok = pkey && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  // Both frees accept null, so they run before the check and a failure leaks nothing.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) throw std::runtime_error("ed25519 signing failed");
  return base64(sig, len);
}

// The exact bytes that are signed: three fields, a newline between them and none at the end. A
// verifier has to rebuild them identically. sig is left out, so it can be filled in afterwards.
std::string signedMessage(const ManifestFields& m) { return m.version + "\n" + m.url + "\n" + m.sha256; }

std::string manifestJson(const ManifestFields& m, std::string_view extraMembers) {
  std::string out = "{\"version\":" + jsonText(m.version) + ",\"url\":" + jsonText(m.url) +
                    ",\"sha256\":" + jsonText(m.sha256) + ",\"sig\":" + jsonText(m.sig);
  // extraMembers goes in as raw JSON without a leading comma: "x":1 ends the object with ,"x":1}.
  if (!extraMembers.empty()) out += "," + std::string(extraMembers);
  return out + "}";
}

std::string sha256Hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return hex(d, sizeof d);
}

// Returns n bytes of the pattern as they stand at offset. The result depends on the position
// alone, so pieces of different sizes join into the same stream.
std::string patternBytes(std::uint64_t offset, std::size_t n) {
  // The pattern repeats every 256 bytes, so one period is copied around.
  static const std::string period = [] {
    // Two periods are kept, so that 256 bytes can be taken from any start between 0 and 255
    // without wrapping.
    std::string p(512, '\0');
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return p;
  }();
  std::string out;
  out.reserve(n);
  // The start stays the same for each piece because a full piece is one whole period. For offset
  // 300 and n 300, both the 256 and the remaining 44 bytes are taken from index 44.
  std::size_t at = static_cast<std::size_t>(offset % 256);
  while (out.size() < n) {
    std::size_t take = std::min<std::size_t>(256, n - out.size());
    out.append(period, at, take);
  }
  return out;
}

// Hash of the body an answer with this generatedSize sends, worked out in 1 MiB pieces so that a
// huge size needs little memory.
std::string patternSha256(std::uint64_t size) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  constexpr std::size_t kPiece = 1 << 20;
  for (std::uint64_t off = 0; off < size; off += kPiece) {
    std::string piece = patternBytes(off, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - off)));
    EVP_DigestUpdate(c, piece.data(), piece.size());
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(c, d, &len);
  EVP_MD_CTX_free(c);
  return hex(d, len);
}

UpdateServer::UpdateServer(const TestPki* pki) {
  // Set before the server exists, since its callback reads tls_ to choose between plain and TLS.
  if (pki) tls_ = serverTlsContext(*pki);
  srv_ = std::make_unique<LoopServer>([this](tcp::socket& sock) {
    if (!tls_) {
      handle(sock);
      return;
    }
    ssl::stream<tcp::socket&> s(sock, *tls_);
    boost::system::error_code ec;
    s.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    handle(s);
    s.shutdown(ec);
  });
}

UpdateServer::~UpdateServer() { stop(); }

std::string UpdateServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://" + srv_->ip() + ":" + std::to_string(srv_->port());
}

std::string UpdateServer::manifestPath(std::string_view platform) {
  return "/apps/version-viewer-" + std::string(platform) + ".json";
}

void UpdateServer::serve(const std::string& path, Answer a) {
  std::lock_guard lk(mu_);
  answers_[path] = std::move(a);
}

ManifestFields UpdateServer::publish(std::string_view platform, const std::string& version,
                                     const std::string& binary, const SigningKey& key) {
  std::string path = "/dl/viewer-" + version + ".bin";
  Answer file;
  file.body = binary;
  // The binary is in place before the manifest that names it, so a client polling meanwhile cannot
  // be sent to a missing file. The path holds no platform: publishing one version twice replaces
  // the binary for both.
  serve(path, std::move(file));
  ManifestFields m{version, url(path), sha256Hex(binary), ""};
  m.sig = key.signBase64(signedMessage(m));
  Answer man;
  man.body = manifestJson(m);
  serve(manifestPath(platform), std::move(man));
  return m;
}

std::vector<std::string> UpdateServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

int UpdateServer::hits(std::string_view path) const {
  std::lock_guard lk(mu_);
  int n = 0;
  // Compares the whole target, query included, and adds 1 for a match.
  for (const auto& r : requests_) n += r == path;
  return n;
}

void UpdateServer::stop() { srv_->stop(); }

template <class S>
void UpdateServer::handle(S& s) {
  boost::system::error_code ec;
  // A request head that does not fit in 64 KiB makes read_until fail, and the connection ends
  // without an answer.
  asio::streambuf buf(64 * 1024);
  asio::read_until(s, buf, "\r\n\r\n", ec);
  if (ec) return;
  std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  std::string line = head.substr(0, head.find("\r\n"));
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return;
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which leaves the two characters "/a".
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);

  Answer a;
  {
    std::lock_guard lk(mu_);
    // Recorded before the lookup, so requests that get a 404 or silence count too.
    requests_.push_back(target);
    auto it = answers_.find(target);
    if (it != answers_.end()) {
      a = it->second;
    } else {
      a.status = 404;
      a.body = "not found";
    }
  }
  // Keeps the connection open by reading and dropping bytes until a read fails.
  auto hold = [&] {
    char c;
    while (!ec) s.read_some(asio::buffer(&c, 1), ec);
  };
  if (a.silent) {
    hold();
    return;
  }
  std::uint64_t size = a.generatedSize ? a.generatedSize : a.body.size();
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  // The length announced is the full size even when cutAfter stops the body earlier; that is how
  // the client notices the missing rest.
  out += a.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(size) + "\r\n";
  if (!a.location.empty()) out += "Location: " + a.location + "\r\n";
  out += "Connection: close\r\n\r\n";
  asio::write(s, asio::buffer(out), ec);
  if (ec) return;

  // With size 100000 and cutAfter 70000 the loop sends 65536 and then 4464 bytes. A cutAfter of 0
  // sends the headers alone.
  std::uint64_t limit = a.cutAfter ? std::min(*a.cutAfter, size) : size;
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::uint64_t off = 0; off < limit && !ec; off += kPiece) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - off));
    std::string piece = a.generatedSize ? patternBytes(off, n) : a.body.substr(off, n);
    if (a.chunked) {
      char sz[32];
      // A chunk starts with its length in hex: a full piece of 65536 bytes is announced as
      // "10000".
      std::snprintf(sz, sizeof sz, "%zx\r\n", piece.size());
      piece = sz + piece + "\r\n";
    }
    asio::write(s, asio::buffer(piece), ec);
  }
  if (ec) return;
  // A cut answer leaves before the closing zero chunk, so a chunked body also ends visibly
  // unfinished.
  if (a.cutAfter) {
    if (a.holdAfterCut) hold();
    return;
  }
  if (a.chunked) asio::write(s, asio::buffer(std::string("0\r\n\r\n")), ec);
}

}  // namespace testkit::update
