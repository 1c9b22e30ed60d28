/*
 * Runs test handlers on real WebSocket connections, over plain TCP or TLS. For each connection it
 * does the TLS handshake if there is one, reads one HTTP request and looks its path up under a
 * mutex. A raw handler then gets the bare stream, an ordinary handler gets a peer object after the
 * upgrade, and the remaining requests get a 404. Separate helpers build frames byte by byte, for
 * handlers that write past Beast.
 */
#include "testkit/wsserver.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cctype>

#include "testkit/loopserver.hpp"
#include "testkit/tlsecho.hpp"

namespace testkit {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

bool sameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values, hence the casts for bytes above 127.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Reads raw bytes and drops them until the stream ends.
template <class Stream>
bool drainUntilGone(Stream& s) {
  char buf[4096];
  boost::system::error_code ec;
  while (!ec) s.read_some(asio::buffer(buf), ec);
  return true;
}

template <class Next>
class RawConnImpl : public RawConn {
 public:
  RawConnImpl(Next& s, const WsRequest& r) : s_(s), r_(r) {}
  const WsRequest& request() const override { return r_; }
  bool write(std::string_view bytes) override {
    boost::system::error_code ec;
    asio::write(s_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  bool waitClientGone() override { return drainUntilGone(s_); }

 private:
  // Both references point into the running serve() call, so a handler must not keep the connection
  // after it returns.
  Next& s_;
  const WsRequest& r_;
};

// Wraps a Beast stream for one handler. The mutex covers the close details and pongs, not the
// stream itself, so reads and writes get no locking here.
template <class WsStream>
class PeerImpl : public WsPeer {
 public:
  PeerImpl(WsStream& ws, const WsRequest& r) : ws_(ws), r_(r) {
    // Beast calls this from within its read operations: after ping(), the handler has to read
    // before pongs() can show the answer. The payload is copied because the view lasts no longer
    // than the call.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        std::lock_guard lk(mu_);
        pongs_.emplace_back(payload.data(), payload.size());
      }
    });
  }
  const WsRequest& request() const override { return r_; }

  std::optional<WsMsg> read() override {
    beast::flat_buffer b;
    boost::system::error_code ec;
    ws_.read(b, ec);
    if (ec) {
      // Stored before returning, so closeCode() is ready as soon as the handler sees nullopt.
      noteClose();
      return std::nullopt;
    }
    return WsMsg{ws_.got_text(), beast::buffers_to_string(b.data())};
  }
  bool write(std::string_view data, bool text) override {
    boost::system::error_code ec;
    // The setting stays on the stream, so each write states its own kind.
    ws_.text(text);
    ws_.write(asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }
  bool writeFragment(std::string_view data, bool text, bool fin) override {
    boost::system::error_code ec;
    ws_.text(text);
    // While fin is false the message stays open, and Beast sends what follows as continuation
    // frames; text therefore counts for the first fragment.
    ws_.write_some(fin, asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }
  bool ping(std::string_view payload) override {
    boost::system::error_code ec;
    // ping_data holds at most 125 bytes, the limit for a control frame.
    ws_.ping(websocket::ping_data(payload.data(), payload.size()), ec);
    return !ec;
  }
  bool close(int code, std::string_view reason) override {
    boost::system::error_code ec;
    ws_.close(websocket::close_reason(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size())), ec);
    noteClose();
    return !ec;
  }
  bool writeRaw(std::string_view bytes) override {
    boost::system::error_code ec;
    // Beast does not see these bytes, so they may break the framing. On a secure connection the
    // next layer is the TLS stream, and they are still encrypted.
    asio::write(ws_.next_layer(), asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  bool silence() override { return drainUntilGone(ws_.next_layer()); }
  int closeCode() const override {
    std::lock_guard lk(mu_);
    return code_;
  }
  std::string closeReason() const override {
    std::lock_guard lk(mu_);
    return reason_;
  }
  std::vector<std::string> pongs() const override {
    std::lock_guard lk(mu_);
    return pongs_;
  }

 private:
  // Copies what Beast kept of the client's close frame. If the connection ended without one, the
  // code is 0.
  void noteClose() {
    const auto& r = ws_.reason();
    std::lock_guard lk(mu_);
    code_ = r.code;
    reason_ = std::string(r.reason.data(), r.reason.size());
  }

  WsStream& ws_;
  const WsRequest& r_;
  mutable std::mutex mu_;
  int code_ = 0;
  std::string reason_;
  std::vector<std::string> pongs_;
};

}  // namespace

std::string WsRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameFold(k, name)) return v;
  return {};
}

// Writes the first byte and the shortest length form that fits, big-endian. Length 300 gives 126,
// 0x01, 0x2c; 65536 gives 127 and eight bytes. No payload is needed, so the length may promise
// more than is ever sent.
std::string rawFrameHeader(bool fin, int opcode, std::uint64_t len) {
  std::string h;
  h.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f)));
  if (len <= 125) {
    h.push_back(static_cast<char>(len));
  } else if (len <= 0xffff) {
    h.push_back(126);
    h.push_back(static_cast<char>(len >> 8));
    h.push_back(static_cast<char>(len));
  } else {
    h.push_back(127);
    for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>(len >> (8 * i)));
  }
  return h;
}

