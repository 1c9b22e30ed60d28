// The session's TCP tunnels: one accept loop per tunnel, one opener and
// reader per accepted connection, one writer per open stream, and the
// tunnel channel's frames from the host on the read task.
//
// The tasks hold the model only weakly: a tunnel keeps listening while the
// session reconnects, but a model that goes away closes its listeners and
// connections instead of being kept alive by them.
#include <algorithm>
#include <cstring>
#include <thread>

#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "net/addr.hpp"
#include "net/peer_uid.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

using AppRef = std::weak_ptr<App>;

// Starts a task of its own; it ends by itself when its connection or
// listener closes.
template <class F>
bool spawn(F&& f) {
  try {
    std::thread(std::forward<F>(f)).detach();
    return true;
  } catch (const std::system_error& e) {
    dbg::Quiet("tunnel: no task: {}", e.what());
    return false;
  }
}


// A connection's place among its route's streams: taken when the
// connection is accepted, given back when the last of its tasks lets go.
class routeSlot {
 public:
  explicit routeSlot(std::shared_ptr<tunnelDef> t) : t_(std::move(t)) { t_->streams.fetch_add(1); }
  routeSlot(const routeSlot&) = delete;
  routeSlot& operator=(const routeSlot&) = delete;
  ~routeSlot() { t_->streams.fetch_sub(1); }

 private:
  std::shared_ptr<tunnelDef> t_;
};
using slotPtr = std::shared_ptr<routeSlot>;

// Writes the host's chunks to the local connection until the stream ends.
void streamWriter(AppRef w, std::uint32_t id, vStreamPtr s, slotPtr) {
  for (;;) {
    std::optional<base::Bytes> chunk;
    const auto st = s->out.recvUntil(chunk, base::SteadyTime::max());
    if (s->done.fired()) return;
    if (st != base::ChanStatus::Ok) {
      // The host closed the stream and everything it sent before is
      // written: the local side ends now, and the reader tells the host.
      closeVStream(s);
      return;
    }
    (void)s->conn->setWriteDeadline(std::chrono::steady_clock::now() + kTunnelWriteWait);
    if (!s->conn->writeAll(*chunk)) {
      // The reader sees the closed connection and tells the host.
      if (auto a = w.lock())
        a->closeStream(id, false);
      else
        closeVStream(s);
      return;
    }
    // The chunk's bytes count until they have left, so the bound holds what
    // is being written as well as what waits.
    s->room.release(chunk->size());
  }
}

// One accepted connection: asks the host to open the target, waits for its
// answer, then reads the local side into 'd' frames until it ends.
void forwardConn(AppRef w, std::uint64_t tunnel, std::string target, net::TcpConnPtr conn, slotPtr slot) {
  auto wait = std::make_shared<tunnelWait>();
  wait->stream = std::make_shared<vStream>(conn, tunnel);
  std::uint32_t id;
  base::Clock* clock;
  {
    auto a = w.lock();
    if (!a) {
      (void)conn->close();
      return;
    }
    {
      std::lock_guard lk(a->tun.tunMu);
      id = ++a->tun.tunSeq;
      a->tun.tunAcks[id] = wait;
    }
    a->tunnelSend(id, tunOpen, base::asBytes(target));
    clock = &a->clock();
  }
  (void)clock->sleep(kTunnelAckWait, &wait->answered);
  int status;
  {
    auto a = w.lock();
    if (!a) {
      closeVStream(wait->stream);
      return;
    }
    std::lock_guard lk(a->tun.tunMu);
    auto it = a->tun.tunAcks.find(id);
    if (it != a->tun.tunAcks.end() && it->second == wait) a->tun.tunAcks.erase(it);
    status = wait->status;
  }
  if (status != 0) {
    // Refused, unanswered or called off: the local side just closes.
    closeVStream(wait->stream);
    return;
  }
  const vStreamPtr s = wait->stream;
  wait.reset();
  if (!spawn([w, id, s, slot] { streamWriter(w, id, s, slot); })) closeVStream(s);
  std::vector<std::uint8_t> buf(kTunnelChunk);
  for (;;) {
    auto n = s->conn->read(buf);
    if (!n || *n == 0) break;
    auto a = w.lock();
    if (!a) break;
    a->tunnelSend(id, tunData, base::ByteView(buf.data(), *n));
  }
  if (auto a = w.lock())
    a->closeStream(id, true);
  else
    closeVStream(s);
}

