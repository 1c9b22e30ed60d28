// The session's TCP tunnels: one accept loop per tunnel, one opener and
// reader per accepted connection, one writer per open stream, and the
// tunnel channel's frames from the host on the read task.
//
// The tasks hold the model only weakly: a tunnel keeps listening while the
// session reconnects, but a model that goes away closes its listeners and
// connections instead of being kept alive by them.
#include <algorithm>
#include <cstring>
#include <stop_token>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "net/addr.hpp"
#include "net/peer_uid.hpp"
#include "viewerapp/links/owner_words.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

using AppRef = std::weak_ptr<App>;

// Starts a task of its own; it ends by itself when its connection or
// listener closes, and the end of the program closes that with `end`.
template <class F, class E>
bool spawn(const char* name, F&& f, E&& end) {
  try {
    base::spawn(name, [f = std::forward<F>(f), end = std::forward<E>(end)](std::stop_token stop) mutable {
      std::stop_callback onEnd(stop, end);
      f();
    });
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

std::string connections(int n) { return n == 1 ? std::string("1 connection") : fmt::format("{} connections", n); }

// The session log's line for some troubles of one kind on a route.
std::string troubleLine(const tunnelDef& t, routeTrouble kind, int n, const std::string& why) {
  switch (kind) {
    case routeTrouble::fromOthers:
      return fmt::format("tunnel localhost:{}: {} refused — from another user's program ({})", t.localPort,
                         connections(n), why);
    case routeTrouble::closedEarly:
      return fmt::format("tunnel localhost:{}: {} refused — closed before VYR could check whose program they came from",
                         t.localPort, connections(n));
    case routeTrouble::unchecked:
      return fmt::format("tunnel localhost:{}: {} refused — VYR cannot check whose program they come from: {}",
                         t.localPort, connections(n), why);
    case routeTrouble::tooMany:
      return fmt::format("tunnel localhost:{}: {} refused — {} are open through this route already", t.localPort,
                         connections(n), kTunnelStreamsPerRoute);
    case routeTrouble::refused:
      return fmt::format("tunnel localhost:{}: the remote device did not open {} — {} closed", t.localPort, t.target,
                         connections(n));
    case routeTrouble::unanswered:
      return fmt::format("tunnel localhost:{}: no answer from the remote device for {} within {} s — {} closed",
                         t.localPort, t.target, kTunnelAckWait.count(), connections(n));
  }
  return {};
}

// Says a route's troubles in the session log once they have been quiet
// for kTunnelReportQuiet (or at the latest kTunnelReportEvery after the
// first): one line for each kind, with its count. A route closed before
// then says them at once.
void reportTroubles(AppRef w, std::shared_ptr<tunnelDef> t) {
  base::Clock* clock;
  {
    auto a = w.lock();
    if (!a) return;
    clock = &a->clock();
  }
  for (;;) {
    std::uint64_t seen;
    {
      auto a = w.lock();
      if (!a) return;
      std::lock_guard lk(a->tun.tunMu);
      seen = t->pending.seq;
    }
    const bool open = clock->sleep(kTunnelReportQuiet, &t->closed);
    std::vector<std::string> lines;
    {
      auto a = w.lock();
      if (!a) return;
      {
        std::lock_guard lk(a->tun.tunMu);
        auto& p = t->pending;
        if (open && p.seq != seen && clock->now() - p.first < kTunnelReportEvery) continue;  // still coming
        for (const auto& [kind, c] : p.counts) lines.push_back(troubleLine(*t, kind, c.first, c.second));
        p.counts.clear();
        p.waiting = false;
      }
      for (const auto& l : lines) a->logLine(l);
    }
    return;
  }
}

// Notes a trouble of one of a route's connections: its row says it at once
// (the next frame), the session log once the burst is over.
// err: the errno of a question the kernel could not be asked.
void noteTrouble(AppRef w, const std::shared_ptr<tunnelDef>& t, routeTrouble kind, std::string why, int err = 0) {
  auto a = w.lock();
  if (!a) return;
  bool start = false;
  {
    std::lock_guard lk(a->tun.tunMu);
    switch (kind) {
      case routeTrouble::fromOthers: ++t->fromOthers; break;
      case routeTrouble::closedEarly: ++t->closedEarly; break;
      case routeTrouble::unchecked:
        ++t->unchecked;
        t->uncheckedErr = err;
        break;
      case routeTrouble::tooMany: ++t->tooMany; break;
      case routeTrouble::refused:
      case routeTrouble::unanswered:
        ++t->unopened;
        t->unanswered = kind == routeTrouble::unanswered;
        break;
    }
    auto& p = t->pending;
    if (p.counts.empty()) p.first = a->clock().now();
    auto& c = p.counts[kind];
    ++c.first;
    c.second = std::move(why);
    ++p.seq;
    start = !std::exchange(p.waiting, true);
  }
  a->invalidate();
  if (start && !spawn("tunnel report", [w, t] { reportTroubles(w, t); }, [t] { t->closed.fire(); })) {
    std::lock_guard lk(a->tun.tunMu);
    t->pending.waiting = false;
  }
}

// One accepted connection: asks the host to open the target, waits for its
// answer, then reads the local side into 'd' frames until it ends.
void forwardConn(AppRef w, std::shared_ptr<tunnelDef> t, net::TcpConnPtr conn, slotPtr slot) {
  const std::string& target = t->target;
  auto wait = std::make_shared<tunnelWait>();
  wait->stream = std::make_shared<vStream>(conn, t->serial);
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
  bool answered, timedOut = false, wasTroubled = false;
  {
    auto a = w.lock();
    if (!a) {
      closeVStream(wait->stream);
      return;
    }
    std::lock_guard lk(a->tun.tunMu);
    auto it = a->tun.tunAcks.find(id);
    if (it != a->tun.tunAcks.end() && it->second == wait) {
      a->tun.tunAcks.erase(it);
      timedOut = !wait->gotAnswer;  // still waited for: no answer came in time
    }
    status = wait->status;
    answered = wait->gotAnswer;
    if (status == 0) {
      // Opened: the route reaches its target again.
      wasTroubled = t->unopened > 0;
      t->unopened = 0;
      t->unanswered = false;
    }
  }
  if (status != 0) {
    // Refused or unanswered: the local side closes, and the route's row and
    // the session log say why. An open called off (the route closed, the
    // session ended) is no trouble of the route's.
    closeVStream(wait->stream);
    if (answered)
      noteTrouble(w, t, routeTrouble::refused, {});
    else if (timedOut)
      noteTrouble(w, t, routeTrouble::unanswered, {});
    return;
  }
  if (wasTroubled)
    if (auto a = w.lock()) a->invalidate();
  const vStreamPtr s = wait->stream;
  wait.reset();
  if (!spawn("tunnel stream writer", [w, id, s, slot] { streamWriter(w, id, s, slot); }, [s] { closeVStream(s); }))
    closeVStream(s);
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
  // can name any more, and is refused as well, and so is every client where
  // the kernel cannot be asked; each is counted for its reason.
  if (const net::PeerCheck who = net::checkClient(*conn, t->owners ? *t->owners : net::kernelSocketOwners());
      !who.ours()) {
    dbg::Quiet("tunnel: port {}: connection from {} refused: {}", t->localPort, conn->remoteAddr().toString(),
               who.text());
    (void)conn->close();
    switch (who.is) {
      case net::peerIs::anotherUser: noteTrouble(w, t, routeTrouble::fromOthers, fmt::format("uid {}", who.uid)); break;
      case net::peerIs::cannotCheck:
        noteTrouble(w, t, routeTrouble::unchecked, checkFaultEnglish(who.err), who.err);
        break;
      default: noteTrouble(w, t, routeTrouble::closedEarly, {}); break;
    }
    return true;
  }
  if (t->streams.load() >= kTunnelStreamsPerRoute) {
    dbg::Quiet("tunnel: port {}: {} connections open already, one more refused", t->localPort,
               kTunnelStreamsPerRoute);
    (void)conn->close();
    noteTrouble(w, t, routeTrouble::tooMany, {});
    return true;
  }
  auto slot = std::make_shared<routeSlot>(t);
  if (!spawn(
          "tunnel connection", [w, t, conn, slot] { forwardConn(w, t, conn, slot); },
          [conn] { (void)conn->close(); }))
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

base::Status App::addTunnel(int localPort, std::string_view target, routeRefusal* why) {
  auto refuse = [why](routeRefusal r, base::Error e) {
    if (why) *why = r;
    return std::unexpected(std::move(e));
  };
  if (why) *why = routeRefusal::none;
  if (localPort < 1 || localPort > 65535)
    return refuse(routeRefusal::badPort, base::Error(base::Code::Invalid, "local port must be 1..65535"));
  const std::string tgt = normalizeTarget(target);
  // The host can only dial a host and a port number: a text that does not
  // name both ("myhost" becomes "127.0.0.1:myhost") is refused here rather
  // than by the host, where the user would never see why.
  auto hp = net::splitHostPort(tgt);
  const auto targetPort = hp ? net::parsePort(hp->second) : std::nullopt;
  if (!hp || hp->first.empty() || !targetPort || *targetPort == 0)
    return refuse(routeRefusal::badTarget,
                  base::Error(base::Code::Invalid, "remote target must be host:port (e.g. 127.0.0.1:3389)"));
  auto used = [&] {
    return std::any_of(tun.tunnels.begin(), tun.tunnels.end(), [&](const auto& t) { return t->localPort == localPort; });
  };
  auto routed = [&] {
    return refuse(routeRefusal::portRouted,
                  base::Error(base::Code::Refused, fmt::format("local port {} is already used by a tunnel", localPort)));
  };
  decltype(tun.listen) listen;
  {
    std::lock_guard lk(tun.tunMu);
    if (used()) return routed();
    listen = tun.listen;
  }
  const net::Addr at(net::IP::loopbackV4(), std::uint16_t(localPort));
  auto ln = listen ? listen(at) : net::listenTcp(at);
  if (!ln) {
    // The system's refusal in kinds the form words for the user: a port
    // below the unprivileged range is refused with EACCES (a Refused
    // code); one that is taken, with the system's "address already in use"
    // (the program runs in the C locale, so the text is the system's own).
    const base::Error& e = ln.error();
    const routeRefusal r = e.is(base::Code::Refused)                    ? routeRefusal::portPrivileged
                           : base::endsWith(e.message(), "address already in use") ? routeRefusal::portInUse
                                                                                   : routeRefusal::portUnopened;
    return refuse(r, base::Error(e.code(), fmt::format("cannot open local port {}: {}", localPort, e.message())));
  }
  auto t = std::make_shared<tunnelDef>();
  t->localPort = localPort;
  t->target = tgt;
  t->ln = *ln;
  t->status = "listening";
  {
    std::lock_guard lk(tun.tunMu);
    if (used()) {
      (void)t->ln->close();
      return routed();
    }
    t->serial = ++tun.tunnelSerial;
    t->owners = tun.owners;
    tun.tunnels.push_back(t);
  }
  spawn("tunnel listener", [w = weak_from_this(), t] { acceptTunnel(w, t); },
        [t] {
          t->closed.fire();
          (void)t->ln->close();
        });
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
  for (const auto& t : tun.tunnels)
    out.push_back({t->localPort, t->target, t->status, t->fromOthers, t->closedEarly, t->unchecked, t->uncheckedErr,
                   t->tooMany, t->unopened, t->unanswered});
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
        w->gotAnswer = true;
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
