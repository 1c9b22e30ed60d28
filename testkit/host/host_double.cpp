/*
 * Runs a small HTTP and WebSocket server on blocking sockets: one thread accepts, and each
 * connection is served on a thread of its own. A connection carries a single request, which gets a
 * health answer, goes to the local API, or follows the scripted "/stream" answer and may become a
 * session. Settings, counters and lists are shared under mu_; serving threads copy what they need
 * and work unlocked. Shutdown wakes the blocked threads through the stop signal and the sockets,
 * joins them, and then aborts the sessions they started.
 */
#include "testkit/host/host_double.hpp"

#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sstream>

#include "base/json.hpp"
#include "testkit/host/beast_link.hpp"
#include "testkit/hostapi/beast_http.hpp"

namespace testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// The -1 for a character that is no hex digit lets formDecode tell a real escape from a stray
// percent sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as it stands, so malformed input never fails:
// "a%2Fb+c" gives "a/b c" (2 * 16 + 15 = 47, the slash), while "50%" stays "50%".
std::string formDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One whole HTTP answer in one write, so its body arrives with its head.
void answer(tcp::socket& s, http::status status, std::string_view type, std::string body) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
  res.set(http::field::connection, "close");
  res.body() = std::move(body);
  // Sets Content-Length from the body, so this has to come after the body is in place.
  res.prepare_payload();
  std::ostringstream os;
  os << res;
  // A write error is dropped: the client may have gone, and the caller closes the socket next
  // either way.
  boost::system::error_code ec;
  asio::write(s, asio::buffer(os.str()), ec);
}

}  // namespace

// Splits before decoding, so an escaped "&" or "=" stays inside its value. Empty parts are
// skipped, a part without "=" gets an empty value, and the first of two equal keys wins because
// emplace does not overwrite: "a=1&&b&a=2" gives a = "1" and b = "".
std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = formDecode(part.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : formDecode(part.substr(eq + 1));
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

// io is declared first because the acceptor is built on it and must be destroyed before it.
struct HostDouble::Listener {
  asio::io_context io;
  tcp::acceptor acc{io};
};

// Each connection has its own io_context, which can later move into the link together with the
// socket. The order of the members makes the socket go before its context.
struct HostDouble::Accepted {
  std::unique_ptr<asio::io_context> io;
  tcp::socket sock;
};

// A failing bind or listen throws from here, before a thread exists. The port is read back since
// port 0 lets the system choose, and the thread starts last because it uses the listener at once.
HostDouble::HostDouble(HostOptions opt) : opt_(std::move(opt)), listener_(std::make_unique<Listener>()) {
  script_ = opt_.script;
  tcp::endpoint ep(asio::ip::make_address(opt_.ip), opt_.port);
  auto& acc = listener_->acc;
  acc.open(ep.protocol());
  acc.set_option(tcp::acceptor::reuse_address(true));
  acc.bind(ep);
  acc.listen();
  port_ = acc.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HostDouble::~HostDouble() { stop(); }

// Replaces the answer as a whole: the three shorthands below therefore also clear an "after"
// signal set earlier.
void HostDouble::setStreamAnswer(StreamAnswer a) {
  std::lock_guard lk(mu_);
  answer_ = std::move(a);
}

void HostDouble::refuseStreams(std::string reason, int status) {
  setStreamAnswer(StreamAnswer{StreamAnswer::Refuse, status, std::move(reason), {}});
}

void HostDouble::silentStreams() { setStreamAnswer(StreamAnswer{StreamAnswer::Silence, 0, {}, {}}); }

void HostDouble::acceptStreams(base::Duration delay) {
  setStreamAnswer(StreamAnswer{StreamAnswer::Accept, 0, {}, delay});
}

void HostDouble::setScript(SessionScript s) {
  std::lock_guard lk(mu_);
  script_ = std::move(s);
}

SessionScript HostDouble::script() const {
  std::lock_guard lk(mu_);
  return script_;
}

void HostDouble::onSession(std::function<void(HostSession&)> f) {
  std::lock_guard lk(mu_);
  onSession_ = std::move(f);
}

void HostDouble::setHealth(int status, std::string body) {
  std::lock_guard lk(mu_);
  healthStatus_ = status;
  healthBody_ = std::move(body);
}

// Takes no lock: opt_ and port_ do not change once the accept thread runs.
std::string HostDouble::defaultHealth() const {
  base::OrderedJson j;
  j["ok"] = true;
  j["id"] = opt_.id;
  j["version"] = opt_.version;
  j["platform"] = opt_.platform;
  j["port"] = port_;
  j["mapped"] = 0;
  j["lan"] = base::OrderedJson::array({opt_.ip});
  j["ip6"] = base::OrderedJson::array();
  return base::dumpJson(j);
}

HostSessionPtr HostDouble::serveSession(vtransport::TransportPtr link, StreamRequest req) {
  std::function<void(HostSession&)> hook;
  SessionScript script;
  {
    std::lock_guard lk(mu_);
    // The hook and script are copied out so that the hook runs without mu_ and may itself call the
    // host's locking methods.
    hook = onSession_;
    script = script_;
  }
  auto s = std::make_shared<HostSession>(std::move(link), std::move(script), std::move(req));
  if (hook) hook(*s);
  bool late;
  {
    std::lock_guard lk(mu_);
    // A link handed over once stopping has begun still becomes a session, but is aborted right
    // after its start, so its loop ends by itself.
    late = stopping_;
    sessions_.push_back(s);
  }
  cv_.notify_all();
  s->start();
  if (late) s->abort();
  return s;
}

// Moves an index over sessions_ rather than removing entries, so sessions() still lists those
// handed out. Returns null when no new session arrives in time.
HostSessionPtr HostDouble::nextSession(base::Duration wait) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, wait, [&] { return handedOut_ < sessions_.size(); })) return nullptr;
  return sessions_[handedOut_++];
}

