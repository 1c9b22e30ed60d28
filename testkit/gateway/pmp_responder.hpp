#pragma once
// The NAT-PMP and PCP half of a gateway double: one UDP socket that answers
// NAT-PMP requests (version 0) and PCP requests (version 2) from a script:
// correct answers by default, or result codes, a wrong opcode or nonce, port
// 0, short packets, or silence.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"

namespace testkit {

struct PmpScript {
  // NAT-PMP
  int natpmpResult = 0;          // result code of mapping answers
  int natpmpAddressResult = 0;   // result code of address answers
  bool natpmpSilent = false;
  bool natpmpAddressSilent = false;
  int natpmpOpcodeDelta = 0;     // added to byte 1 of mapping answers
  std::optional<int> natpmpMappedPort = std::nullopt;  // default: the suggested port
  std::size_t natpmpMapLength = 16;     // bytes sent of a mapping answer
  std::size_t natpmpAddressLength = 12;
  int natpmpIgnoreFirst = 0;     // requests dropped before the first answer
  // PCP
  int pcpResult = 0;
  bool pcpSilent = false;
  bool pcpWrongNonce = false;
  std::optional<int> pcpMappedPort = std::nullopt;  // default: the suggested port
  std::size_t pcpLength = 60;
  bool pcpZeroAddress = false;
  // The external address both protocols report.
  net::IP externalIP = net::IP::v4(198, 51, 100, 20);
};

class PmpResponder {
 public:
  explicit PmpResponder(net::Addr bind = net::Addr(net::IP::loopbackV4(), 0));
  ~PmpResponder();
  PmpResponder(const PmpResponder&) = delete;
  PmpResponder& operator=(const PmpResponder&) = delete;

  net::Addr addr() const { return addr_; }
  std::uint16_t port() const { return addr_.port; }
  void setScript(const PmpScript& s);
  // Every request received, in order.
  std::vector<base::Bytes> requests() const;

 private:
  void loop();
  std::optional<base::Bytes> answer(const base::Bytes& req);

  net::UdpConnPtr sock_;
  net::Addr addr_;
  mutable std::mutex mu_;
  PmpScript script_;
  std::vector<base::Bytes> reqs_;
  int natpmpDropped_ = 0;
  std::thread t_;
};

}  // namespace testkit
