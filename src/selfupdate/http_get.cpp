/*
 * Performs one HTTP/1.1 GET over plain TCP or TLS and hands out the body in pieces. The calls must
 * come in order: send() dials and writes the request, readHead() parses the header and picks the
 * body framing, then readBody() is repeated until it returns 0. The framing, the count of bytes
 * left and the done flag carry the state from one call to the next. Before readHead() has run the
 * framing is None, so readBody() would report an empty body.
 */
#include "selfupdate/http_get.hpp"

#include <algorithm>
#include <charconv>

#include "base/quote.hpp"
#include "base/stdlog.hpp"
#include "base/strings.hpp"
#include "net/addr.hpp"
#include "net/tcp.hpp"
#include "net/url.hpp"

namespace selfupdate {

namespace {

constexpr std::size_t kMaxLine = 16 * 1024;

base::Error unexpectedEof() { return base::Error(base::Code::Eof, "unexpected EOF"); }
base::Error badChunk() { return base::Error(base::Code::Invalid, "malformed chunked encoding"); }

// A line of the chunked coding; the end of the stream inside it is an
// unexpected end of the body.
base::Result<std::string> chunkLine(net::BufReader& br) {
  auto line = br.readLine(kMaxLine);
  if (!line) {
    // A bare end of stream is turned into an error of its own here, because inside the chunked
    // coding the stream may not end between a size line and its data.
    if (line.error().is(base::Code::Eof)) return base::fail(unexpectedEof());
    if (line.error().is(base::Code::TooLarge)) return base::fail(badChunk());
    return base::fail(line.error());
  }
  return line;
}

}  // namespace

// The buffered reader and conn_ refer to the same stream: reads go through br_, while deadlines
// and closing go straight to conn_.
HttpGet::HttpGet(net::StreamPtr conn) : conn_(conn), br_(conn, 64 * 1024) {}

HttpGet::~HttpGet() { (void)conn_->close(); }

base::Result<std::unique_ptr<HttpGet>> HttpGet::send(std::string_view url, const Options& opts) {
  auto u = net::parseUrl(url);
  if (!u) return base::fail(u.error());
  bool tls = u->scheme == "https";
  if (u->scheme != "http" && !tls) {
    return base::fail(base::Code::Invalid, "unsupported protocol scheme " + base::quote(u->scheme));
  }
  std::string host = u->hostname();
  if (host.empty()) return base::fail(base::Code::Invalid, "no host in request URL");
  // The scheme's default port holds unless the URL names one; an explicit port 0 is refused along
  // with text that does not parse.
  std::uint16_t port = tls ? 443 : 80;
  if (std::string p = u->port(); !p.empty()) {
    auto pp = net::parsePort(p);
    if (!pp || *pp == 0) return base::fail(base::Code::Invalid, "invalid port " + base::quote(p));
    port = *pp;
  }
  net::StreamPtr conn;
  if (tls) {
    net::TlsConfig cfg;
    cfg.serverName = host;
    cfg.roots = opts.roots;
    auto c = net::dialTls(host, port, cfg, opts.connectDeadline);
    if (!c) return base::fail(c.error());
    conn = *c;
  } else {
    auto c = net::dialTcp(host, port, opts.connectDeadline);
    if (!c) return base::fail(c.error());
    conn = *c;
  }
  std::string req = "GET " + u->requestUri() + " HTTP/1.1\r\nHost: " + u->host +
                    "\r\nUser-Agent: vyr-viewer-update\r\nConnection: close\r\n\r\n";
  (void)conn->setWriteDeadline(opts.connectDeadline);
  // No HttpGet owns the connection yet, so a failed write has to close it by hand; after
  // answerOn() the destructor does that.
  if (auto st = conn->writeAll(base::asBytes(req)); !st) {
    (void)conn->close();
    return base::fail(st.error());
  }
  (void)conn->setWriteDeadline(base::TimePoint::max());
  return answerOn(conn);
}

std::unique_ptr<HttpGet> HttpGet::answerOn(net::StreamPtr conn) { return std::unique_ptr<HttpGet>(new HttpGet(conn)); }

base::Result<net::HttpResponse> HttpGet::readHead() {
  net::HttpResponse resp;
  for (;;) {
    auto head = net::readResponseHead(br_);
    if (!head) return base::fail(head.error());
    resp = std::move(*head);
    // Interim answers such as 100 are dropped and the next header is read. 101 is a final answer,
    // so it leaves the loop.
    if (resp.statusCode >= 100 && resp.statusCode < 200 && resp.statusCode != 101) continue;
    break;
  }
  // These statuses never carry a body, whatever their header fields announce, so the length fields
  // are not looked at.
  if ((resp.statusCode >= 100 && resp.statusCode < 200) || resp.statusCode == 204 || resp.statusCode == 304) {
    framing_ = Framing::None;
    done_ = true;
    return resp;
  }
  // Looked at before Content-Length because a chunked body is delimited by its chunks; when both
  // fields are present, the length is ignored.
  std::string te = base::toLower(base::trimSpace(resp.header.get("Transfer-Encoding")));
  if (!te.empty() && te != "identity") {
    if (te != "chunked") return base::fail(base::Code::Invalid, "unsupported transfer encoding " + base::quote(te));
    framing_ = Framing::Chunked;
    return resp;
  }
  auto lengths = resp.header.values("Content-Length");
  if (!lengths.empty()) {
    std::string_view cl = base::trimSpace(lengths.front());
    // Repeated fields are accepted only when they agree: "5" and "5" pass, "5" and "6" fail, since
    // the end of the body would be ambiguous.
    for (const auto& other : lengths) {
      if (base::trimSpace(other) != cl) return base::fail(base::Code::Invalid, "conflicting Content-Length");
    }
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n, 10);
    // from_chars stops at the first character that is not a digit, so "12x" parses as 12 with p
    // short of the end and is refused. A value too large for 64 bits sets ec.
    if (cl.empty() || ec != std::errc() || p != cl.data() + cl.size()) {
      return base::fail(base::Code::Invalid, "bad Content-Length " + base::quote(cl));
    }
    framing_ = Framing::Length;
    left_ = n;
    done_ = n == 0;
    return resp;
  }
  // With neither field present, the body runs until the server closes, which the request asked for
  // with "Connection: close".
  framing_ = Framing::ToEnd;
  return resp;
}

