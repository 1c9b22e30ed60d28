/*
 * Imitates a NAT with real sockets: the ports from open() have none of their own, and what they
 * send leaves from a public socket picked by the mapping rule. outbound() runs on the sender's
 * thread, while run() polls the public sockets on the box's own thread, filters what arrives and
 * queues it at the inside port. Both directions pass through a seeded damage plan, and late copies
 * go to the delay line. A port's lock may be held while mu_ is taken, never the other way round.
 */
#include "testkit/udp/natbox.hpp"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <deque>

namespace testkit::udp {

class NatBox::Inside final : public Port {
 public:
  Inside(NatBox* box, int id) : box_(box), id_(id) {}
  bool sendTo(base::ByteView data, const net::Addr& to) override {
    // Held across the call, so once the box has closed its ports no send
    // can still be inside it.
    std::lock_guard lk(mu_);
    if (closed_) return false;
    box_->outbound(id_, data, to);
    return true;
  }
  std::optional<std::pair<net::Addr, base::Bytes>> recv(std::chrono::milliseconds wait) override {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, wait, [&] { return !q_.empty() || closed_; });
    if (q_.empty() || closed_) return std::nullopt;
    auto d = std::move(q_.front());
    q_.pop_front();
    return d;
  }
  net::Addr local() const override { return net::Addr(net::IP::v4(10, 0, 0, 2), static_cast<std::uint16_t>(id_)); }
  void close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void push(const net::Addr& from, base::Bytes data) {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() > 4096) return;
    q_.emplace_back(from, std::move(data));
    cv_.notify_all();
  }
  int id() const { return id_; }

 private:
  // A plain pointer, though a port can outlive the box: closed_, set by NatBox::stop(), keeps
  // sendTo() from using it afterwards.
  NatBox* box_;
  int id_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<net::Addr, base::Bytes>> q_;
  bool closed_ = false;
};

base::Result<std::unique_ptr<NatBox>> NatBox::start(Options options) {
  // The public address must be usable before any port sends.
  auto probe = RawSocket::bind(net::Addr(options.publicIP, 0));
  if (!probe) return base::fail(probe.error());
  return std::unique_ptr<NatBox>(new NatBox(std::move(options)));
}

// Seed 1 starts the sequential ports at 20010, and no seed starts them above 29960. The inbound
// generator gets a different seed (38 for seed 1), so the two directions do not draw the same
// numbers.
NatBox::NatBox(Options o)
    : opts_(std::move(o)),
      // Below the usual ephemeral range, so sequential ports rarely meet a
      // port some other socket took.
      nextPort_(20000 + static_cast<int>(opts_.seed % 997) * 10),
      out_(opts_.outbound, opts_.seed),
      in_(opts_.inbound, opts_.seed * 31 + 7) {
  th_ = std::thread([this] { run(); });
}

NatBox::~NatBox() { stop(); }

void NatBox::stop() {
  std::vector<std::shared_ptr<Inside>> ins;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, w] : insides_) {
      if (auto p = w.lock()) ins.push_back(p);
    }
  }
  // Done after mu_ is let go: close() takes the port's lock, which a sender may hold while it
  // waits for mu_ in outbound().
  for (auto& p : ins) p->close();
  stop_ = true;
  waker_.wake();
  if (th_.joinable()) th_.join();
  line_.stop();
}

PortPtr NatBox::open() {
  std::lock_guard lk(mu_);
  auto p = std::make_shared<Inside>(this, nextInside_++);
  insides_[p->id()] = p;
  return p;
}

void NatBox::rebind(const Port& port) {
  auto* in = dynamic_cast<const Inside*>(&port);
  if (!in) return;
  std::lock_guard lk(mu_);
  // A poll round or a delayed send may still hold the old sockets, but run() lets nothing in
  // through a mapping that has left maps_.
  std::erase_if(maps_, [&](const auto& kv) { return kv.first.first == in->id(); });
  waker_.wake();
}

std::vector<net::Addr> NatBox::mappings(const Port& port) const {
  std::vector<net::Addr> out;
  auto* in = dynamic_cast<const Inside*>(&port);
  if (!in) return out;
  std::lock_guard lk(mu_);
  for (const auto& [key, m] : maps_) {
    if (key.first == in->id()) out.push_back(m->pub->local());
  }
  return out;
}

