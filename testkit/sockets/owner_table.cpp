/*
 * Answers questions about socket owners from a test's rule, keeping a count for each pair of ends,
 * and passes listener questions to the kernel unless a listener rule was given. The free functions
 * build ready-made answers in the form such a rule returns.
 */
#include "testkit/sockets/owner_table.hpp"

#include <cstring>

namespace testkit {

net::SocketLookup OwnerTable::find(const net::Addr& local, const net::Addr& remote) {
  int n;
  {
    std::lock_guard lk(mu_);
    n = counts_[{local.toString(), remote.toString()}]++;
  }
  // The rule runs without mu_ held, so it may call asked() without deadlock.
  auto row = rule_(local, remote, n);
  // Counted once answered: a test that saw the count may change what the
  // rule reads.
  std::lock_guard lk(mu_);
  ++asked_;
  return row;
}

net::SocketLookup OwnerTable::listener(const net::Addr& at) {
  return listener_ ? listener_(at) : net::kernelSocketOwners().listener(at);
}

int OwnerTable::asked() const {
  std::lock_guard lk(mu_);
  return asked_;
}

net::SocketLookup asKernel61(const net::Addr& local, const net::Addr& remote) {
  auto row = net::kernelSocketOwners().find(local, remote);
  // Only a row with inode 0 is changed; a failed lookup or a row with another inode passes through
  // as it came.
  if (row && row->inode == 0) row->uid = 0;
  return row;
}

net::SocketLookup listenerAnswer(const net::Addr& local, const net::Addr& remote) {
  return net::noSuchSocket("no socket " + local.toString() + " -> " + remote.toString() +
                           " (the kernel answered with the listener)");
}

net::SocketLookup noDiagnostics(const net::Addr& local, const net::Addr& remote) {
  return net::noSuchSocket("no socket " + local.toString() + " -> " + remote.toString());
}

net::SocketLookup netlinkDenied(int err) {
  return net::cannotAsk(err, std::string("socket diagnostics: ") + std::strerror(err));
}

net::SocketLookup listeningAs(std::uint32_t uid, std::uint64_t inode) {
  return net::SocketRow{uid, inode, net::kTcpListen};
}

}  // namespace testkit