base::Result<std::size_t> HttpGet::readBody(std::span<std::uint8_t> buf) {
  if (done_ || buf.empty()) return std::size_t(0);
  switch (framing_) {
    case Framing::None:
      return std::size_t(0);
    case Framing::Length: {
      // The minimum is taken in 64 bits before narrowing, so a huge announced length cannot be
      // truncated where size_t is smaller. Reading past left_ would take bytes that are not part
      // of the body.
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf.size()));
      auto n = br_.read(buf.first(want));
      if (!n) {
        if (n.error().is(base::Code::Eof)) return base::fail(unexpectedEof());
        return base::fail(n.error());
      }
      left_ -= *n;
      if (left_ == 0) done_ = true;
      return *n;
    }
    case Framing::ToEnd: {
      auto n = br_.read(buf);
      if (!n) {
        if (n.error().is(base::Code::Eof)) {
          // Here the end of the stream is the regular end of the body, unlike in the other
          // framings, where it means a cut-off answer.
          done_ = true;
          return std::size_t(0);
        }
        return base::fail(n.error());
      }
      return *n;
    }
    case Framing::Chunked:
      return readChunked(buf);
  }
  return std::size_t(0);
}

base::Result<std::size_t> HttpGet::readChunked(std::span<std::uint8_t> buf) {
  // Runs only between chunks. For "5", five data bytes, an empty line and "0", the first call sets
  // left_ to 5; once that is used up, the next call reads the empty line, then the zero size, and
  // ends the body.
  while (left_ == 0) {
    if (chunkOpen_) {
      auto end = chunkLine(br_);
      if (!end) return base::fail(end.error());
      if (!end->empty()) return base::fail(badChunk());
      chunkOpen_ = false;
    }
    auto line = chunkLine(br_);
    if (!line) return base::fail(line.error());
    std::string_view sz = *line;
    // Anything after a semicolon is a chunk extension and is dropped: "1a;x=y" gives the hex size
    // 1a, which is 26 bytes.
    if (auto semi = sz.find(';'); semi != std::string_view::npos) sz = sz.substr(0, semi);
    sz = base::trimSpace(sz);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(sz.data(), sz.data() + sz.size(), n, 16);
    if (sz.empty() || ec != std::errc() || p != sz.data() + sz.size()) return base::fail(badChunk());
    if (n == 0) {
      // Trailer fields up to the empty line; their content is not used.
      std::size_t total = 0;
      for (;;) {
        auto t = br_.readLine(kMaxLine);
        if (!t) {
          if (t.error().is(base::Code::Eof)) break;  // a missing final line loses nothing
          if (t.error().is(base::Code::TooLarge)) return base::fail(badChunk());
          return base::fail(t.error());
        }
        if (t->empty()) break;
        total += t->size();
        // Bounds the trailer as a whole, since the line limit alone would let a server send lines
        // without end.
        if (total > 64 * 1024) return base::fail(badChunk());
      }
      done_ = true;
      return std::size_t(0);
    }
    left_ = n;
    chunkOpen_ = true;
  }
  auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf.size()));
  auto n = br_.read(buf.first(want));
  if (!n) {
    if (n.error().is(base::Code::Eof)) return base::fail(unexpectedEof());
    return base::fail(n.error());
  }
  // Reaching 0 does not set done_, because another chunk may follow; only the zero-size chunk ends
  // the body.
  left_ -= *n;
  return *n;
}

void HttpGet::setDeadline(base::TimePoint t) { (void)conn_->setReadDeadline(t); }

// Closes the stream but leaves the object alive, so the thread inside a read can still return
// through it. The destructor closes once more.
void HttpGet::cancel() { (void)conn_->close(); }

void noteRedirect(std::string_view what, const net::HttpResponse& head) {
  if (head.statusCode < 300 || head.statusCode > 399 || head.statusCode == 304) return;
  // The server's words go to a log: no control characters, and not too many.
  std::string to = base::stripControl(head.header.get("Location"));
  // The cut is made at 300 bytes, and the ellipsis is added on top of them.
  if (to.size() > 300) to = to.substr(0, 300) + "…";
  if (to.empty()) to = "nowhere given";
  base::stdlogf("{} redirected (HTTP {} to {}) — redirects are not followed", what, head.statusCode, to);
}

}  // namespace selfupdate
