#pragma once
// A double of the signalling and relay service on loopback: WebSocket
// endpoints ("/ws" and "/relay" by default) that check every request's
// token, answer "lookup", "probe" (one host or many), "watch" (with pushed
// presence and pings), "viewer" (then carry the session's binary messages
// between the viewer and a registered host), "punch" and "rdial". Tests
// register hosts by ID and script the double: "host-offline", "busy",
// "error", silence, a dropped connection, or any messages of their own.
// Written apart from the viewer's client (Beast and nlohmann::json), so a
// fault there cannot hide behind shared code.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/relay/relayed_transport.hpp"
#include "testkit/relay/server_ws.hpp"
#include "testkit/testpki.hpp"
#include "vtransport/transport.hpp"

namespace boost::asio::ssl {
class context;
}

namespace testkit {

class LoopServer;

// Receives one relayed session; may block for the session's length.
using RelayServeFunc = std::function<void(std::shared_ptr<vtransport::Transport>)>;

// A host known to the double by its ID.
struct RelayHost {
  bool online = true;
  bool busy = false;  // "busy" to every viewer
  // Members of the lookup answer besides "type" and "online"
  // ("reflexive", "lan", "ip6", "port", "mapped", "nat", "version", ...).
  nlohmann::json candidates = nlohmann::json::object();
  // The host's side of a punch ("punch-ans").
  std::string punchEp;
  std::vector<std::string> punchEps;
  // Takes relayed sessions; without one, viewers get "host-offline".
  RelayServeFunc serve;
};

// One request as the double received it.
struct RelayRequest {
  std::string path;  // endpoint path of the connection
  std::string role;
  std::string raw;   // the text message as received
  nlohmann::json body;
  bool tokenValid = false;
  std::string tokenRole;    // of the ("target") token, when valid
  std::string tokenReason;  // why the token failed
};

// What the double does with requests of one role instead of its own answer.
struct RelayReply {
  enum class Kind {
    Answer,       // the normal answer
    Error,        // {"type":"error","message":message}
    HostOffline,  // {"type":"host-offline"}
    Busy,         // {"type":"busy"}
    Silence,      // nothing, the connection stays open
    Drop,         // the connection is dropped without a close frame
  };
  Kind kind = Kind::Answer;
  std::string message;
  std::vector<WsFrame> before;  // sent first, in order
};

class RelayDouble {
 public:
  struct Options {
    // The key tokens must be signed with.
    std::string tokenKey;
    std::string ip = "127.0.0.1";
    // Serve "wss://" with this certificate.
    std::optional<TestPki> tls;
    // Endpoint paths served; any other path gets 404.
    std::vector<std::string> paths = {"/ws", "/relay"};
    // Interval of pings on an open watch; 0: none.
    std::chrono::milliseconds watchPingEvery{0};
    // Whether a watch gets the whole table at once.
    bool watchSendsTable = true;
    // Unix time for token expiry; absent: the machine's clock.
    std::function<std::int64_t()> unixNow;
  };

  explicit RelayDouble(Options o);
  ~RelayDouble();
  RelayDouble(const RelayDouble&) = delete;
  RelayDouble& operator=(const RelayDouble&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>" + path ("wss://" with TLS).
  std::string url(const std::string& path = "/ws") const;
  void stop();

  // Hosts.
  void addHost(const std::string& id, RelayHost h);
  void addHost(const std::string& id, RelayServeFunc serve);
  // Changes presence; open watches of id get {"type":"presence","id","online"}.
  void setOnline(const std::string& id, bool online);
  void setBusy(const std::string& id, bool busy);
  // The host drops off the service: its relayed sessions get "host-offline"
  // and lose their host side, and it is offline from now on.
  void hostGone(const std::string& id);

  // Scripts.
  void script(const std::string& role, RelayReply r);
  void clearScripts();
  // Called for every request before the script; frames it returns are sent
  // instead of any other answer (an empty list: no answer at all).
  void onRequest(std::function<std::optional<std::vector<WsFrame>>(const RelayRequest&)> f);
  // Upgrades are answered with this HTTP status instead of 101 (0: accept).
  void refuseUpgrades(int status);
  // A batch probe is answered with "online": this value instead of an object.
  void answerBatchProbeWith(std::optional<nlohmann::json> v);
  // Answer to punch requests; null: none. Default: "punch-ans" with the
  // host's punch endpoints, "host-offline" for a host that is not online.
  void onPunch(std::function<nlohmann::json(const RelayRequest&)> f);

  // Watches.
  int watchers() const;
  // Waits until exactly n watches are open.
  bool waitWatchers(int n, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
  // Sends text to every open watch.
  void pushToWatchers(const std::string& text);
  void pingWatchers(const std::string& payload);
  // Pongs received on watches, in order.
  std::vector<std::string> watchPongs() const;

  // Observations.
  std::vector<RelayRequest> requests() const;
  std::vector<RelayRequest> requests(const std::string& role) const;
  bool waitRequests(std::size_t n, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
  int connections() const;  // TCP connections accepted
  int sessions() const;     // relayed sessions open now
  // Waits until exactly n relayed sessions are open.
  bool waitSessions(int n, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
  // Close codes of viewer connections that ended, in order.
  std::vector<int> closeCodes() const;

 private:
  struct Watcher {
    std::shared_ptr<ServerWs> ws;
    std::vector<std::string> targets;
  };
  struct Session {
    std::string hostId;
    std::shared_ptr<RelayedTransport> t;
  };

  void serveConn(boost::asio::ip::tcp::socket& s);
  // Handles one request; false when the connection is finished with.
  bool handle(const std::shared_ptr<ServerWs>& ws, RelayRequest& r);
  bool answer(const std::shared_ptr<ServerWs>& ws, const RelayRequest& r);
  void serveWatch(const std::shared_ptr<ServerWs>& ws, const RelayRequest& r);
  void serveViewer(const std::shared_ptr<ServerWs>& ws, const RelayRequest& r);
  std::int64_t now() const;

  Options o_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, RelayHost> hosts_;
  std::map<std::string, RelayReply> scripts_;
  std::function<std::optional<std::vector<WsFrame>>(const RelayRequest&)> onRequest_;
  std::function<nlohmann::json(const RelayRequest&)> onPunch_;
  std::optional<nlohmann::json> batchProbeValue_;
  int refuseStatus_ = 0;
  std::vector<RelayRequest> requests_;
  std::vector<std::shared_ptr<Watcher>> watchers_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<std::thread> hostThreads_;
  std::vector<int> closeCodes_;
  bool stopped_ = false;
  std::unique_ptr<LoopServer> server_;  // last: its threads use everything above
};

}  // namespace testkit
