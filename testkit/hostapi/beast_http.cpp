/*
 * Serves a LocalApi over HTTP connections. The server's connection handler passes a socket to
 * serveHttp, which reads requests in a loop, turns them into plain Request values, lets
 * LocalApi::handle decide the answer and has writeReply send it. The delays, holds and refusals a
 * Reply carries are acted out here, and one stop signal ends those waits at shutdown.
 */
#include "testkit/hostapi/beast_http.hpp"

#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

#include "testkit/loopserver.hpp"

namespace testkit::hostapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

Request toRequest(const BeastRequest& req) {
  Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  // The path drops the query: /api/pins?x=1 gives /api/pins. Without a question mark find returns
  // npos and the whole target is kept.
  r.path = r.target.substr(0, r.target.find('?'));
  if (auto it = req.find(http::field::content_type); it != req.end()) r.contentType = std::string(it->value());
  r.body = req.body();
  r.at = std::chrono::steady_clock::now();
  return r;
}

bool writeReply(tcp::socket& s, const Reply& r, bool keepAlive, const base::Signal& stop) {
  if (r.delay.count() > 0 && stop.waitFor(r.delay)) return false;
  // Polls in 10 ms steps so that stop can end a hold whose signal has not fired.
  if (r.holdUntil)
    while (!r.holdUntil->waitFor(std::chrono::milliseconds(10)))
      if (stop.fired()) return false;
  if (r.refuse) return false;
  const std::string phrase = reasonPhrase(r.status);
  http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
  // reasonPhrase gives "404 Not Found"; the part behind the first space goes here.
  res.reason(phrase.substr(phrase.find(' ') + 1));
  res.set(http::field::content_type, r.contentType);
  for (const auto& [k, v] : r.headers) res.set(k, v);
  res.keep_alive(keepAlive);
  res.body() = r.body;
  res.prepare_payload();
  // One write of head and body together.
  std::ostringstream os;
  os << res;
  boost::system::error_code ec;
  asio::write(s, asio::buffer(os.str()), ec);
  return !ec && keepAlive;
}

void serveHttp(LocalApi& api, tcp::socket& s, const BeastRequest* first, const base::Signal& stop) {
  // Kept across turns, as one read may take in the start of the next request.
  beast::flat_buffer buf;
  for (bool firstTurn = true;; firstTurn = false) {
    BeastRequest req;
    if (firstTurn && first) {
      req = *first;
    } else {
      boost::system::error_code ec;
      http::read(s, buf, req, ec);
      if (ec) return;
    }
    if (!writeReply(s, api.handle(toRequest(req)), req.keep_alive(), stop)) return;
  }
}

LocalApiServer::LocalApiServer(std::shared_ptr<LocalApi> api, std::uint16_t port, const std::string& ip)
    : api_(std::move(api)) {
  srv_ = std::make_unique<LoopServer>(
      [this](tcp::socket& s) {
        if (api_->down()) {
          // Gone at once, as a port with nothing behind it would be.
          ::shutdown(s.native_handle(), SHUT_RDWR);
          return;
        }
        serveHttp(*api_, s, nullptr, stopped_);
      },
      ip, port);
}

LocalApiServer::~LocalApiServer() { stop(); }

std::uint16_t LocalApiServer::port() const { return srv_->port(); }

void LocalApiServer::stop() {
  // Fired first, so that a writeReply still in a delay or hold gives up its wait.
  stopped_.fire();
  if (srv_) srv_->stop();
}

}  // namespace testkit::hostapi