// The number advances even when binding fails, so a taken port is passed over. After 200 failures,
// or at the top of the range, the system picks one; if that fails too the result is null and
// outbound() drops the datagram.
RawSocketPtr NatBox::allocate() {
  if (opts_.sequentialPorts) {
    for (int tries = 0; tries < 200 && nextPort_ < 65535; ++tries) {
      auto s = RawSocket::bind(net::Addr(opts_.publicIP, static_cast<std::uint16_t>(nextPort_++)));
      if (s) return *s;
    }
  }
  auto s = RawSocket::bind(net::Addr(opts_.publicIP, 0));
  return s ? *s : nullptr;
}

void NatBox::outbound(int inside, base::ByteView data, const net::Addr& to) {
  std::lock_guard lk(mu_);
  // An empty address as the key gives all destinations of a port one mapping; otherwise each
  // destination gets its own.
  net::Addr key = opts_.mapping == Mapping::EndpointIndependent ? net::Addr() : to;
  auto it = maps_.find({inside, key});
  if (it == maps_.end()) {
    auto pub = allocate();
    if (!pub) return;
    it = maps_.emplace(std::make_pair(inside, key), std::make_shared<Mapping_>(Mapping_{inside, pub, {}})).first;
    // The current poll set lacks the new socket, so without this a reply could wait out the 200 ms
    // poll.
    waker_.wake();
  }
  auto& m = *it->second;
  // Noted before the damage is planned, so a datagram that is then lost still opens the filter for
  // its destination.
  if (std::find(m.sentTo.begin(), m.sentTo.end(), to) == m.sentTo.end()) m.sentTo.push_back(to);
  auto copies = out_.plan(data);
  // Delayed copies are sent after this call returns, when the caller's view may be gone.
  auto shared = std::make_shared<const base::Bytes>(data.begin(), data.end());
  for (auto d : copies) {
    if (d.count() == 0) {
      m.pub->sendTo(*shared, to);
    } else {
      line_.post(d, [pub = m.pub, shared, to] { pub->sendTo(*shared, to); });
    }
  }
}

void NatBox::run() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Mapping_>> maps;
  while (!stop_) {
    // The waker takes slot 0, so maps[i] belongs to fds[1 + i]; both lists are rebuilt together on
    // each pass.
    fds.assign(1, pollfd{waker_.fd(), POLLIN, 0});
    maps.clear();
    {
      std::lock_guard lk(mu_);
      for (const auto& [key, m] : maps_) {
        fds.push_back({m->pub->fd(), POLLIN, 0});
        maps.push_back(m);
      }
    }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds[0].revents) waker_.drain();
    for (std::size_t i = 0; i < maps.size(); ++i) {
      if (!(fds[1 + i].revents & POLLIN)) continue;
      while (auto d = maps[i]->pub->recv()) {
        auto& [from, data] = *d;
        std::shared_ptr<Inside> in;
        std::vector<std::chrono::microseconds> copies;
        {
          std::lock_guard lk(mu_);
          // After a send to a host's port 5000, a datagram from its port 6000 passes
          // AddressRestricted but not AddressAndPortRestricted.
          const auto& sent = maps[i]->sentTo;
          bool allowed = true;
          if (opts_.filtering == Filtering::AddressRestricted) {
            allowed = std::any_of(sent.begin(), sent.end(), [&](const net::Addr& a) { return a.ip == from.ip; });
          } else if (opts_.filtering == Filtering::AddressAndPortRestricted) {
            allowed = std::find(sent.begin(), sent.end(), from) != sent.end();
          }
          // A mapping the box has forgotten lets nothing in any more.
          bool live = std::any_of(maps_.begin(), maps_.end(), [&](const auto& kv) { return kv.second == maps[i]; });
          if (!allowed || !live) continue;
          if (auto it = insides_.find(maps[i]->inside); it != insides_.end()) in = it->second.lock();
          copies = in_.plan(data);
        }
        if (!in) continue;
        for (auto delay : copies) {
          if (delay.count() == 0) {
            in->push(from, data);
          } else {
            // from and data are copied because the next receive replaces d.
            line_.post(delay, [in, from = from, data = data] { in->push(from, data); });
          }
        }
      }
    }
  }
}

}  // namespace testkit::udp