std::vector<HostSessionPtr> HostDouble::sessions() const {
  std::lock_guard lk(mu_);
  return sessions_;
}

std::vector<StreamRequest> HostDouble::streamRequests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

int HostDouble::connections() const {
  std::lock_guard lk(mu_);
  return connections_;
}

void HostDouble::acceptLoop() {
  for (;;) {
    auto io = std::make_unique<asio::io_context>();
    tcp::socket sock(*io);
    boost::system::error_code ec;
    listener_->acc.accept(sock, ec);
    // Held until the connection is registered: stop() either comes first, and the new socket is
    // dropped here, or finds the entry with its descriptor and thread.
    std::lock_guard lk(mu_);
    if (stopping_) return;
    if (ec) {
      if (ec == asio::error::connection_aborted) continue;
      return;
    }
    ++connections_;
    // Small frames (a file's begin record, a short file) leave at once
    // rather than waiting for the viewer's acknowledgement of the last one.
    sock.set_option(tcp::no_delay(true), ec);
    conns_.emplace_back();
    // The pointer stays valid while more connections are added, because conns_ is a std::list.
    Conn* c = &conns_.back();
    c->fd = sock.native_handle();
    auto a = std::make_unique<Accepted>(Accepted{std::move(io), std::move(sock)});
    c->t = std::thread([this, c, a = std::move(a)]() mutable { serveConn(c, std::move(a)); });
  }
}

// Must run before the socket is closed or given away. The system may reuse a closed descriptor's
// number, and stop() would then shut down a stranger's socket.
void HostDouble::release(Conn* c) {
  std::lock_guard lk(mu_);
  c->fd = -1;
}

