/*
 * Relays UDP between many clients and one target, much as a NAT does. The up thread reads face_
 * and sends each client's packets to the target from a socket of that client's own; the down
 * thread polls those sockets and returns the replies through face_. Either way forward() asks an
 * ImpairedPath for the copies and their delays: undelayed ones are sent in batches once mu_ is
 * released, the others wait in line_. mu_ guards both maps, the paths and the counts.
 */
#include "testkit/udp/forwarder.hpp"

#include <poll.h>
#include <pthread.h>

#include <vector>

namespace testkit::udp {

base::Result<std::unique_ptr<Forwarder>> Forwarder::start(const net::Addr& target, Options options) {
  auto face = RawSocket::bind(net::Addr(options.face, 0));
  if (!face) return base::fail(face.error());
  (*face)->coalesceReads();
  return std::unique_ptr<Forwarder>(new Forwarder(target, std::move(options), *face));
}

Forwarder::Forwarder(net::Addr target, Options o, RawSocketPtr face)
    : target_(target),
      opts_(std::move(o)),
      face_(std::move(face)),
      up_(opts_.toTarget, opts_.seed),
      down_(opts_.toClient, opts_.seed * 7919 + 1) {
  // The threads start in the body, when every member they use has been constructed.
  up_th_ = std::thread([this] { runUp(); });
  down_th_ = std::thread([this] { runDown(); });
}

Forwarder::~Forwarder() { stop(); }

void Forwarder::stop() {
  // stop_ is set before the wakers fire, so a woken thread finds it at its loop test. line_ stops
  // last, after the threads that post to it are joined. The joinable tests let the destructor
  // follow an explicit stop().
  stop_ = true;
  upWaker_.wake();
  downWaker_.wake();
  if (up_th_.joinable()) up_th_.join();
  if (down_th_.joinable()) down_th_.join();
  line_.stop();
}

std::optional<net::Addr> Forwarder::mappingOf(const net::Addr& client) const {
  std::lock_guard lk(mu_);
  auto it = byClient_.find(client);
  if (it == byClient_.end()) return std::nullopt;
  return it->second->local();
}

base::Status Forwarder::rebind(const net::Addr& client) {
  auto fresh = RawSocket::bind(net::Addr(opts_.mapped, 0));
  if (!fresh) return base::fail(fresh.error());
  (*fresh)->coalesceReads();
  std::lock_guard lk(mu_);
  // The old socket's fd must be read before its entry is overwritten. With the fd gone from
  // clientOfFd_, runDown drops what still arrives there. A client not seen before simply gets its
  // first mapping.
  if (auto it = byClient_.find(client); it != byClient_.end()) clientOfFd_.erase(it->second->fd());
  byClient_[client] = *fresh;
  clientOfFd_[(*fresh)->fd()] = client;
  downWaker_.wake();
  return {};
}

void Forwarder::setImpairment(Impairment toTarget, Impairment toClient) {
  std::lock_guard lk(mu_);
  // Copies already posted to line_ keep the delays they were given.
  up_ = ImpairedPath(std::move(toTarget), opts_.seed + 17);
  down_ = ImpairedPath(std::move(toClient), opts_.seed * 7919 + 18);
}

Forwarder::Counts Forwarder::counts() const {
  std::lock_guard lk(mu_);
  return counts_;
}

void Forwarder::forward(ImpairedPath& path, const RawSocketPtr& from, const net::Addr& to, base::Bytes data,
                        std::vector<Now>& now) {
  // Called under mu_.
  ++counts_.received;
  // Each delay in the plan is one copy: delays of 0 and 5 put one copy in now and one in line_,
  // adding 1 to received and 2 to delivered; an empty plan drops the packet.
  auto copies = path.plan(data);
  auto shared = std::make_shared<const base::Bytes>(std::move(data));
  for (auto d : copies) {
    ++counts_.delivered;
    if (d.count() == 0) {
      now.push_back(Now{from, to, shared});
    } else {
      // The closure holds its own copies of both pointers, so it does not depend on a map entry
      // that rebind may have replaced by then.
      line_.post(d, [from, to, shared] { from->sendTo(*shared, to); });
    }
  }
}

void Forwarder::sendNow(std::vector<Now>& now) {
  // Runs of copies between the same two ends leave in one system call each.
  std::vector<base::ByteView> run;
  // Only neighbours are joined, which keeps the order: entries for A, A, B, A go out as runs of 2,
  // 1 and 1.
  for (std::size_t i = 0; i < now.size();) {
    std::size_t j = i;
    run.clear();
    while (j < now.size() && now[j].from == now[i].from && now[j].to == now[i].to) run.push_back(*now[j++].data);
    now[i].from->sendMany(run, now[i].to);
    i = j;
  }
  now.clear();
}

void Forwarder::runUp() {
  pthread_setname_np(pthread_self(), "fwd-up");
  std::vector<std::pair<net::Addr, base::Bytes>> in;
  std::vector<Now> now;
  while (!stop_) {
    pollfd fds[2] = {{upWaker_.fd(), POLLIN, 0}, {face_->fd(), POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    if (fds[0].revents) upWaker_.drain();
    if (!(fds[1].revents & POLLIN)) continue;
    for (;;) {
      in.clear();
      if (face_->recvMany(in, 64) == 0) break;
      {
        std::lock_guard lk(mu_);
        for (auto& [client, data] : in) {
          auto it = byClient_.find(client);
          if (it == byClient_.end()) {
            auto fresh = RawSocket::bind(net::Addr(opts_.mapped, 0));
            // The packet is dropped before forward() counts it; the client's next one tries to
            // bind again.
            if (!fresh) continue;
            (*fresh)->coalesceReads();
            it = byClient_.emplace(client, *fresh).first;
            clientOfFd_[(*fresh)->fd()] = client;
            // runDown may be polling a list without this socket; unless woken, it could leave a
            // reply waiting for up to 200 ms.
            downWaker_.wake();
          }
          forward(up_, it->second, target_, std::move(data), now);
        }
      }
      sendNow(now);
    }
  }
}

void Forwarder::runDown() {
  pthread_setname_np(pthread_self(), "fwd-down");
  std::vector<pollfd> fds;
  std::vector<RawSocketPtr> socks;
  std::vector<std::pair<net::Addr, base::Bytes>> in;
  std::vector<Now> now;
  while (!stop_) {
    fds.clear();
    socks.clear();
    fds.push_back({downWaker_.fd(), POLLIN, 0});
    {
      // The list is copied so that mu_ is not held during poll. Slot 0 is the waker, hence
      // socks[i] belongs to fds[1 + i].
      std::lock_guard lk(mu_);
      for (auto& [client, s] : byClient_) {
        fds.push_back({s->fd(), POLLIN, 0});
        socks.push_back(s);
      }
    }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds[0].revents) downWaker_.drain();
    for (std::size_t i = 0; i < socks.size(); ++i) {
      if (!(fds[1 + i].revents & POLLIN)) continue;
      for (;;) {
        in.clear();
        if (socks[i]->recvMany(in, 64) == 0) break;
        {
          std::lock_guard lk(mu_);
          for (auto& [from, data] : in) {
            auto it = clientOfFd_.find(socks[i]->fd());
            // A mapping that was replaced meanwhile has no client any more.
            if (it == clientOfFd_.end() || byClient_[it->second] != socks[i]) continue;
            // A refused packet adds to refused alone, since received is counted in forward().
            if (opts_.onlyFromTarget && from != target_) {
              ++counts_.refused;
              continue;
            }
            forward(down_, face_, it->second, std::move(data), now);
          }
        }
        sendNow(now);
      }
    }
  }
}

}  // namespace testkit::udp
