/*
 * Turns a host name into IP addresses without holding the caller past its deadline. An address
 * literal is answered on the spot; a name goes to a spawned task that calls getaddrinfo while the
 * caller waits on a condition variable. Both sides share one Lookup through a shared_ptr, so
 * whichever leaves last frees it.
 */
#include "net/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/tasks.hpp"
#include "net/socket.hpp"

namespace net {

namespace {

// mu guards done and result; result counts once done is true.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Result<std::vector<IP>> result = std::vector<IP>{};
};

base::Result<std::vector<IP>> systemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo lists an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA) {
      return base::fail(base::Code::NotFound, "lookup " + host + ": no such host");
    }
    std::string why = rc == EAI_SYSTEM ? base::errnoError("", errno).message() : ::gai_strerror(rc);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return base::fail("lookup " + host + ": " + why);
  }
  std::vector<IP> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    auto a = Addr::fromSockaddr(ai->ai_addr, ai->ai_addrlen);
    // The linear search drops repeats and keeps the resolver's order.
    if (a && std::find(out.begin(), out.end(), a->ip) == out.end()) out.push_back(a->ip);
  }
  ::freeaddrinfo(res);
  if (out.empty()) return base::fail(base::Code::NotFound, "lookup " + host + ": no such host");
  return out;
}

}  // namespace

base::Result<std::vector<IP>> resolve(std::string_view hostIn, base::TimePoint deadline) {
  std::string_view host = hostIn;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // For "fe80::1%eth0" this tries "fe80::1"; if that is no IP, the lookup still gets the full
  // text.
  std::string_view bare = host.substr(0, host.find('%'));
  if (auto ip = IP::parse(bare)) return std::vector<IP>{*ip};
  std::string name(host);
  if (name.empty()) return base::fail(base::Code::Invalid, "lookup: empty host name");
  if (!isNoDeadline(deadline) && std::chrono::steady_clock::now() >= deadline) {
    return base::fail(base::Code::Timeout, "lookup " + name + ": i/o timeout");
  }
  auto job = std::make_shared<Lookup>();
  // The system's lookup cannot be called off: it runs to its own end on a
  // task of its own, and the caller waits only until its deadline.
  base::spawn("name lookup " + name, [job, name] {
    // The lookup runs before mu is taken: holding mu meanwhile would keep a timed-out caller from
    // returning, as wait_until must lock it again.
    auto r = systemLookup(name);
    std::lock_guard lk(job->mu);
    job->result = std::move(r);
    job->done = true;
    job->cv.notify_all();
  });
  std::unique_lock lk(job->mu);
  // TimePoint{} also means no deadline, but wait_until would take it as long past.
  if (isNoDeadline(deadline)) {
    job->cv.wait(lk, [&] { return job->done; });
  } else if (!job->cv.wait_until(lk, deadline, [&] { return job->done; })) {
    return base::fail(base::Code::Timeout, "lookup " + name + ": i/o timeout");
  }
  return job->result;
}

}  // namespace net