void HostDouble::serveConn(Conn* c, std::unique_ptr<Accepted> accepted) {
  // The locals keep the order of Accepted, context before socket, so that the socket is destroyed
  // first on an early return.
  auto io = std::move(accepted->io);
  tcp::socket sock = std::move(accepted->sock);
  accepted.reset();
  auto done = [&] {
    release(c);
    boost::system::error_code ignored;
    sock.close(ignored);
  };
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  boost::system::error_code ec;
  http::read(sock, buf, req, ec);
  if (ec) return done();
  const std::string target(req.target());
  const std::string path = target.substr(0, target.find('?'));

  if (path == "/healthz") {
    int status;
    std::string body;
    {
      std::lock_guard lk(mu_);
      status = healthStatus_;
      body = healthBody_;
    }
    // Only an empty body with status 200 gets the default object; a 503 set with an empty body
    // goes out empty.
    if (body.empty() && status == 200) body = defaultHealth();
    answer(sock, static_cast<http::status>(status), "application/json", std::move(body));
    return done();
  }
  std::shared_ptr<hostapi::LocalApi> api;
  {
    std::lock_guard lk(mu_);
    // The copied pointer keeps the API alive for this request even if serveLocalApi replaces it
    // meanwhile.
    api = localApi_;
  }
  if (api && (path.starts_with("/api/") || path == "/panel")) {
    hostapi::serveHttp(*api, sock, &req, stopped_);
    return done();
  }
  if (path != "/stream") {
    answer(sock, http::status::not_found, "text/plain", "no such endpoint");
    return done();
  }

  StreamRequest sr;
  sr.target = target;
  if (auto q = target.find('?'); q != std::string::npos) sr.query = parseQuery(std::string_view(target).substr(q + 1));
  StreamAnswer a;
  {
    std::lock_guard lk(mu_);
    // Recorded and notified before the waits below, so a test can see a request that is still
    // unanswered. The answer is copied here too: changing it later does not affect a request
    // already waiting.
    requests_.push_back(sr);
    a = answer_;
  }
  cv_.notify_all();
  if (a.delay > base::Duration::zero() && stopped_.waitFor(a.delay)) return done();
  if (a.after) {
    // Waits in 20 ms slices because two signals matter here: the one awaited and the host's stop.
    while (!a.after->waitFor(std::chrono::milliseconds(20))) {
      if (stopped_.fired()) return done();
    }
  }

  switch (a.kind) {
    case StreamAnswer::Refuse:
      answer(sock, static_cast<http::status>(a.status), "text/plain; charset=utf-8", a.body);
      return done();
    case StreamAnswer::Silence: {
      // Reads and discards until the client hangs up or stop() shuts the socket down; either sets
      // ec and ends the loop.
      char sink[4096];
      while (!ec) sock.read_some(asio::buffer(sink), ec);
      return done();
    }
    case StreamAnswer::Accept:
      break;
  }
  // Checked after the scripted answer, so a refusal or silence also applies to a plain HTTP
  // request.
  if (!websocket::is_upgrade(req)) {
    answer(sock, http::status::bad_request, "text/plain", "not a WebSocket upgrade");
    return done();
  }
  // From here the link owns the socket and shuts it down itself.
  release(c);
  auto ws = std::make_unique<BeastLink::WsStream>(std::move(sock));
  ws->accept(req, ec);
  if (ec) return;
  // The link takes the context along with the stream, since the socket inside still depends on it.
  serveSession(std::make_shared<BeastLink>(std::move(io), std::move(ws)), std::move(sr));
}

void HostDouble::serveLocalApi(std::shared_ptr<hostapi::LocalApi> api) {
  std::lock_guard lk(mu_);
  localApi_ = std::move(api);
}

// The first call does the work, and later ones, such as the destructor's, return at once. The
// order matters: the accept thread is joined first, so conns_ no longer grows and can be walked
// without the lock; then the connection threads, so none of them can add a session after the list
// is copied.
void HostDouble::stop() {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes the answers waiting on a delay or signal; the shutdowns that follow wake threads
    // blocked in accept or read, which do not watch the signal.
    stopped_.fire();
    ::shutdown(listener_->acc.native_handle(), SHUT_RDWR);
    for (auto& c : conns_)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& c : conns_)
    if (c.t.joinable()) c.t.join();
  boost::system::error_code ignored;
  listener_->acc.close(ignored);
  std::vector<HostSessionPtr> sessions;
  {
    std::lock_guard lk(mu_);
    sessions = sessions_;
  }
  for (auto& s : sessions) s->abort();
  // A session's loop may be handing a message it read to a handler: stop
  // returns only after the loops have ended, so no handler runs on what
  // the test frees after it.
  for (auto& s : sessions) (void)s->waitEnded(std::chrono::seconds(10));
}

}  // namespace testkit
