#include "testkit/sockets/owner_table.hpp"

namespace testkit {

base::Result<net::SocketRow> OwnerTable::find(const net::Addr& local, const net::Addr& remote) {
  int n;
  {
    std::lock_guard lk(mu_);
    n = counts_[{local.toString(), remote.toString()}]++;
  }
  auto row = rule_(local, remote, n);
  // Counted once answered: a test that saw the count may change what the
  // rule reads.
  std::lock_guard lk(mu_);
  ++asked_;
  return row;
}

int OwnerTable::asked() const {
  std::lock_guard lk(mu_);
  return asked_;
}

base::Result<net::SocketRow> asKernel61(const net::Addr& local, const net::Addr& remote) {
  auto row = net::kernelSocketOwners().find(local, remote);
  if (row && row->inode == 0) row->uid = 0;
  return row;
}

base::Result<net::SocketRow> listenerAnswer(const net::Addr& local, const net::Addr& remote) {
  return base::fail(base::Code::NotFound, "no socket " + local.toString() + " -> " + remote.toString() +
                                              " (the kernel answered with the listener)");
}

base::Result<net::SocketRow> noDiagnostics(const net::Addr& local, const net::Addr& remote) {
  return base::fail(base::Code::NotFound, "no socket " + local.toString() + " -> " + remote.toString());
}

base::Result<net::SocketRow> netlinkDenied(int err) { return base::fail(net::diagnosticsDenied(err)); }

}  // namespace testkit
