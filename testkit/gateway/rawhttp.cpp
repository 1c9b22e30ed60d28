/*
 * Accepts connections through LoopServer, reads one request from each and carries out the answer
 * the responder chose. readRequest() gives up with nullopt on a cut-off request or a malformed
 * request line, which is then neither recorded nor answered. A parsed request is stored under mu_
 * before the responder runs, so it is already in requests() when the client sees its answer.
 * httpAnswer() and httpChunkedAnswer() build correct bytes for responders that want them.
 */
#include "testkit/gateway/rawhttp.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <istream>

#include "testkit/loopserver.hpp"

namespace testkit {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

std::optional<RawHttpRequest> readRequest(tcp::socket& s) {
  // Caps the head at 1 MiB: read_until fails when the buffer fills without a blank line. The rest
  // of a long body is read outside this buffer and is not capped by it.
  asio::streambuf buf(1 << 20);
  boost::system::error_code ec;
  std::size_t headLen = asio::read_until(s, buf, "\r\n\r\n", ec);
  if (ec) return std::nullopt;
  std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  RawHttpRequest r;
  std::string head = all.substr(0, headLen);
  std::size_t pos = head.find("\r\n");
  std::string line = head.substr(0, pos);
  auto sp1 = line.find(' ');
  // The last space, so a target with a space in it survives: GET /a b HTTP/1.1 gives /a b.
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  r.version = line.substr(sp2 + 1);
  pos += 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string field = head.substr(pos, end - pos);
    auto colon = field.find(':');
    if (colon != std::string::npos) r.headers.emplace_back(field.substr(0, colon), trim(field.substr(colon + 1)));
    pos = end + 2;
  }
  // Without Content-Length the body counts as empty, even if bytes followed the head.
  std::size_t want = 0;
  std::string cl = r.header("Content-Length");
  if (!cl.empty()) want = std::stoul(cl);
  std::string body = all.substr(headLen);
  if (body.size() < want) {
    std::string more(want - body.size(), '\0');
    asio::read(s, asio::buffer(more), ec);
    if (ec) return std::nullopt;
    body += more;
  }
  r.body = body.substr(0, want);
  r.raw = head + r.body;
  return r;
}

}  // namespace

std::string RawHttpRequest::header(std::string_view name) const {
  std::string want = lower(std::string(name));
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return {};
}

// extraHeaders goes in as it is, so each line in it must end with CRLF. An empty contentType
// leaves that header out.
std::string httpAnswer(int status, std::string_view body, std::string_view contentType, std::string_view extraHeaders) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") + "\r\n";
  if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
  out += std::string(extraHeaders);
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string httpChunkedAnswer(int status, std::string_view body, std::size_t piece) {
  static const char* hex = "0123456789abcdef";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A body of 17 bytes with piece 7 goes out as chunks of 7, 7 and 3. piece must be above 0, or i
  // never advances.
  for (std::size_t i = 0; i < body.size(); i += piece) {
    std::size_t n = std::min(piece, body.size() - i);
    std::string h;
    for (std::size_t v = n; v; v >>= 4) h.insert(h.begin(), hex[v & 15]);
    out += h + "\r\n" + std::string(body.substr(i, n)) + "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

RawHttpServer::RawHttpServer(Responder r, const std::string& ip) : r_(std::move(r)) {
  srv_ = std::make_unique<LoopServer>(
      [this](tcp::socket& s) {
        auto req = readRequest(s);
        if (!req) return;
        Responder resp;
        {
          std::lock_guard lk(mu_);
          reqs_.push_back(*req);
          // A copy, so the responder runs without the lock and may call requests() or
          // setResponder().
          resp = r_;
        }
        RawHttpAnswer a = resp ? resp(*req) : RawHttpAnswer{httpAnswer(404, ""), false, false};
        boost::system::error_code ec;
        if (!a.silent) asio::write(s, asio::buffer(a.bytes), ec);
        // ec is still clear when nothing was written, so the loop below runs; after a failed write
        // it is skipped.
        if (a.silent || a.keepOpen) {
          // Wait for the client to go away (or the server to stop).
          char c;
          while (!ec) s.read_some(asio::buffer(&c, 1), ec);
        }
      },
      ip);
}

// A test may have called stop() already, so LoopServer::stop() has to bear a second call.
RawHttpServer::~RawHttpServer() { stop(); }

std::uint16_t RawHttpServer::port() const { return srv_->port(); }
std::string RawHttpServer::ip() const { return srv_->ip(); }

std::string RawHttpServer::url(std::string_view path) const {
  return "http://" + srv_->ip() + ":" + std::to_string(srv_->port()) + std::string(path);
}

std::vector<RawHttpRequest> RawHttpServer::requests() const {
  std::lock_guard lk(mu_);
  return reqs_;
}

void RawHttpServer::setResponder(Responder r) {
  std::lock_guard lk(mu_);
  r_ = std::move(r);
}

void RawHttpServer::stop() { srv_->stop(); }

}  // namespace testkit
