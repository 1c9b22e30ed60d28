#pragma once
// A double of the product's portal account service on loopback: HTTPS only,
// with a server certificate from a test CA, answering POST "/portal/api"
// with the actions "login", "logout", "whoami" and "nick" as a real portal
// would (accounts with passwords, one key per signed-in viewer, nicknames
// kept per account), recording every request, and playing a broken or
// hostile portal on demand (any status and raw body, an oversized body, a
// redirect, or silence until it is stopped).
//
// Written on Boost.Beast and nlohmann/json, sharing no code with the
// viewer's client.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/signal.hpp"
#include "testkit/testpki.hpp"

namespace boost::asio::ssl {
class context;
}

namespace testkit {
class LoopServer;
}

namespace testkit::portal {

using Json = nlohmann::ordered_json;

// One request as the double saw it.
struct Seen {
  std::string method, target, contentType;
  std::string rawBody;
  Json body;        // the parsed body; null when it did not parse
  std::string action;  // body["action"] when a string
};

// A scripted answer that replaces the service's own.
struct Answer {
  int status = 200;
  std::string body;                 // sent as it is
  std::size_t paddedTo = 0;         // when not 0: body padded with spaces to this many bytes
  std::string location;             // the "Location" header (a redirect)
  bool silent = false;              // answers nothing and holds the connection until stop()
};

class PortalServer {
 public:
  // Serves HTTPS with pki's server certificate.
  explicit PortalServer(const TestPki& pki);
  ~PortalServer();
  PortalServer(const PortalServer&) = delete;
  PortalServer& operator=(const PortalServer&) = delete;

  // "127.0.0.1:<port>", or with another name the certificate holds.
  std::string host(const std::string& name = "127.0.0.1") const;
  std::uint16_t port() const;

  // An account that can sign in.
  void addAccount(const std::string& email, const std::string& password, const std::string& company);
  // The account's nicknames as the portal holds them (host -> nick); set
  // sends any JSON object as the account's "nicks" (to play odd entries).
  Json nicksOf(const std::string& email) const;
  void setNicks(const std::string& email, Json nicks);
  // Forgets a key issued earlier, as the portal's Account page would.
  void revokeKeys(const std::string& email);
  // The keys that are valid now.
  std::vector<std::string> liveKeys() const;

  // Answers the next request of action with a instead, times times.
  void script(const std::string& action, Answer a, int times = 1);

  std::vector<Seen> requests() const;
  // The requests of one action.
  std::vector<Seen> requestsOf(const std::string& action) const;
  // Every byte the double received, bodies and headers (to look for secrets).
  std::string everything() const;
  void stop();

 private:
  struct account {
    std::string password, company;
    Json nicks = Json::object();
  };
  template <class S>
  void serve(S& s);
  std::pair<int, std::string> answer(const Seen& r);

  std::shared_ptr<boost::asio::ssl::context> tls_;
  base::Signal stop_;
  mutable std::mutex mu_;
  std::map<std::string, account> accounts_;
  std::map<std::string, std::string> keys_;  // key -> e-mail
  std::map<std::string, std::vector<Answer>> scripts_;
  std::vector<Seen> seen_;
  std::string raw_;
  int issued_ = 0;
  std::unique_ptr<LoopServer> srv_;  // last: stops before the state it reads goes away
};

}  // namespace testkit::portal
