#pragma once
// The descriptor under every TCP and UDP object: a non-blocking socket with a
// read and a write deadline and a wake-up descriptor, so that a deadline moved
// or a close() made by another thread wakes a call already blocked in it.
// A call holds a Use while it touches the descriptor; close() only marks the
// socket closed and wakes the callers, and the descriptor is released by the
// last Use to leave, so its number is never reused under a running call.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace net {

// A deadline that never passes. TimePoint{} (the zero time) also means none.
inline constexpr base::TimePoint noDeadline = base::TimePoint::max();
inline bool isNoDeadline(base::TimePoint t) { return t == noDeadline || t == base::TimePoint{}; }

base::Error timeoutError(std::string_view op);
base::Error closedError(std::string_view op);
base::Error eofError(std::string_view op);

class Socket {
 public:
  enum class Dir { Read = 0, Write = 1 };

  // A new non-blocking, close-on-exec socket.
  static base::Result<std::unique_ptr<Socket>> open(int family, int type, int protocol = 0);
  // Takes over a descriptor (made non-blocking here); closes it on failure.
  static base::Result<std::unique_ptr<Socket>> adopt(int fd, int family);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Keeps the descriptor open while a call uses it; empty once closed.
  class Use {
   public:
    Use() = default;
    Use(Use&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Use& operator=(Use&&) = delete;
    ~Use();
    explicit operator bool() const { return s_ != nullptr; }
    int fd() const;

   private:
    friend class Socket;
    explicit Use(Socket* s) : s_(s) {}
    Socket* s_ = nullptr;
  };
  Use use();

  // Runs f(fd) until it stops failing with EAGAIN, waiting for readiness in
  // direction d between tries, bounded by that direction's deadline. f
  // returns a count or -1 with errno set. `op` names the operation in errors.
  template <class F>
  base::Result<std::size_t> io(Dir d, std::string_view op, F&& f);

  // Waits until the descriptor is ready in direction d, the deadline of d
  // passes (Timeout) or the socket is closed (Closed). Requires a Use.
  base::Status waitReady(Dir d, std::string_view op);

  void setDeadline(Dir d, base::TimePoint t);
  base::TimePoint deadline(Dir d) const;
  bool expired(Dir d) const;

  // Marks the socket closed and wakes every blocked call. The second call
  // fails with Closed.
  base::Status close(std::string_view op = "close");
  bool closed() const;
  int family() const { return family_; }

 private:
  Socket(int fd, int wakeFd, int family) : fd_(fd), wakeFd_(wakeFd), family_(family) {}
  void release();
  // Wakes every call blocked in poll (it looks at its state again).
  void wakeLocked();  // under mu_
  void ack(std::uint64_t& seen);  // under mu_
  void closeDescriptors();        // under mu_

  mutable std::mutex mu_;
  int fd_;
  int wakeFd_;
  int family_;
  int users_ = 0;
  bool closed_ = false;
  // Wake-ups: each wake() raises gen_; every call blocked in poll at that
  // moment must see it once, and the last one to do so drains wakeFd_.
  std::uint64_t gen_ = 0;
  int inPoll_ = 0;
  int inPollDir_[2] = {0, 0};  // of inPoll_, the calls waiting in each direction
  int toAck_ = 0;
  std::atomic<base::TimePoint::rep> deadline_[2] = {noDeadline.time_since_epoch().count(),
                                                     noDeadline.time_since_epoch().count()};
};

base::Error ioError(std::string_view op, int err);

template <class F>
base::Result<std::size_t> Socket::io(Dir d, std::string_view op, F&& f) {
  Use u = use();
  if (!u) return base::fail(closedError(op));
  for (;;) {
    if (expired(d)) return base::fail(timeoutError(op));
    ssize_t n = f(u.fd());
    if (n >= 0) return static_cast<std::size_t>(n);
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (auto st = waitReady(d, op); !st) return base::fail(st.error());
      continue;
    }
    return base::fail(ioError(op, err));
  }
}

}  // namespace net
