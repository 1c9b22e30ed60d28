#pragma once
// A stand-in for the kernel's answers on who owns a socket, so that tests
// see what other kernels and other users give without being root and on
// any kernel: rows a test makes up, or the kernel's own rows as Debian 12's
// kernel (6.1) gives them, where a socket that no file holds (one still
// waiting to be accepted, one whose program closed it) shows uid 0.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "net/peer_uid.hpp"

namespace testkit {

class OwnerTable final : public net::SocketOwners {
 public:
  // The answer for the socket with these ends, the `asked`-th time (from 0)
  // that socket is asked for.
  using Rule = std::function<net::SocketLookup(const net::Addr& local, const net::Addr& remote, int asked)>;
  // The answer for the listener that takes connections made to `at`.
  using ListenerRule = std::function<net::SocketLookup(const net::Addr& at)>;

  // user: the user this process is taken to run as. The listener is the
  // kernel's own unless a rule for it is given.
  explicit OwnerTable(Rule rule, std::uint32_t user = static_cast<std::uint32_t>(::geteuid()),
                      ListenerRule listener = {})
      : rule_(std::move(rule)), listener_(std::move(listener)), user_(user) {}

  net::SocketLookup find(const net::Addr& local, const net::Addr& remote) override;
  net::SocketLookup listener(const net::Addr& at) override;
  std::uint32_t thisUser() const override { return user_; }

  // Questions answered so far, over all sockets (listeners not counted).
  int asked() const;

 private:
  Rule rule_;
  ListenerRule listener_;
  const std::uint32_t user_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, int> counts_;
  int asked_ = 0;
};

// The kernel's real row of the socket, as kernel 6.1 gives it: no file
// holds the socket (inode 0), so the owner reads 0.
net::SocketLookup asKernel61(const net::Addr& local, const net::Addr& remote);

// What kernel 6.1 gives for a listener's end of a connection while its
// program accepts it, where the lookup finds neither the request socket nor
// the accepted one (the one is removed before the other is added; under
// SYN cookies there is no request socket at all): it answers with the
// listener on the port, which is not the socket asked for.
net::SocketLookup listenerAnswer(const net::Addr& local, const net::Addr& remote);

// What a kernel without TCP socket diagnostics (inet_diag or tcp_diag not
// loaded) answers for any socket: ENOENT, as for ends no socket has.
net::SocketLookup noDiagnostics(const net::Addr& local, const net::Addr& remote);

// What a system that forbids the question gives (a seccomp filter or an
// address-family restriction on netlink sockets), or any other failure to
// ask: err is its errno.
net::SocketLookup netlinkDenied(int err);

// A listening socket of this uid.
net::SocketLookup listeningAs(std::uint32_t uid, std::uint64_t inode = 91);

}  // namespace testkit