// The route stops taking connections for good: it says so in the tunnel
// list and in the session log, where the user sees it.
void routeFailed(AppRef w, const std::shared_ptr<tunnelDef>& t, const std::string& why) {
  dbg::Quiet("tunnel: port {}: the listener stopped: {}", t->localPort, why);
  auto a = w.lock();
  if (!a) return;
  {
    std::lock_guard lk(a->tun.tunMu);
    t->status = "failed: " + why;
  }
  a->logf("tunnel localhost:{}: no longer accepts connections: {}", t->localPort, why);
  a->invalidate();
}

// Accepts one connection and hands it on; false when the loop is to end.
bool acceptOne(AppRef w, const std::shared_ptr<tunnelDef>& t) {
  auto c = t->ln->accept();
  if (!c) {
    if (t->closed.fired() || c.error().is(base::Code::Closed)) return false;  // removed
    if (c.error().is(base::Code::Exhausted)) {
      // Out of descriptors or memory: the pending connections wait in the
      // queue while open ones end and give theirs back.
      dbg::Quiet("tunnel: port {}: {} — accepting again shortly", t->localPort, c.error().message());
      return !t->closed.waitFor(kTunnelAcceptPause);
    }
    routeFailed(w, t, c.error().message());
    return false;
  }
  const net::TcpConnPtr conn = *c;
  if (w.expired()) {
    (void)conn->close();
    return false;
  }
  // The port is on the loopback, where every local user can reach it: only
  // the programs of this user (and root's) are carried to the host. A client
  // that closed its socket before it was looked at has no owner the kernel
  // can name any more, and is refused like another user's.
  if (auto mine = net::checkClientIsOurs(*conn, t->owners ? *t->owners : net::kernelSocketOwners()); !mine) {
    dbg::Quiet("tunnel: port {}: connection from {} refused: {}", t->localPort, conn->remoteAddr().toString(),
               mine.error().message());
    (void)conn->close();
    return true;
  }
  if (t->streams.load() >= kTunnelStreamsPerRoute) {
    dbg::Quiet("tunnel: port {}: {} connections open already, one more refused", t->localPort,
               kTunnelStreamsPerRoute);
    (void)conn->close();
    return true;
  }
  auto slot = std::make_shared<routeSlot>(t);
  if (!spawn([w, serial = t->serial, target = t->target, conn, slot] { forwardConn(w, serial, target, conn, slot); }))
    (void)conn->close();
  return true;
}

void acceptTunnel(AppRef w, std::shared_ptr<tunnelDef> t) {
  try {
    while (acceptOne(w, t)) {
    }
  } catch (const std::exception& e) {
    routeFailed(w, t, e.what());
  }
}

}  // namespace

void closeVStream(const vStreamPtr& s) {
  if (!s) return;
  std::call_once(s->closing, [&] {
    s->done.fire();
    s->room.close();
    s->out.close();
    (void)s->conn->close();
  });
}

base::ChanStatus streamBudget::reserve(std::size_t n, base::Duration d) {
  std::unique_lock lk(mu_);
  const bool got = cv_.wait_for(lk, d, [&] { return closed_ || queued_ == 0 || queued_ + n <= cap_; });
  if (closed_) return base::ChanStatus::Closed;
  if (!got) return base::ChanStatus::Timeout;
  queued_ += n;
  return base::ChanStatus::Ok;
}

void streamBudget::release(std::size_t n) {
  {
    std::lock_guard lk(mu_);
    queued_ -= std::min(n, queued_);
  }
  cv_.notify_all();
}

void streamBudget::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::size_t streamBudget::queued() const {
  std::lock_guard lk(mu_);
  return queued_;
}

