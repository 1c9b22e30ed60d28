/*
 * Answers NAT-PMP and PCP datagrams as a gateway would, bent by the script where a test asks for
 * it. A thread started in the constructor runs loop(): it records a datagram and builds the answer
 * under mu_, then sends it with the lock released. A script set meanwhile applies from the next
 * datagram, and closing the socket is what ends the thread.
 */
#include "testkit/gateway/pmp_responder.hpp"

#include <algorithm>
#include <stdexcept>

namespace testkit {

namespace {

// Network byte order: 9150 is 0x23BE and is stored as 0x23, 0xBE.
void put16(base::Bytes& b, std::size_t at, unsigned v) {
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}

void put32(base::Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

unsigned get16(const base::Bytes& b, std::size_t at) { return (unsigned(b[at]) << 8) | b[at + 1]; }

}  // namespace

PmpResponder::PmpResponder(net::Addr bind) {
  auto s = net::listenUdp(bind);
  if (!s) throw std::runtime_error("pmp responder: " + s.error().message());
  sock_ = *s;
  addr_ = sock_->localAddr();
  t_ = std::thread([this] { loop(); });
}

PmpResponder::~PmpResponder() {
  (void)sock_->close();
  if (t_.joinable()) t_.join();
}

// natpmpDropped_ is left as it is: after two drops, a new script with natpmpIgnoreFirst 2 drops no
// more.
void PmpResponder::setScript(const PmpScript& s) {
  std::lock_guard lk(mu_);
  script_ = s;
}

std::vector<base::Bytes> PmpResponder::requests() const {
  std::lock_guard lk(mu_);
  return reqs_;
}

// Called with mu_ held, since it reads script_ and counts natpmpDropped_.
std::optional<base::Bytes> PmpResponder::answer(const base::Bytes& req) {
  const PmpScript& s = script_;
  if (req.size() >= 2 && req[0] == 0 && req[1] == 0) {
    if (s.natpmpAddressSilent) return std::nullopt;
    base::Bytes a(12, 0);
    a[1] = 128;
    put16(a, 2, unsigned(s.natpmpAddressResult));
    put32(a, 4, 1234);
    auto ip = s.externalIP.bytes4();
    std::copy(ip.begin(), ip.end(), a.begin() + 8);
    // min() can shorten the answer but not pad it: a length of 4 leaves the version, opcode and
    // result.
    a.resize(std::min(a.size(), s.natpmpAddressLength));
    return a;
  }
  if (req.size() >= 12 && req[0] == 0 && (req[1] == 1 || req[1] == 2)) {
    if (s.natpmpSilent) return std::nullopt;
    if (natpmpDropped_ < s.natpmpIgnoreFirst) {
      ++natpmpDropped_;
      return std::nullopt;
    }
    base::Bytes a(16, 0);
    // Opcode 1 is answered with 129 and 2 with 130; a delta of 1 turns 129 into 130.
    a[1] = std::uint8_t(req[1] + 128 + s.natpmpOpcodeDelta);
    put16(a, 2, unsigned(s.natpmpResult));
    put32(a, 4, 1234);
    put16(a, 8, get16(req, 4));
    put16(a, 10, unsigned(s.natpmpMappedPort.value_or(int(get16(req, 6)))));
    a[12] = req[8], a[13] = req[9], a[14] = req[10], a[15] = req[11];
    a.resize(std::min(a.size(), s.natpmpMapLength));
    return a;
  }
  if (req.size() >= 60 && req[0] == 2 && req[1] == 1) {
    if (s.pcpSilent) return std::nullopt;
    base::Bytes a(60, 0);
    a[0] = 2;
    a[1] = 0x81;
    a[3] = std::uint8_t(s.pcpResult);
    std::copy(req.begin() + 4, req.begin() + 8, a.begin() + 4);  // lifetime granted as asked
    put32(a, 8, 1234);
    std::copy(req.begin() + 24, req.begin() + 36, a.begin() + 24);
    if (s.pcpWrongNonce) a[24] ^= 0xff;
    a[36] = req[36];
    put16(a, 40, get16(req, 40));
    put16(a, 42, unsigned(s.pcpMappedPort.value_or(int(get16(req, 42)))));
    // The 16 bytes from 44 hold an IPv4-mapped address: ten zeros, ff ff, then the four IPv4
    // bytes. Left alone they are all zero.
    if (!s.pcpZeroAddress) {
      a[54] = a[55] = 0xff;
      auto ip = s.externalIP.bytes4();
      std::copy(ip.begin(), ip.end(), a.begin() + 56);
    }
    a.resize(std::min(a.size(), s.pcpLength));
    return a;
  }
  return std::nullopt;
}

void PmpResponder::loop() {
  std::uint8_t buf[2048];
  for (;;) {
    auto d = sock_->readFrom(buf);
    if (!d) {
      if (d.error().is(base::Code::Closed)) return;
      continue;
    }
    base::Bytes req(buf, buf + d->n);
    std::optional<base::Bytes> out;
    {
      std::lock_guard lk(mu_);
      // Recorded even when answer() stays silent, so a test can count requests that got no reply.
      reqs_.push_back(req);
      out = answer(req);
    }
    if (out) (void)sock_->writeTo(*out, d->from);
  }
}

}  // namespace testkit
