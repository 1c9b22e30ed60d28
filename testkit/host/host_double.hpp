#pragma once
// The host component at the far end of a session, on loopback, for tests:
// it accepts direct links on "/stream" (a WebSocket upgrade with the
// members "device", "e2e" and "role"), answers "/healthz" with its JSON
// object, and serves each link as a HostSession: the key exchange in the
// host role, sealed channels, "consent" after "viewerinfo". What it answers
// on "/stream" is scriptable (a 403 refusal with a reason, silence, a slow
// answer), and so is each new session (a wrong key, a slow or silent
// handshake, another consent). Links that reach it another way (relayed,
// punched) are handed to serveSession.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/signal.hpp"
#include "testkit/hostapi/local_api.hpp"
#include "testkit/host/host_session.hpp"
#include "vtransport/transport.hpp"

namespace testkit {

struct HostOptions {
  std::string ip = "127.0.0.1";  // a loopback address
  std::uint16_t port = 0;         // 0: any free port
  std::string id = "1234567890";  // the host's ten-digit ID in "/healthz"
  std::string version = "3.0.38";
  std::string platform = "windows";
  SessionScript script{};         // for every new session until changed
};

// How the host answers a "/stream" request.
struct StreamAnswer {
  enum Kind { Accept, Refuse, Silence };
  Kind kind = Accept;
  int status = 403;          // Refuse: the HTTP status
  std::string body;          // Refuse: the explanation in the body
  base::Duration delay{};    // wait this long before answering (a slow host)
  // Then, when set, wait until it fires: a host that answers after another
  // one did, however long that one took on a busy machine.
  std::optional<base::Signal> after{};
};

class HostDouble {
 public:
  explicit HostDouble(HostOptions opt = {});
  ~HostDouble();
  HostDouble(const HostDouble&) = delete;
  HostDouble& operator=(const HostDouble&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& ip() const { return opt_.ip; }

  // What the next "/stream" requests get.
  void setStreamAnswer(StreamAnswer a);
  void refuseStreams(std::string reason, int status = 403);
  void silentStreams();
  void acceptStreams(base::Duration delay = {});

  // The script of sessions that start from now on.
  void setScript(SessionScript s);
  SessionScript script() const;
  // Called with each new session before its handshake starts, to register
  // handlers; later doubles (screen, sound, files) hook in here.
  void onSession(std::function<void(HostSession&)> f);

  // Answers "/api/..." and "/panel" on this port with api, as a host
  // component serves its Local Host API beside its session links; without
  // one they get 404.
  void serveLocalApi(std::shared_ptr<hostapi::LocalApi> api);

  // "/healthz": the status and body; by default 200 and the host's object.
  void setHealth(int status, std::string body);
  std::string defaultHealth() const;

  // Serves a link that reached the host another way (the relay double
  // hands its relayed sessions over here). Returns the started session.
  HostSessionPtr serveSession(vtransport::TransportPtr link, StreamRequest req = {});
  // The sessions in the order they started; each is returned once.
  HostSessionPtr nextSession(base::Duration wait);
  std::vector<HostSessionPtr> sessions() const;
  // Every "/stream" request seen, answered or not.
  std::vector<StreamRequest> streamRequests() const;
  // TCP connections accepted.
  int connections() const;

  // Stops listening, wakes every waiting answer and ends every session,
  // waiting (at most 10 s each) until their loops have ended.
  void stop();

 private:
  struct Conn {
    std::thread t;
    int fd = -1;  // -1 once the socket is no longer this connection's to shut down
  };
  // The listening socket and one accepted connection; Boost.Asio stays in
  // the .cpp file, out of the many tests that include this header.
  struct Listener;
  struct Accepted;
  void acceptLoop();
  void serveConn(Conn* c, std::unique_ptr<Accepted> accepted);
  void release(Conn* c);

  HostOptions opt_;
  std::unique_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  base::Signal stopped_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::list<Conn> conns_;
  int connections_ = 0;
  StreamAnswer answer_;
  SessionScript script_;
  std::function<void(HostSession&)> onSession_;
  int healthStatus_ = 200;
  std::string healthBody_;  // empty: the default
  std::vector<HostSessionPtr> sessions_;
  std::size_t handedOut_ = 0;
  std::vector<StreamRequest> requests_;
  std::shared_ptr<hostapi::LocalApi> localApi_;
};

// The members of a query string, form-decoded.
std::map<std::string, std::string> parseQuery(std::string_view rawQuery);

}  // namespace testkit