std::string normalizeTarget(std::string_view text) {
  std::string t(base::trimSpace(text));
  if (!t.empty() && t.find(':') == std::string::npos) t = "127.0.0.1:" + t;
  return t;
}

base::Bytes tunnelFrame(std::uint32_t id, std::uint8_t op, base::ByteView payload) {
  base::Bytes f(5 + payload.size());
  base::putU32BE(f.data(), id);
  f[4] = op;
  if (!payload.empty()) std::memcpy(f.data() + 5, payload.data(), payload.size());
  return f;
}

tunnelSet::~tunnelSet() {
  for (auto& t : tunnels) {
    t->closed.fire();
    if (t->ln) (void)t->ln->close();
  }
  for (auto& [id, s] : tunStreams) closeVStream(s);
  for (auto& [id, w] : tunAcks) w->answered.fire();
}

base::Status App::addTunnel(int localPort, std::string_view target) {
  if (localPort < 1 || localPort > 65535) return base::fail(base::Code::Invalid, "local port must be 1..65535");
  const std::string tgt = normalizeTarget(target);
  // The host can only dial a host and a port number: a text that does not
  // name both ("myhost" becomes "127.0.0.1:myhost") is refused here rather
  // than by the host, where the user would never see why.
  auto hp = net::splitHostPort(tgt);
  const auto targetPort = hp ? net::parsePort(hp->second) : std::nullopt;
  if (!hp || hp->first.empty() || !targetPort || *targetPort == 0)
    return base::fail(base::Code::Invalid, "remote target must be host:port (e.g. 127.0.0.1:3389)");
  auto used = [&] {
    return std::any_of(tun.tunnels.begin(), tun.tunnels.end(), [&](const auto& t) { return t->localPort == localPort; });
  };
  {
    std::lock_guard lk(tun.tunMu);
    if (used()) return base::fail(base::Code::Refused, fmt::format("local port {} is already used by a tunnel", localPort));
  }
  auto ln = net::listenTcp(net::Addr(net::IP::loopbackV4(), std::uint16_t(localPort)));
  if (!ln) return base::fail(fmt::format("cannot open local port {}: {}", localPort, ln.error().message()));
  auto t = std::make_shared<tunnelDef>();
  t->localPort = localPort;
  t->target = tgt;
  t->ln = *ln;
  t->status = "listening";
  {
    std::lock_guard lk(tun.tunMu);
    if (used()) {
      (void)t->ln->close();
      return base::fail(base::Code::Refused, fmt::format("local port {} is already used by a tunnel", localPort));
    }
    t->serial = ++tun.tunnelSerial;
    t->owners = tun.owners;
    tun.tunnels.push_back(t);
  }
  spawn([w = weak_from_this(), t] { acceptTunnel(w, t); });
  invalidate();
  return {};
}

void App::removeTunnel(int localPort) {
  std::shared_ptr<tunnelDef> gone;
  std::vector<vStreamPtr> streams;
  std::vector<tunnelWaitPtr> waits;
  {
    std::lock_guard lk(tun.tunMu);
    auto it = std::find_if(tun.tunnels.begin(), tun.tunnels.end(),
                           [&](const auto& t) { return t->localPort == localPort; });
    if (it == tun.tunnels.end()) return;
    gone = *it;
    tun.tunnels.erase(it);
    // Only this tunnel's connections end: streams know their tunnel.
    for (auto s = tun.tunStreams.begin(); s != tun.tunStreams.end();) {
      if (s->second->tunnel == gone->serial) {
        streams.push_back(s->second);
        s = tun.tunStreams.erase(s);
      } else {
        ++s;
      }
    }
    for (auto a = tun.tunAcks.begin(); a != tun.tunAcks.end();) {
      if (a->second->stream->tunnel == gone->serial) {
        waits.push_back(a->second);
        a = tun.tunAcks.erase(a);
      } else {
        ++a;
      }
    }
  }
  gone->closed.fire();
  if (gone->ln) (void)gone->ln->close();
  for (const auto& s : streams) closeVStream(s);
  for (const auto& w : waits) w->answered.fire();
  invalidate();
}

