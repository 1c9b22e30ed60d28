// The key exchange against a peer that sends anything: handshake frames,
// SPAKE2 messages that are not points (or are the point at infinity), and
// confirmations. The whole exchange stretches the password for every run
// (far too slow to fuzz), so the frame reading and the exchange's steps on
// the peer's data are driven apart, with a party made once.
#include <cstdint>
#include <vector>

#include "e2e/handshake.hpp"
#include "e2e/spake2.hpp"
#include "fuzz/records.hpp"

namespace {

class Link : public e2e::HandshakeLink {
 public:
  explicit Link(std::vector<base::Bytes> in) : in_(std::move(in)) {}
  base::Result<base::Bytes> ReadMsg() override {
    if (next_ >= in_.size()) return base::fail(base::Code::Eof, "EOF");
    return in_[next_++];
  }
  base::Status WriteMsg(base::ByteView) override { return {}; }
  base::Status SetReadDeadline(base::TimePoint) override { return {}; }

 private:
  std::vector<base::Bytes> in_;
  std::size_t next_ = 0;
};

const e2e::Party& viewerParty() {
  static const e2e::Party p = [] {
    base::Bytes w(32, 0), x(32, 0);
    w[31] = 7;
    x[31] = 11;
    return *e2e::newPartyWithScalars(e2e::RoleViewer, w, x);
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto recs = fuzz::records(data + 1, size - 1);
  if (data[0] & 1) {
    // A peer's SPAKE2 message and confirmation straight into the exchange.
    if (recs.empty()) return 0;
    auto s = viewerParty().Derive(recs[0]);
    if (s && recs.size() > 1) (void)s->Verify(recs[1]);
    return 0;
  }
  Link link(std::move(recs));
  for (;;) {
    auto m = e2e::readHS(link);
    if (!m) break;
    if (e2e::quoteTag(m->tag).empty()) __builtin_trap();
  }
  return 0;
}