std::string rawFrame(bool fin, int opcode, std::string_view payload, bool masked) {
  std::string f = rawFrameHeader(fin, opcode, payload.size());
  if (!masked) return f.append(payload);
  // The mask bit shares the second byte with the length, whichever form that takes. The key has to
  // follow the length and precede the payload.
  f[1] = static_cast<char>(f[1] | 0x80);
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(key, 4);
  // Each byte is XORed with the key byte at its index modulo 4: a leading 'H' (0x48) becomes 0x59,
  // and the fifth byte uses 0x11 again.
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return f;
}

struct WsServer::Impl {
  std::shared_ptr<ssl::context> tls;
  std::string ip;
  std::mutex mu;
  std::map<std::string, Handler> routes;
  std::map<std::string, RawHandler> raw;

  template <class Next, class... Args>
  void serve(Args&&... args) {
    websocket::stream<Next> ws(std::forward<Args>(args)...);
    auto& nl = ws.next_layer();
    boost::system::error_code ec;
    // A reference Next is the plain socket; otherwise the stream owns a TLS layer, which must
    // finish its handshake before any HTTP is read.
    if constexpr (!std::is_reference_v<Next>) {
      nl.handshake(ssl::stream_base::server, ec);
      if (ec) return;
    }
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(nl, buf, req, ec);
    if (ec) return;
    WsRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    // "/a?x=1" is routed as "/a", while the request keeps the full target. Without a '?' the whole
    // target is the path.
    std::string path = r.target.substr(0, r.target.find('?'));
    Handler h;
    RawHandler rh;
    {
      // Handlers are copied under the lock and run after it is released, so a long one does not
      // hold up route() or other connections.
      std::lock_guard lk(mu);
      if (auto it = raw.find(path); it != raw.end()) rh = it->second;
      if (auto it = routes.find(path); it != routes.end()) h = it->second;
    }
    // A raw route wins over an ordinary one on the same path and does not require an upgrade
    // request.
    if (rh) {
      RawConnImpl<std::remove_reference_t<decltype(nl)>> rc(nl, r);
      rh(rc);
      return;
    }
    if (!h || !websocket::is_upgrade(req)) {
      http::response<http::string_body> res{http::status::not_found, req.version()};
      res.set(http::field::content_type, "text/plain");
      res.body() = "no route";
      res.prepare_payload();
      http::write(nl, res, ec);
      return;
    }
    // Each write() goes out as one frame; otherwise Beast may split a long message.
    ws.auto_fragment(false);
    // 256 MiB; a longer message makes the peer's read() fail.
    ws.read_message_max(256u << 20);
    // The request was already taken off the stream, so it is handed to Beast instead of being read
    // again.
    ws.accept(req, ec);
    if (ec) return;
    PeerImpl<websocket::stream<Next>> peer(ws, r);
    h(peer);
  }
};

WsServer::WsServer(const std::string& ip) : impl_(std::make_shared<Impl>()) {
  impl_->ip = ip;
  // The callback shares ownership of Impl, so the routes and their mutex live as long as it does.
  auto impl = impl_;
  server_ = std::make_unique<LoopServer>([impl](tcp::socket& s) { impl->serve<tcp::socket&>(s); }, ip);
}

WsServer::WsServer(const TestPki& pki, const std::string& ip) : impl_(std::make_shared<Impl>()) {
  impl_->ip = ip;
  // Has to come before the server is created, because the callback dereferences it for each
  // connection.
  impl_->tls = serverTlsContext(pki);
  auto impl = impl_;
  server_ = std::make_unique<LoopServer>(
      [impl](tcp::socket& s) { impl->serve<ssl::stream<tcp::socket&>>(s, *impl->tls); }, ip);
}

WsServer::~WsServer() { stop(); }

void WsServer::route(const std::string& path, Handler h) {
  std::lock_guard lk(impl_->mu);
  // Replaces an earlier handler for the path; a connection already being served keeps its copy.
  impl_->routes[path] = std::move(h);
}

void WsServer::rawRoute(const std::string& path, RawHandler h) {
  std::lock_guard lk(impl_->mu);
  impl_->raw[path] = std::move(h);
}

std::uint16_t WsServer::port() const { return server_->port(); }

int WsServer::accepted() const { return server_->accepted(); }

std::string WsServer::url(std::string_view target) const {
  std::string host = impl_->ip.find(':') != std::string::npos ? "[" + impl_->ip + "]" : impl_->ip;
  return std::string(impl_->tls ? "wss://" : "ws://") + host + ":" + std::to_string(port()) + std::string(target);
}

void WsServer::stop() { server_->stop(); }

}  // namespace testkit
