/*
 * Turns a request into bytes on a fresh connection and turns the bytes that come back into a
 * response. httpDo checks the URL, method and header fields, dials plain TCP or TLS, writes what
 * buildRequest made, then hands a BufReader to readHttpAnswer. That reads the head, picks one of
 * three body framings and runs the matching reader. The readers share a BodySink, which works
 * directly on the response's body, so the room left shrinks as the body grows.
 */
#include "net/httpclient.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "base/quote.hpp"
#include "base/scope.hpp"
#include "base/strings.hpp"
#include "net/bufreader.hpp"
#include "net/tcp.hpp"
#include "net/url.hpp"

namespace net {

namespace {

bool tokenChar(char c) {
  // isalnum is undefined for negative values, which a plain char may hold for bytes from 0x80 up.
  auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool validFieldName(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), tokenChar);
}

// Refuses control characters because a CR or LF would end the field early and start another line
// of the request. Bytes from 0x80 up and an empty value pass.
bool validFieldValue(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The method must be a token too: a space or line break in it would change how the request line
// splits.
bool validMethod(std::string_view s) { return validFieldName(s); }

// Copies method, names and values as they are, so httpDo must have validated them before this
// runs.
std::string buildRequest(const HttpRequest& req, const Url& u) {
  std::string out;
  out.reserve(256 + req.body.size());
  out.append(req.method).append(" ").append(u.requestUri()).append(" HTTP/1.1\r\n");
  out.append("Host: ").append(u.host).append("\r\n");
  bool hasLength = false;
  for (const auto& [k, v] : req.headers) {
    if (base::equalFold(k, "Content-Length")) hasLength = true;
    out.append(k).append(": ").append(v).append("\r\n");
  }
  // A POST or PUT with an empty body still sends "Content-Length: 0", which tells the server not
  // to wait for one. A length given by the caller suppresses this one, so the field is not sent
  // twice.
  bool wantsBody = !req.body.empty() || req.method == "POST" || req.method == "PUT";
  if (wantsBody && !hasLength) out.append("Content-Length: ").append(std::to_string(req.body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(req.body);
  return out;
}

// Takes up to `want` body bytes into out, honouring the limit. Returns the
// bytes actually appended; sets `over` when more was wanted than allowed.
class BodySink {
 public:
  BodySink(base::Bytes& out, const HttpClientOptions& o) : out_(out), o_(o) {}

  // Room left before the limit.
  std::size_t room() const { return o_.maxBody - out_.size(); }
  base::Status overLimit() const {
    return base::fail(base::Code::TooLarge, "http: body over " + std::to_string(o_.maxBody) + " bytes");
  }
  bool failOver() const { return o_.failOverLimit; }

  // Reads exactly n bytes from br into the body.
  base::Status take(BufReader& br, std::size_t n) {
    // Grows the body first so that the read lands in place. On failure it shrinks back to the old
    // size, so no zero-filled tail is left, while bytes of earlier chunks stay.
    std::size_t old = out_.size();
    out_.resize(old + n);
    auto st = br.readFull(std::span(out_).subspan(old, n));
    if (!st) {
      out_.resize(old);
      if (st.error().is(base::Code::Eof)) return base::fail(base::Code::Eof, "http: unexpected end of body");
      return st;
    }
    return {};
  }

 private:
  base::Bytes& out_;
  const HttpClientOptions& o_;
};

base::Status readLengthBody(BufReader& br, std::uint64_t length, BodySink& sink) {
  // Compared as 64-bit before the cast to size_t, and before anything is allocated, so a huge
  // announced length costs no memory. When cutting, exactly room() bytes must still arrive, or the
  // read fails as an unexpected end.
  if (length > sink.room()) {
    if (sink.failOver()) return sink.overLimit();
    return sink.take(br, sink.room());
  }
  return sink.take(br, static_cast<std::size_t>(length));
}

// The end of the connection marks the end of the body here, so Eof is success. body must be the
// buffer the sink refers to, or room() would never shrink.
base::Status readToEnd(BufReader& br, base::Bytes& body, BodySink& sink) {
  std::uint8_t buf[4096];
  for (;;) {
    if (sink.room() == 0) {
      if (!sink.failOver()) return {};
      // One more byte tells whether the body really goes on.
      auto n = br.read(std::span(buf, 1));
      if (!n) {
        if (n.error().is(base::Code::Eof)) return {};
        return base::fail(n.error());
      }
      return sink.overLimit();
    }
    // Capping the read at room() keeps the limit exact: with maxBody 5000 and full reads, 4096
    // bytes come first and then at most 904.
    auto n = br.read(std::span(buf, std::min(sizeof buf, sink.room())));
    if (!n) {
      if (n.error().is(base::Code::Eof)) return {};
      return base::fail(n.error());
    }
    body.insert(body.end(), buf, buf + *n);
  }
}

base::Status readChunkedBody(BufReader& br, BodySink& sink, const HttpLimits& lim) {
  auto bad = [] { return base::fail(base::Code::Invalid, "http: malformed chunked body"); };
  for (;;) {
    auto line = br.readLine(lim.maxLine);
    if (!line) {
      if (line.error().is(base::Code::Eof)) return base::fail(base::Code::Eof, "http: unexpected end of body");
      if (line.error().is(base::Code::TooLarge)) return bad();
      return base::fail(line.error());
    }
    // Chunk extensions after a semicolon are dropped, so "1a;x=y" gives a chunk of 26 bytes.
    std::string_view sz = *line;
    if (auto semi = sz.find(';'); semi != std::string_view::npos) sz = sz.substr(0, semi);
    sz = base::trimSpace(sz);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(sz.data(), sz.data() + sz.size(), n, 16);
    // The whole text must be hexadecimal digits: "0x10" stops at the x and is refused, as are an
    // empty size and one that overflows 64 bits.
    if (sz.empty() || ec != std::errc() || p != sz.data() + sz.size()) return bad();
    if (n == 0) break;
    // The limit holds over all chunks together. With maxBody 10 and two chunks of 6, the second
    // finds room for 4 and either fails or adds just those 4. After a cut the rest of the stream
    // stays unread, which is fine as the connection is not reused.
    if (n > sink.room()) {
      if (sink.failOver()) return sink.overLimit();
      return sink.take(br, sink.room());
    }
    if (auto st = sink.take(br, static_cast<std::size_t>(n)); !st) return st;
    // The chunk's data must be followed directly by a line end; anything else means the announced
    // size and the data disagree.
    auto end = br.readLine(2);
    if (!end) {
      if (end.error().is(base::Code::Eof)) return base::fail(base::Code::Eof, "http: unexpected end of body");
      if (end.error().is(base::Code::TooLarge)) return bad();
      return base::fail(end.error());
    }
    if (!end->empty()) return bad();
  }
  // Trailer fields up to the empty line; their content is not used.
  std::size_t total = 0;
  for (;;) {
    auto t = br.readLine(lim.maxLine);
    if (!t) {
      if (t.error().is(base::Code::Eof)) return {};  // a missing final CRLF loses nothing
      if (t.error().is(base::Code::TooLarge)) return bad();
      return base::fail(t.error());
    }
    if (t->empty()) return {};
    // Each line is bounded by maxLine, and the sum bounds their number, so endless trailers cannot
    // keep the loop going.
    total += t->size();
    if (total > lim.maxHeaderBytes) return bad();
  }
}

// These answers end at their head whatever their fields say; a HEAD answer may carry a
// Content-Length for a body that is not sent.
bool bodyless(std::string_view method, int status) {
  return method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

base::Result<HttpResponse> readHttpAnswer(BufReader& br, std::string_view method, const HttpClientOptions& opts) {
  HttpResponse resp;
  for (;;) {
    auto head = readResponseHead(br, opts.head);
    if (!head) return base::fail(head.error());
    resp = std::move(*head);
    // An interim answer (100 Continue and the like) precedes the real one.
    if (resp.statusCode >= 100 && resp.statusCode < 200 && resp.statusCode != 101) continue;
    break;
  }
  if (bodyless(method, resp.statusCode)) return resp;

  BodySink sink(resp.body, opts);
  std::string te = base::toLower(base::trimSpace(resp.header.get("Transfer-Encoding")));
  // Transfer-Encoding goes before Content-Length: with chunked the length is not looked at.
  // "identity" means no coding and falls through to the length.
  if (!te.empty() && te != "identity") {
    if (te != "chunked") {
      return base::fail(base::Code::Invalid, "http: unsupported transfer encoding " + base::quote(te));
    }
    if (auto st = readChunkedBody(br, sink, opts.head); !st) return base::fail(st.error());
    return resp;
  }
  auto lengths = resp.header.values("Content-Length");
  if (!lengths.empty()) {
    std::string_view cl = base::trimSpace(lengths.front());
    // Repeated fields are accepted only when their trimmed texts match, so "5" and "05" conflict
    // although the numbers are equal.
    for (const auto& other : lengths) {
      if (base::trimSpace(other) != cl) return base::fail(base::Code::Invalid, "http: conflicting Content-Length");
    }
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n, 10);
    if (cl.empty() || ec != std::errc() || p != cl.data() + cl.size()) {
      return base::fail(base::Code::Invalid, "http: malformed Content-Length " + base::quote(cl));
    }
    if (auto st = readLengthBody(br, n, sink); !st) return base::fail(st.error());
    return resp;
  }
  if (auto st = readToEnd(br, resp.body, sink); !st) return base::fail(st.error());
  return resp;
}

base::Result<HttpResponse> httpDo(const HttpRequest& req, base::TimePoint deadline, const HttpClientOptions& opts) {
  // Reset first, so that every failure before the answer is read reports 0.
  if (opts.answerBytes) *opts.answerBytes = 0;
  auto u = parseUrl(req.url);
  if (!u) return base::fail(u.error().wrap("http"));
  bool tls = u->scheme == "https";
  if (u->scheme != "http" && !(tls && opts.allowHttps)) {
    return base::fail(base::Code::Invalid, "http: unsupported scheme " + base::quote(u->scheme));
  }
  std::string host = u->hostname();
  if (host.empty()) return base::fail(base::Code::Invalid, "http: missing host in " + base::quote(req.url));
  std::uint16_t port = tls ? 443 : 80;
  if (std::string p = u->port(); !p.empty()) {
    auto pp = parsePort(p);
    if (!pp || *pp == 0) return base::fail(base::Code::Invalid, "http: invalid port in " + base::quote(req.url));
    port = *pp;
  }
  if (!validMethod(req.method)) return base::fail(base::Code::Invalid, "http: invalid method " + base::quote(req.method));
  for (const auto& [k, v] : req.headers) {
    if (!validFieldName(k) || !validFieldValue(v)) {
      return base::fail(base::Code::Invalid, "http: invalid header field " + base::quote(k));
    }
  }

  // The check takes a TcpConn, which only the plain branch below has at hand.
  if (tls && opts.checkConn)
    return base::fail(base::Code::Invalid, "http: a connection check needs plain http");

  StreamPtr conn;
  if (tls) {
    TlsConfig cfg;
    cfg.serverName = host;
    cfg.roots = opts.roots;
    auto c = dialTls(host, port, cfg, deadline);
    if (!c) return base::fail(c.error());
    conn = *c;
  } else {
    auto c = dialTcp(host, port, deadline);
    if (!c) return base::fail(c.error());
    if (opts.checkConn) {
      // The deferred close is not set up yet, so a refused connection is closed by hand.
      if (auto st = opts.checkConn(**c); !st) {
        (void)(*c)->close();
        return base::fail(st.error());
      }
    }
    conn = *c;
  }
  // Declared before the stop callback and so destroyed after it: the callback is gone before this
  // final close runs.
  auto closer = base::defer([&] { (void)conn->close(); });
  // Closing the connection wakes a call blocked on it.
  std::stop_callback stopped(opts.stop, [conn] { (void)conn->close(); });
  // A stop requested earlier has already run the callback during its construction, so this reports
  // Canceled instead of a write error on a closed connection.
  if (opts.stop.stop_requested()) return base::fail(base::Code::Canceled, "http: stopped");
  if (auto st = conn->setDeadline(deadline); !st) return base::fail(st.error());

  std::string wire = buildRequest(req, *u);
  if (auto st = conn->writeAll(base::asBytes(wire)); !st) return base::fail(st.error());

  BufReader br(conn);
  auto answer = readHttpAnswer(br, req.method, opts);
  // Set before the result is looked at, so a failed answer reports its byte count too.
  if (opts.answerBytes) *opts.answerBytes = br.received();
  return answer;
}

base::Result<HttpResponse> httpGet(std::string_view url, base::TimePoint deadline, const HttpClientOptions& opts) {
  HttpRequest r;
  r.url = std::string(url);
  return httpDo(r, deadline, opts);
}

}  // namespace net