void App::closeTunnelStreams() {
  std::map<std::uint32_t, vStreamPtr> streams;
  std::map<std::uint32_t, tunnelWaitPtr> waits;
  {
    std::lock_guard lk(tun.tunMu);
    streams.swap(tun.tunStreams);
    waits.swap(tun.tunAcks);
  }
  // Opens still waiting are called off at once rather than left to time out.
  for (const auto& [id, w] : waits) w->answered.fire();
  for (const auto& [id, s] : streams) closeVStream(s);
}

std::vector<tunnelInfo> App::tunnelSnapshot() {
  std::lock_guard lk(tun.tunMu);
  std::vector<tunnelInfo> out;
  out.reserve(tun.tunnels.size());
  for (const auto& t : tun.tunnels) out.push_back({t->localPort, t->target, t->status});
  return out;
}

void App::tunnelSend(std::uint32_t id, std::uint8_t op, base::ByteView payload) {
  clientPtr c;
  {
    std::lock_guard lk(mu);
    c = cli;
  }
  if (!c) return;
  (void)c->sendTunnel(tunnelFrame(id, op, payload));
}

void App::closeStream(std::uint32_t id, bool notify) {
  vStreamPtr s;
  {
    std::lock_guard lk(tun.tunMu);
    auto it = tun.tunStreams.find(id);
    if (it != tun.tunStreams.end()) {
      s = it->second;
      tun.tunStreams.erase(it);
    }
  }
  closeVStream(s);
  if (notify) tunnelSend(id, tunClose, {});
}

void App::onTunnel(base::ByteView frame) {
  if (frame.size() < 5) return;
  const std::uint32_t id = base::getU32BE(frame.data());
  const std::uint8_t op = frame[4];
  const base::ByteView payload = frame.subspan(5);
  switch (op) {
    case tunAck: {
      const int status = payload.empty() ? 1 : payload[0];
      tunnelWaitPtr w;
      {
        std::lock_guard lk(tun.tunMu);
        auto it = tun.tunAcks.find(id);
        if (it == tun.tunAcks.end()) return;  // no longer waited for, or a second answer
        w = it->second;
        tun.tunAcks.erase(it);
        w->status = status;
        // Registered here, on the read task, so the data the host sends
        // right behind its answer already finds the stream.
        if (status == 0) tun.tunStreams[id] = w->stream;
      }
      w->answered.fire();
      return;
    }
    case tunClose: {
      // The host's close comes behind its last data: the chunks still
      // queued for the local program are written before its connection
      // ends (the writer then closes it), so the tail of a stream is never
      // lost. A writer that cannot deliver them ends on its write deadline.
      vStreamPtr s;
      {
        std::lock_guard lk(tun.tunMu);
        auto it = tun.tunStreams.find(id);
        if (it == tun.tunStreams.end()) return;
        s = it->second;
        tun.tunStreams.erase(it);
      }
      s->out.close();
      return;
    }
    case tunData: {
      vStreamPtr s;
      base::Duration stall;
      {
        std::lock_guard lk(tun.tunMu);
        auto it = tun.tunStreams.find(id);
        if (it == tun.tunStreams.end()) return;
        s = it->second;
        stall = tun.stall;
      }
      // Room for the bytes first, then a place in the queue; either may
      // wait for the local program, and both fall under the stall rule.
      auto st = s->room.reserve(payload.size(), stall);
      if (st == base::ChanStatus::Ok) {
        st = s->out.sendFor(base::Bytes(payload.begin(), payload.end()), stall);
        if (st != base::ChanStatus::Ok) s->room.release(payload.size());
      }
      if (st == base::ChanStatus::Timeout) {
        // The local program stopped reading: its connection is given up so
        // that the rest of the session keeps moving.
        logf("tunnel stream {}: the local program stopped reading — connection closed", id);
        dbg::Quiet("tunnel: stream {} stalled for {} ms, closed", id,
                   std::chrono::duration_cast<std::chrono::milliseconds>(stall).count());
        closeStream(id, false);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace viewerapp
