#pragma once
// The discovery half of a gateway double: a UDP socket that answers every
// SSDP search with datagrams the test chooses (by default one well-formed
// answer pointing at a description URL), and records the searches it got.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/addr.hpp"
#include "net/udp.hpp"

namespace testkit {

class SsdpResponder {
 public:
  // Datagrams to send back for one search (each sent to the searcher).
  using Script = std::function<std::vector<std::string>(const std::string& search)>;

  struct Options {
    net::Addr bind{net::IP::loopbackV4(), 0};
    // Join this multicast group (for tests inside their own network namespace).
    std::optional<net::IP> group = std::nullopt;
  };

  explicit SsdpResponder(Options o);
  SsdpResponder() : SsdpResponder(Options{}) {}
  ~SsdpResponder();
  SsdpResponder(const SsdpResponder&) = delete;
  SsdpResponder& operator=(const SsdpResponder&) = delete;

  net::Addr addr() const { return addr_; }
  // Answer every search with one datagram whose LOCATION is url.
  void answerWith(std::string url);
  void setScript(Script s);
  std::vector<std::string> searches() const;
  // How many searches have had every datagram of their answer sent.
  std::size_t answered() const;

  // A well-formed search answer.
  static std::string answer(const std::string& location, const std::string& st = "upnp:rootdevice");

 private:
  void loop();

  net::UdpConnPtr sock_;
  net::Addr addr_;
  mutable std::mutex mu_;
  Script script_;
  std::vector<std::string> searches_;
  std::size_t answered_ = 0;  // under mu_
  std::thread t_;
};

}  // namespace testkit
