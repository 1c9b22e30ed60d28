// The read loop of a session link, which opens every sealed record and
// hands its payload to the callback of its channel: records on any channel
// byte, genuine ones mixed with forged, replayed and unsealed ones, on a
// link with keys and on one whose handshake has not run. Each input record
// is one message of the link; its first byte says what it is:
//   0xff  the next genuine record: channel from the second byte, payload
//         the rest, sealed as the host would
//   else  the record as it is (channel byte first)
// The first byte of the input picks a link without keys (bit 0).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "e2e/aead.hpp"
#include "fuzz/records.hpp"
#include "viewerapp/links/conn.hpp"
#include "vtransport/transport.hpp"

namespace {

class Link final : public vtransport::Transport {
 public:
  explicit Link(std::deque<base::Bytes> in) : in_(std::move(in)) {}
  base::Result<base::Bytes> ReadMsg() override {
    if (in_.empty()) return base::fail(base::Code::Eof, "EOF");
    auto m = std::move(in_.front());
    in_.pop_front();
    return m;
  }
  base::Status WriteMsg(base::ByteView) override { return {}; }
  base::Status SetReadDeadline(base::TimePoint) override { return {}; }
  base::Status Close() override { return {}; }

 private:
  std::deque<base::Bytes> in_;
};

struct Expected {
  std::uint8_t channel;
  base::Bytes payload;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool keyed = !(data[0] & 1);
  static const base::Bytes key(32, 0x42);
  auto sealer = e2e::NewSealer(key);
  if (!sealer) __builtin_trap();

  // The messages of the link, and what the callbacks must get of them:
  // every genuine record up to the first message that is refused (one
  // that is neither empty nor on the handshake channel and is not genuine,
  // or any on a session channel while the link has no keys). Control
  // messages are left out: they arrive only when they decode.
  std::deque<base::Bytes> msgs;
  std::vector<Expected> want;
  bool refused = false;
  for (auto& r : fuzz::records(data + 1, size - 1)) {
    if (r.size() >= 2 && r[0] == 0xff && r[1] != viewerapp::chHandshake && keyed) {
      const std::uint8_t ch = r[1];
      const base::ByteView body(r.data() + 2, r.size() - 2);
      const std::uint8_t ad[1] = {ch};
      auto sealed = sealer->Seal(body, base::ByteView(ad, 1));
      if (!sealed) __builtin_trap();
      base::Bytes m{ch};
      m.insert(m.end(), sealed->begin(), sealed->end());
      msgs.push_back(std::move(m));
      const bool delivered = (ch == viewerapp::chFile && !body.empty()) || ch == viewerapp::chScreen ||
                             ch == viewerapp::chSound || ch == viewerapp::chTunnel;
      if (!refused && delivered) want.push_back({ch, base::Bytes(body.begin(), body.end())});
      continue;
    }
    if (!r.empty() && r[0] != viewerapp::chHandshake && (keyed || r[0] <= viewerapp::chTunnel)) refused = true;
    msgs.push_back(r);
  }

  auto c = viewerapp::client::make(std::make_shared<Link>(msgs));
  if (keyed) {
    auto s = e2e::NewSealer(key);
    auto o = e2e::NewOpener(key);
    if (!s || !o || !c->adoptKeys(e2e::LinkKeys{std::move(*s), std::move(*o), "abcd-efgh", base::Bytes(32, 1)}))
      __builtin_trap();
  }

  // What the callbacks get, in order.
  std::vector<Expected> got;
  int closes = 0;
  c->onFrame = [&](base::ByteView d) { got.push_back({viewerapp::chScreen, base::Bytes(d.begin(), d.end())}); };
  c->onCtrl = [&](wire::MsgText&) { got.push_back({viewerapp::chControl, {}}); };
  c->onFile = [&](bool meta, base::ByteView d) {
    base::Bytes p{meta ? viewerapp::fileMetaByte : std::uint8_t(0)};
    p.insert(p.end(), d.begin(), d.end());
    got.push_back({viewerapp::chFile, std::move(p)});
  };
  c->onAudio = [&](base::ByteView d) { got.push_back({viewerapp::chSound, base::Bytes(d.begin(), d.end())}); };
  c->onTunnel = [&](base::ByteView d) { got.push_back({viewerapp::chTunnel, base::Bytes(d.begin(), d.end())}); };
  c->onClose = [&](const base::Error&) { closes++; };
  c->run();
  if (closes != 1) __builtin_trap();

  std::erase_if(got, [](const Expected& e) { return e.channel == viewerapp::chControl; });
  if (got.size() != want.size()) __builtin_trap();
  for (std::size_t i = 0; i < got.size(); i++) {
    if (got[i].channel != want[i].channel) __builtin_trap();
    if (got[i].channel != viewerapp::chFile) {
      if (got[i].payload != want[i].payload) __builtin_trap();
      continue;
    }
    // A file payload: whether it is a message, then the rest.
    const auto& w = want[i].payload;
    const auto& g = got[i].payload;
    if (g.size() != w.size() || (g[0] == viewerapp::fileMetaByte) != (w[0] == viewerapp::fileMetaByte) ||
        !std::equal(w.begin() + 1, w.end(), g.begin() + 1))
      __builtin_trap();
  }
  return 0;
}
