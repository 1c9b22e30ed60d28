/*
 * Plays an account service over TLS for tests, one request per connection. Each request is read by
 * serve, recorded, and then answered from the answers scripted for its action or, when none is
 * left, by answer from the accounts and issued keys. The mutex mu_ guards accounts, keys, scripts
 * and records, because connection handlers and the test both reach them. Calling stop also
 * releases handlers that are deliberately holding back a reply.
 */
#include "testkit/portal/portal_server.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

#include "testkit/loopserver.hpp"
#include "testkit/tlsecho.hpp"

namespace testkit::portal {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// A missing or non-string field reads as empty, so callers need no separate error path for it.
std::string text(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string reply(const Json& j) { return j.dump(); }

}  // namespace

PortalServer::PortalServer(const TestPki& pki) : tls_(serverTlsContext(pki)) {
  srv_ = std::make_unique<LoopServer>([this](tcp::socket& sock) {
    ssl::stream<tcp::socket&> s(sock, *tls_);
    boost::system::error_code ec;
    s.handshake(ssl::stream_base::server, ec);
    // A client that breaks off the handshake leaves no trace in requests().
    if (ec) return;
    serve(s);
    s.shutdown(ec);
  });
}

PortalServer::~PortalServer() { stop(); }

std::string PortalServer::host(const std::string& name) const { return name + ":" + std::to_string(srv_->port()); }
std::uint16_t PortalServer::port() const { return srv_->port(); }

void PortalServer::addAccount(const std::string& email, const std::string& password, const std::string& company) {
  std::lock_guard lk(mu_);
  // Adding an email again resets its password, company and nicks, but keys already issued for it
  // stay live.
  accounts_[email] = account{password, company, Json::object()};
}

Json PortalServer::nicksOf(const std::string& email) const {
  std::lock_guard lk(mu_);
  auto it = accounts_.find(email);
  return it == accounts_.end() ? Json::object() : it->second.nicks;
}

void PortalServer::setNicks(const std::string& email, Json nicks) {
  std::lock_guard lk(mu_);
  accounts_[email].nicks = std::move(nicks);
}

void PortalServer::revokeKeys(const std::string& email) {
  std::lock_guard lk(mu_);
  // The account itself remains: the next call with such a key gets 401, and a new login works.
  std::erase_if(keys_, [&](const auto& kv) { return kv.second == email; });
}

std::vector<std::string> PortalServer::liveKeys() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, e] : keys_) out.push_back(k);
  return out;
}

void PortalServer::script(const std::string& action, Answer a, int times) {
  std::lock_guard lk(mu_);
  // Answers queue up behind earlier ones for the same action, and each serves one request.
  for (int i = 0; i < times; ++i) scripts_[action].push_back(a);
}

std::vector<Seen> PortalServer::requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

std::vector<Seen> PortalServer::requestsOf(const std::string& action) const {
  std::vector<Seen> out;
  // requests() takes the lock and returns a copy, so this method must not hold mu_ itself.
  for (auto& r : requests())
    if (r.action == action) out.push_back(r);
  return out;
}

std::string PortalServer::everything() const {
  std::lock_guard lk(mu_);
  return raw_;
}

void PortalServer::stop() {
  // Fired before the server is stopped, so that a handler waiting in serve's silent branch can
  // finish.
  stop_.fire();
  if (srv_) srv_->stop();
}

// The service itself; under mu_.
std::pair<int, std::string> PortalServer::answer(const Seen& r) {
  if (r.method != "POST") return {405, reply({{"ok", false}})};
  if (r.target != "/portal/api") return {404, reply({{"ok", false}})};
  if (!r.body.is_object()) return {400, reply({{"ok", false}})};
  // The returned pointer leads into accounts_ and is good only while mu_ is held.
  auto accountOf = [&](const std::string& key) -> std::pair<std::string, account*> {
    auto k = keys_.find(key);
    if (key.empty() || k == keys_.end()) return {"", nullptr};
    return {k->second, &accounts_[k->second]};
  };
  auto whole = [&](const std::string& email, const account& a, Json extra) {
    extra["ok"] = true;
    extra["account"] = {{"company", a.company}, {"email", email}};
    extra["nicks"] = a.nicks;
    return reply(extra);
  };
  // Handled ahead of the key check, since a client logging in has no key yet.
  if (r.action == "login") {
    auto it = accounts_.find(text(r.body, "email"));
    if (it == accounts_.end() || it->second.password != text(r.body, "password")) return {401, reply({{"ok", false}})};
    // The counter keeps keys distinct even for one device: acct-1-phone, then acct-2-phone.
    // Earlier keys stay valid.
    const std::string key = "acct-" + std::to_string(++issued_) + "-" + text(r.body, "device");
    keys_[key] = it->first;
    return {200, whole(it->first, it->second, {{"key", key}})};
  }
  if (r.action == "logout") {
    // Succeeds for an unknown key too, so logging out twice is harmless.
    keys_.erase(text(r.body, "key"));
    return {200, reply({{"ok", true}})};
  }
  // Everything below needs a live key, so an unknown action with a bad key gets 401, not 400.
  auto [email, acct] = accountOf(text(r.body, "key"));
  if (!acct) return {401, reply({{"ok", false}})};
  if (r.action == "whoami") return {200, whole(email, *acct, Json::object())};
  if (r.action == "nick") {
    const std::string host = text(r.body, "host"), nick = text(r.body, "nick");
    // An empty nick removes the entry instead of storing an empty string.
    if (nick.empty())
      acct->nicks.erase(host);
    else
      acct->nicks[host] = nick;
    return {200, reply({{"ok", true}})};
  }
  return {400, reply({{"ok", false}})};
}

template <class S>
void PortalServer::serve(S& s) {
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  boost::system::error_code ec;
  http::read(s, buf, req, ec);
  if (ec) return;
  Seen r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  if (auto it = req.find(http::field::content_type); it != req.end()) r.contentType = std::string(it->value());
  r.rawBody = req.body();
  // Parsing without exceptions: bad JSON becomes null, which answer refuses with 400, while
  // rawBody still records what arrived.
  r.body = Json::parse(r.rawBody, nullptr, false);
  if (r.body.is_discarded()) r.body = nullptr;
  if (r.body.is_object()) r.action = text(r.body, "action");

  int status = 200;
  std::string body, location;
  bool silent = false;
  {
    // Recording and answering share one lock, which ends before the silent wait and the write so a
    // slow client cannot block other handlers or the test.
    std::lock_guard lk(mu_);
    std::ostringstream head;
    head << req.base();
    raw_ += head.str() + r.rawBody + "\n";
    seen_.push_back(r);
    // Looked up by action alone, so a scripted answer bypasses the method, path and key checks in
    // answer.
    auto sc = scripts_.find(r.action);
    if (sc != scripts_.end() && !sc->second.empty()) {
      Answer a = sc->second.front();
      sc->second.erase(sc->second.begin());
      status = a.status;
      body = a.body;
      // Trailing spaces keep JSON valid: an 11-byte body with paddedTo 1000 gains 989.
      if (a.paddedTo > body.size()) body.append(a.paddedTo - body.size(), ' ');
      location = a.location;
      silent = a.silent;
    } else {
      std::tie(status, body) = answer(r);
    }
  }
  if (silent) {
    // Holds the connection open without a reply until stop() fires.
    stop_.wait();
    return;
  }
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, "application/json");
  if (!location.empty()) res.set(http::field::location, location);
  res.keep_alive(false);
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  res.prepare_payload();
  http::write(s, res, ec);
}

}  // namespace testkit::portal
