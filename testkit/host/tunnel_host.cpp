#include "testkit/host/tunnel_host.hpp"

#include <cstring>

#include "net/addr.hpp"

namespace testkit {

namespace {

constexpr std::uint8_t kTunnelChannel = 5;

base::Bytes frameOf(std::uint32_t id, std::uint8_t op, base::ByteView payload) {
  base::Bytes f(5 + payload.size());
  base::putU32BE(f.data(), id);
  f[4] = op;
  if (!payload.empty()) std::memcpy(f.data() + 5, payload.data(), payload.size());
  return f;
}

// Only targets on this machine: the double never dials out.
base::Result<net::TcpConnPtr> dialLoopback(const std::string& target) {
  auto a = net::Addr::parse(target);
  if (!a) return std::unexpected(a.error());
  if (!a->ip.isLoopback()) return base::fail(base::Code::Refused, "host double dials loopback targets only");
  return net::dialTcp(*a, std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

}  // namespace

std::shared_ptr<TunnelHost> TunnelHost::attach(HostSession& s, TunnelScript script) {
  std::shared_ptr<TunnelHost> h(new TunnelHost(s.weak_from_this(), std::move(script)));
  std::weak_ptr<TunnelHost> w = h;
  s.onChannel(kTunnelChannel, [w](HostSession&, base::ByteView f) {
    if (auto h = w.lock()) h->onFrame(f);
  });
  return h;
}

TunnelHost::~TunnelHost() {
  std::map<std::uint32_t, std::shared_ptr<stream>> streams;
  std::vector<std::thread> done;
  {
    std::lock_guard lk(mu_);
    streams.swap(streams_);
    done.swap(finished_);
  }
  for (auto& [id, st] : streams)
    if (st->target) (void)st->target->close();
  for (auto& [id, st] : streams)
    if (st->reader.joinable()) st->reader.join();
  for (auto& t : done)
    if (t.joinable()) t.join();
}

base::Status TunnelHost::sendFrame(base::ByteView frame) {
  auto s = s_.lock();
  if (!s) return base::fail(base::Code::Closed, "host session gone");
  return s->send(kTunnelChannel, frame);
}

base::Status TunnelHost::sendData(std::uint32_t id, base::ByteView data) { return sendFrame(frameOf(id, 'd', data)); }

base::Status TunnelHost::sendClose(std::uint32_t id) { return sendFrame(frameOf(id, 'c', {})); }

bool TunnelHost::endStream(std::uint32_t id) {
  std::shared_ptr<stream> st;
  {
    std::lock_guard lk(mu_);
    auto it = streams_.find(id);
    if (it == streams_.end()) return false;
    st = it->second;
    streams_.erase(it);
    if (st->target) (void)st->target->close();
    // Joined later (the reader may be the caller).
    if (st->reader.joinable()) finished_.push_back(std::move(st->reader));
  }
  return true;
}

void TunnelHost::onFrame(base::ByteView f) {
  if (f.size() < 5) return;
  const std::uint32_t id = base::getU32BE(f.data());
  const std::uint8_t op = f[4];
  const base::ByteView payload = f.subspan(5);
  {
    std::lock_guard lk(mu_);
    ++frames_;
  }
  switch (op) {
    case 'o': {
      const std::string target(base::asString(payload));
      {
        std::lock_guard lk(mu_);
        opens_.emplace_back(id, target);
      }
      if (script_.answer == TunnelScript::Silent) return;
      if (script_.answer == TunnelScript::Bare) {
        (void)sendFrame(frameOf(id, 'a', {}));
        return;
      }
      if (script_.answer == TunnelScript::Refuse) {
        const std::uint8_t no = 1;
        (void)sendFrame(frameOf(id, 'a', base::ByteView(&no, 1)));
        return;
      }
      auto st = std::make_shared<stream>();
      if (script_.mode == TunnelScript::Connect) {
        auto c = dialLoopback(target);
        if (!c) {
          const std::uint8_t no = 2;
          (void)sendFrame(frameOf(id, 'a', base::ByteView(&no, 1)));
          return;
        }
        st->target = *c;
      }
      // The answer goes out before the stream is listed as open: a test
      // that sends on a listed stream from its own thread must never get
      // its data onto the link ahead of the answer, which the viewer rightly
      // drops as data of a stream it has not opened. Frames of the viewer
      // for this id are read on this thread, after this returns.
      const std::uint8_t ok = 0;
      (void)sendFrame(frameOf(id, 'a', base::ByteView(&ok, 1)));
      {
        std::lock_guard lk(mu_);
        streams_[id] = st;
      }
      if (!script_.greeting.empty()) (void)sendData(id, script_.greeting);
      if (st->target) {
        std::weak_ptr<TunnelHost> w = weak_from_this();
        auto conn = st->target;
        std::lock_guard lk(mu_);
        st->reader = std::thread([w, id, conn] {
          std::vector<std::uint8_t> buf(32768);
          for (;;) {
            auto n = conn->read(buf);
            if (!n || *n == 0) break;
            auto h = w.lock();
            if (!h || !h->sendData(id, base::ByteView(buf.data(), *n))) break;
          }
          // The target ended: the viewer hears of it unless the viewer
          // ended the stream first.
          if (auto h = w.lock())
            if (h->endStream(id)) (void)h->sendClose(id);
        });
      }
      return;
    }
    case 'd': {
      std::shared_ptr<stream> st;
      {
        std::lock_guard lk(mu_);
        auto it = streams_.find(id);
        if (it != streams_.end()) st = it->second;
      }
      if (!st) return;
      if (st->target) {
        if (!st->target->writeAll(payload))
          if (endStream(id)) (void)sendClose(id);
      } else {
        (void)sendData(id, payload);
      }
      return;
    }
    case 'c': {
      {
        std::lock_guard lk(mu_);
        ++closes_[id];
      }
      // The target's side ends too; the viewer hears the close only from a
      // stream that was still open here.
      if (endStream(id)) (void)sendClose(id);
      return;
    }
    default:
      return;
  }
}

std::vector<std::pair<std::uint32_t, std::string>> TunnelHost::opens() const {
  std::lock_guard lk(mu_);
  return opens_;
}

int TunnelHost::closesFor(std::uint32_t id) const {
  std::lock_guard lk(mu_);
  auto it = closes_.find(id);
  return it == closes_.end() ? 0 : it->second;
}

int TunnelHost::frames() const {
  std::lock_guard lk(mu_);
  return frames_;
}

std::vector<std::uint32_t> TunnelHost::openStreams() const {
  std::lock_guard lk(mu_);
  std::vector<std::uint32_t> out;
  for (auto& [id, st] : streams_) out.push_back(id);
  return out;
}

}  // namespace testkit
