#pragma once
// The host's side of the punched paths, for tests: it takes the punch and
// reverse-dial requests that the relay double forwards for one host ID,
// punches toward the viewer from ports of its own (plain loopback ports, or
// ports behind a NatBox), answers "punch-ans" with its endpoints, and serves
// the path that opens as a session of the host double over reliable UDP, as
// the host component does. Only loopback endpoints of the viewer are ever
// probed. Sessions it serves know the upgrade secrets of the host double's
// earlier sessions, so a viewer can move a session onto the new path.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/addr.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/relay/relay_double.hpp"
#include "testkit/udp/host_punch.hpp"
#include "testkit/udp/natbox.hpp"

namespace testkit {

struct PunchHostOptions {
  std::string id = "1234567890";  // the host's ID at the relay
  bool punches = true;            // takes part in the forward punch
  bool dialsBack = true;          // dials back on "rdial"
  bool birthday = true;           // takes the host role of a wide punch
  bool v6 = true;                 // answers an IPv6 punch from [::1]
  // Ports behind this box (IPv4 only); the endpoints offered are then the
  // box's mappings as the reflector reports them.
  udp::NatBox* nat = nullptr;
  net::Addr reflector;  // needed with nat
  std::chrono::milliseconds punchTimeout{6000};
  int birthdayPorts = 3;
  // Called with the kind ("punch", "rdial", "wide", "v6") before a request
  // is answered; a test may hold the answer back in it.
  std::function<void(const std::string& kind)> beforeAnswer;
};

class PunchHost {
 public:
  // Installs itself as the relay double's punch hook.
  PunchHost(HostDouble& host, RelayDouble& relay, PunchHostOptions options = {});
  ~PunchHost();
  PunchHost(const PunchHost&) = delete;
  PunchHost& operator=(const PunchHost&) = delete;

  void setOptions(PunchHostOptions options);
  // Paths opened and handed to the host double.
  int opened() const { return opened_.load(); }
  // Requests taken, by kind: "punch", "rdial", "wide", "v6".
  int requests(const std::string& kind) const;
  // Waits for the host's tasks to end.
  void stop();

  // A session script whose 'U' is answered with the upgrade secret of the
  // host double's earlier session of that fingerprint.
  static SessionScript upgradable(HostDouble& host, SessionScript base);

 private:
  nlohmann::json answer(const RelayRequest& r);
  udp::PortPtr port(bool v6);
  std::vector<net::Addr> endpoints(const std::vector<udp::PortPtr>& ports);
  void serve(udp::PortPtr port, const net::Addr& peer);
  template <class F>
  void spawn(F f);

  HostDouble& host_;
  RelayDouble& relay_;
  mutable std::mutex mu_;
  PunchHostOptions o_;
  std::vector<std::thread> threads_;
  std::map<std::string, int> counts_;
  bool stopped_ = false;
  std::atomic<int> opened_{0};
};

}  // namespace testkit
