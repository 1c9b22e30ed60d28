#pragma once
// The viewer's side of the signalling and relay service: the endpoint list
// with the endpoint that last worked, the portal account sent with requests,
// tokens, and every request the viewer makes. Each request opens its own
// WebSocket connection and closes it when done, except the relayed session
// (whose connection becomes the session's link) and the watch (kept until
// stopped). One process-wide client serves the program (client()); tests
// make their own, pointed at a double.
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_shared.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "relay/messages.hpp"
#include "relay/settings.hpp"
#include "ws/conn.hpp"

namespace relay {

// A connection to the service and the endpoint it was made to.
struct Dialed {
  ws::ConnPtr conn;
  std::string endpoint;
};

// An operation on one endpoint URL, for Try.
using EndpointOp = std::function<base::Status(const std::string& url)>;

// Receives the whole presence table after every update of a watch.
using PresenceFunc = std::function<void(const PresenceMap&)>;

class Client {
 public:
  explicit Client(Settings s = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Settings are replaced whole; requests already running keep the ones
  // they started with.
  void Configure(Settings s);
  std::shared_ptr<const Settings> settings() const { return settings_.load(); }

  // The portal account key of the signed-in user, or empty; sent as
  // "account" with lookup, relayed-session, punch and reverse-dial requests.
  void SetAccount(std::string account);
  std::string Account() const;

  // A fresh token for target and role ("view" or "control").
  std::string Token(std::string_view target, std::string_view role) const;

  // Replaces the endpoint list (entries trimmed, empty ones dropped) and
  // forgets the last good endpoint. An empty list means the built-in ones.
  void SetEndpoints(const std::vector<std::string>& urls);
  // The endpoints in the order to try: the last good one first, then the
  // others in list order.
  std::vector<std::string> Endpoints() const;
  // The plain endpoint first, then the secure one.
  std::vector<std::string> BuiltinEndpoints() const;

  // Runs op on each endpoint in turn until one succeeds, which becomes the
  // last good endpoint; otherwise returns the first error.
  base::Status Try(const EndpointOp& op);

  // A WebSocket connection to the first endpoint that takes one (each dial
  // bounded by the dial time-out), with the signalling read limit.
  base::Result<Dialed> Dial();

  // The host's candidate addresses; any failure of one endpoint moves on to
  // the next.
  base::Result<Candidates> Lookup(std::string_view target);
  // The lookup at one endpoint.
  base::Result<Candidates> lookupAt(std::string_view url, std::string_view target);

  // The UDP reflector beside the host of a relay URL: an IP literal as it
  // is, a name resolved to its first IPv4 address; port 9153. Invalid when
  // the URL does not parse or the name has no IPv4 address.
  net::Addr ReflectorAddr(std::string_view url) const;
  // ReflectorAddr of the built-in plain endpoint, which every punched path
  // uses whatever the endpoint list holds.
  net::Addr BuiltinReflectorAddr() const;

  // Has the service relay a session to target. Returns the connection once
  // the service answered "ready": from then on its binary messages are the
  // session's. The read limit is the session limit and no deadline is set.
  // Errors: "relay unreachable: ..." when no endpoint takes a connection,
  // "relay: <message>", "host <id> is offline (not reachable via the
  // relay)", "host <id> is busy (too many viewers)", or the read error.
  base::Result<ws::ConnPtr> DialViewer(std::string_view target, std::string_view device, bool control);

  // Whether one host is online. Refusals are not answers: without a
  // "probe" answer the request ends at the probe time-out.
  base::Result<bool> Probe(std::string_view target);

  // Presence of several hosts in one request; when the service answers a
  // batch with anything but an object, each host is probed on its own, in
  // order. online receives what was learnt, also when an error is returned.
  base::Status ProbeMany(const std::vector<std::string>& targets, PresenceMap& online);

  // Follows the presence of targets until stop is requested (then returns
  // no error) or the connection fails. onUpdate gets the whole table after
  // every update, on this thread. The service must send a presence update or
  // a ping within the first time-out and then at least every idle time-out.
  base::Status Watch(const std::vector<std::string>& targets, std::stop_token stop, const PresenceFunc& onUpdate);

  // A "punch" or "rdial" request for target with its token ("control" when
  // control is set, else "view"), the account, device and control flag.
  PunchRequest punchRequest(std::string_view role, std::string_view target, std::string_view device, bool control) const;

 private:
  std::vector<std::string> effectiveList(const Settings& s) const;  // under epMu_
  base::Result<ws::ConnPtr> dialOne(const Settings& s, const std::string& url) const;
  std::vector<std::string> tokensFor(const std::vector<std::string>& targets) const;

  base::AtomicShared<const Settings> settings_;
  mutable std::shared_mutex accountMu_;
  std::string account_;
  mutable std::shared_mutex epMu_;
  std::vector<std::string> endpoints_;
  std::string lastGood_;
};

// The process-wide client.
Client& client();

}  // namespace relay
