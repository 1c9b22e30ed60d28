/*
 * Makes blocking calls with deadlines out of a non-blocking descriptor, polling an eventfd beside
 * it so that other threads can interrupt the wait. A call takes a Use, tries its system call and,
 * on EAGAIN, sleeps in waitReady until the descriptor is ready, the deadline passes or close()
 * comes. mu_ guards the closed flag, the user count and the wake-up bookkeeping, while the
 * deadlines are atomics. After close() the descriptors go at once if no Use is out, otherwise with
 * the last release().
 */
#include "net/socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace net {

base::Error timeoutError(std::string_view op) {
  return base::Error(base::Code::Timeout, "net: " + std::string(op) + ": i/o timeout");
}
base::Error closedError(std::string_view op) {
  return base::Error(base::Code::Closed, "net: " + std::string(op) + ": use of closed connection");
}
base::Error eofError(std::string_view op) { return base::Error(base::Code::Eof, "net: " + std::string(op) + ": eof"); }
base::Error ioError(std::string_view op, int err) { return base::errnoError("net: " + std::string(op), err); }

base::Result<std::unique_ptr<Socket>> Socket::open(int family, int type, int protocol) {
  int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return base::fail(ioError("socket", errno));
  return adopt(fd, family);
}

base::Result<std::unique_ptr<Socket>> Socket::adopt(int fd, int family) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    // close() may change errno, so it is saved first.
    int err = errno;
    ::close(fd);
    return base::fail(ioError("socket", err));
  }
  int wfd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wfd < 0) {
    int err = errno;
    ::close(fd);
    return base::fail(ioError("eventfd", err));
  }
  return std::unique_ptr<Socket>(new Socket(fd, wfd, family));
}

// No Use may be left here: its destructor would call release() on a dead object.
Socket::~Socket() {
  std::lock_guard lk(mu_);
  closed_ = true;
  closeDescriptors();
}

Socket::Use::~Use() {
  if (s_) s_->release();
}

int Socket::Use::fd() const { return s_->fd_; }

Socket::Use Socket::use() {
  std::lock_guard lk(mu_);
  if (closed_ || fd_ < 0) return Use();
  ++users_;
  return Use(this);
}

void Socket::release() {
  std::lock_guard lk(mu_);
  if (--users_ == 0 && closed_) closeDescriptors();
}

void Socket::closeDescriptors() {
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  // With -1 a second call does nothing; the destructor after close() would otherwise close numbers
  // that may have been reused by then.
  fd_ = -1;
  wakeFd_ = -1;
}

void Socket::wakeLocked() {
  ++gen_;
  if (inPoll_ > 0 && wakeFd_ >= 0) {
    // With two calls in poll this is 2: the first ack() makes it 1, the second makes it 0 and
    // drains wakeFd_. A further wake-up in between counts afresh, as the calls still in poll then
    // owe a new ack.
    toAck_ = inPoll_;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }
}

void Socket::ack(std::uint64_t& seen) {
  seen = gen_;
  // After a close wakeFd_ is left readable, so that a call still on its way into poll wakes too.
  if (toAck_ > 0 && --toAck_ == 0 && !closed_) {
    std::uint64_t v;
    [[maybe_unused]] auto n = ::read(wakeFd_, &v, sizeof v);
  }
}

base::Status Socket::waitReady(Dir d, std::string_view op) {
  std::uint64_t seen;
  {
    std::lock_guard lk(mu_);
    if (closed_) return base::fail(closedError(op));
    // gen_ is read and the call counted under one lock, so a wake-up either came before, with its
    // new state already visible, or includes this call.
    seen = gen_;
    ++inPoll_;
    ++inPollDir_[static_cast<int>(d)];
  }
  base::Status result;
  const short events = d == Dir::Read ? POLLIN : POLLOUT;
  for (;;) {
    base::TimePoint dl = deadline(d);
    timespec ts{};
    timespec* tsp = nullptr;
    if (!isNoDeadline(dl)) {
      auto now = std::chrono::steady_clock::now();
      // This also keeps the timeout from going negative, which ppoll rejects.
      if (now >= dl) {
        result = base::fail(timeoutError(op));
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(dl - now);
      // 1.5 s left becomes tv_sec 1 and tv_nsec 500000000.
      ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
      tsp = &ts;
    }
    // Read without mu_: the caller's Use keeps both from being closed or changed.
    pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
    int r = ::ppoll(fds, 2, tsp, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      result = base::fail(ioError(op, errno));
      break;
    }
    // Ready, or an error or hang-up that the next try of the call reports.
    if (fds[0].revents != 0) break;
    // Woken or timed out: look at the state again.
    std::lock_guard lk(mu_);
    if (closed_) {
      result = base::fail(closedError(op));
      break;
    }
    if (gen_ != seen) ack(seen);
  }
  std::lock_guard lk(mu_);
  // A call that leaves because it is ready, late or failed may still owe an ack; without it toAck_
  // would not reach 0 and wakeFd_ would stay readable, making later polls return at once.
  if (gen_ != seen) ack(seen);
  --inPoll_;
  --inPollDir_[static_cast<int>(d)];
  return result;
}

void Socket::setDeadline(Dir d, base::TimePoint t) {
  const int i = static_cast<int>(d);
  const auto before = deadline_[i].exchange(t.time_since_epoch().count(), std::memory_order_acq_rel);
  // Only a call waiting in that direction can care, and only when its
  // deadline came nearer: one that moved out (or went) is seen when the
  // wait for the old one ends and the call looks again. A writer that sets
  // its deadline for every message so wakes nobody, least of all the
  // reader blocked on the same socket. (A call that starts waiting after
  // this reads the new deadline.)
  const base::TimePoint was{base::Duration(before)};
  // From none to 5 s ahead is nearer; from 5 s to 10 s is not.
  const bool nearer = !isNoDeadline(t) && (isNoDeadline(was) || t < was);
  if (!nearer) return;
  std::lock_guard lk(mu_);
  if (inPollDir_[i] > 0) wakeLocked();
}

base::TimePoint Socket::deadline(Dir d) const {
  return base::TimePoint(base::Duration(deadline_[static_cast<int>(d)].load(std::memory_order_acquire)));
}

// io() asks before each try, so a passed deadline fails the call even if data is ready.
bool Socket::expired(Dir d) const {
  auto dl = deadline(d);
  return !isNoDeadline(dl) && std::chrono::steady_clock::now() >= dl;
}

base::Status Socket::close(std::string_view op) {
  std::lock_guard lk(mu_);
  if (closed_) return base::fail(closedError(op));
  closed_ = true;
  ++gen_;
  if (users_ == 0) {
    closeDescriptors();
  } else if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }
  return {};
}

bool Socket::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace net
