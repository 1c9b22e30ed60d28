#pragma once
// A host component as LAN discovery sees it: a UDP socket that answers each
// discovery request with scripted datagrams (well-formed replies, or junk),
// optionally sent from other sockets so that one double can play several
// machines, and records who asked.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/addr.hpp"
#include "net/udp.hpp"

namespace testkit {

struct LanReply {
  std::string bytes;
  // Send from a socket bound to this address (port 0: any); unset: from the
  // listening socket.
  std::optional<net::Addr> from;
};

class LanPeer {
 public:
  explicit LanPeer(net::Addr bind = net::Addr(net::IP::loopbackV4(), 0));
  ~LanPeer();
  LanPeer(const LanPeer&) = delete;
  LanPeer& operator=(const LanPeer&) = delete;

  net::Addr addr() const { return addr_; }
  void setReplies(std::vector<LanReply> r);
  // The sender of every "QEV1?" received.
  std::vector<net::Addr> askers() const;

  // "QEV1!" followed by the JSON of a host record.
  static std::string reply(const std::string& id, const std::string& name, int port = 9150,
                           const std::string& version = "3.0.38", const std::string& ip = "");

 private:
  void loop();

  net::UdpConnPtr sock_;
  net::Addr addr_;
  mutable std::mutex mu_;
  std::vector<LanReply> replies_;
  std::vector<net::Addr> askers_;
  std::thread t_;
};

}  // namespace testkit
