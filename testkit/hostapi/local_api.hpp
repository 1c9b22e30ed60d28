#pragma once
// A double of the host component's Local Host API, for tests and the demo:
// the HTTP interface through which the viewer's Home reads and changes the
// host component on this computer. It keeps a host's state (status,
// sessions, chat, settings, number and device keys, access ledger, key
// composer), so that a write followed by a read answers as a real host
// would; it records every request; and a test can script any route's
// answer: a status and body, a delay, a refusal (the connection closed
// without an answer), and "fail N times, then answer as usual".
//
// Written on Boost.Beast and nlohmann/json, sharing no code with the
// viewer's client. LocalApi is the state and the routes without a
// transport; LocalApiServer serves one on loopback, and the host double can
// serve one on its own port, as a real host component does.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/signal.hpp"

namespace testkit {
class LoopServer;
}

namespace testkit::hostapi {

using Json = nlohmann::ordered_json;

// One HTTP request as the double saw it.
struct Request {
  std::string method;       // "GET"
  std::string target;       // "/api/status?x=1"
  std::string path;         // "/api/status"
  std::string contentType;  // the Content-Type header, empty when none
  std::string body;
  std::chrono::steady_clock::time_point at;
};

// One HTTP answer.
struct Reply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};  // extra header fields
  std::chrono::milliseconds delay{0};  // waited before the answer goes out
  bool refuse = false;                 // the connection is closed without an answer
  // The answer goes out only once this fired (after the delay).
  std::optional<base::Signal> holdUntil{};
};

// How a test scripts one route ("METHOD /path").
struct Script {
  int status = 500;  // the answer's status (ignored with refuse)
  std::string body = "scripted failure";
  std::string contentType = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};
  bool refuse = false;
  // How many requests get this answer; after them the route answers as
  // usual again. -1: every request until the script is cleared.
  int times = -1;
  // Only wait (delay, holdUntil), then answer as usual.
  bool delayOnly = false;
  // With delayOnly: the request is taken only after the wait, as by a host
  // that was held up before it read it; it is recorded and takes effect
  // then, so a request that came after it may be taken first.
  bool takenLate = false;
  // The answer waits until this fires: a write the test lets finish when
  // it chooses.
  std::optional<base::Signal> holdUntil{};

  // The next request only (then as usual), answered as usual once `s` fires.
  static Script heldOnceUntil(base::Signal s) {
    Script held;
    held.delayOnly = true;
    held.holdUntil = std::move(s);
    held.times = 1;
    return held;
  }
};

// The reason phrase of a status code ("503 Service Unavailable").
std::string reasonPhrase(int status);

class LocalApi {
 public:
  LocalApi();

  // Answers one request: records it, applies the route's script, else the
  // route's own answer from the state.
  Reply handle(const Request& r);

  // ---- Scripts.
  void script(const std::string& method, const std::string& path, Script s);
  // "Fail n times, then succeed": n answers of status (body "try again").
  void failTimes(const std::string& method, const std::string& path, int n, int status = 500);
  void clearScript(const std::string& method, const std::string& path);
  void clearScripts();
  // Every connection is closed at once, before it is read (a component that
  // is not there); false takes it back.
  void setDown(bool down);
  bool down() const;

  // ---- What was asked.
  std::vector<Request> requests() const;
  // Requests to "METHOD /path".
  std::vector<Request> requestsTo(const std::string& method, const std::string& path) const;
  int hits(const std::string& method, const std::string& path) const;
  // Waits (real time) until at least n requests to the route were handled.
  bool awaitHits(const std::string& method, const std::string& path, int n,
                 std::chrono::milliseconds patience = std::chrono::seconds(20)) const;
  void clearRequests();

  // ---- The host's state.
  // Status members other than "viewers" (which counts the sessions).
  Json status() const;
  void setStatus(const std::string& member, Json value);
  // Adds a session: its ID. seconds counts from now unless fixed is given.
  std::uint64_t addSession(const std::string& who, const std::string& transport,
                           std::optional<std::int64_t> fixedSeconds = std::nullopt);
  bool removeSession(std::uint64_t id);
  // Sets the fixed age of a session (tests).
  void setSessionSeconds(std::uint64_t id, std::int64_t seconds);
  // Appends a chat message written by a viewer.
  void addChat(const std::string& name, const std::string& text);
  // Whole documents: "e2e", "service", "autostart", "menuentry",
  // "permissions", "pins", "access-log", "capsentence".
  Json doc(const std::string& name) const;
  void setDoc(const std::string& name, Json value);
  // The folder the folder choice gives; empty: the user closed the dialog.
  void setPickedFolder(std::string folder);
  // Called (outside the double's lock) for every session ended through
  // "/api/kick".
  void onKick(std::function<void(std::uint64_t id, bool block)> f);
  // The unattended-access PIN that "/api/pin" set (empty: none); setPin
  // sets it as that write does, "pinSet" with it.
  std::string pin() const;
  void setPin(std::string pin);
  // Whether sharing is on ("sharing" of the status, which "/api/share" sets).
  bool sharing() const;
  // Called (outside the double's lock) after "/api/share" switched sharing,
  // and after "/api/chat" took a message written on this computer (the
  // name the host signs it with, and its text).
  void onShare(std::function<void(bool on)> f);
  void onHostChat(std::function<void(const std::string& name, const std::string& text)> f);

 private:
  struct session {
    std::uint64_t id = 0;
    std::string who, transport;
    std::chrono::steady_clock::time_point since;
    std::optional<std::int64_t> fixed;
  };
  struct scripted {
    Script s;
    int used = 0;
  };
  Reply route(const Request& r, std::vector<std::function<void()>>& after);
  Reply readRoute(const std::string& path);
  Reply writeRoute(const std::string& method, const std::string& path, const Json& body,
                   std::vector<std::function<void()>>& after);
  Reply keyChange(const std::string& list, const Json& body);
  Reply createPin(const Json& body);
  Json composerFor(const std::vector<std::string>& caps, const std::string& folder) const;
  Json keyFor(const std::string& id, const std::string& name, const std::vector<std::string>& caps,
              const std::string& folder, const std::string& expiry, bool device) const;
  Json sessionsJson() const;
  void ledger(const std::string& kind, const std::string& grant, const std::vector<std::string>& caps);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Request> requests_;
  std::map<std::string, scripted> scripts_;
  bool down_ = false;
  Json status_;
  std::vector<session> sessions_;
  std::uint64_t nextSession_ = 1;
  Json chat_;
  std::map<std::string, Json> docs_;
  std::string picked_;
  std::map<std::string, std::string> pinNumbers_;  // number key ID -> its number
  int nextKey_ = 1;
  std::function<void(std::uint64_t, bool)> onKick_;
  std::function<void(bool)> onShare_;
  std::function<void(const std::string&, const std::string&)> onHostChat_;
  std::string pin_;
};

// A LocalApi served over HTTP on a loopback address.
class LocalApiServer {
 public:
  // port 0: any free port.
  explicit LocalApiServer(std::shared_ptr<LocalApi> api, std::uint16_t port = 0, const std::string& ip = "127.0.0.1");
  ~LocalApiServer();
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;

  std::uint16_t port() const;
  LocalApi& api() { return *api_; }
  void stop();

 private:
  std::shared_ptr<LocalApi> api_;
  base::Signal stopped_;
  std::unique_ptr<LoopServer> srv_;
};

}  // namespace testkit::hostapi
