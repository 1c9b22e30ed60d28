#pragma once
// Errors travel as values. An Error carries the lower-case message that the
// user or the log sees ("rudp: connection closed") and a coarse code so that
// callers can tell a time-out or a closed link from other failures without
// matching text.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

enum class Code {
  Other,
  Timeout,   // a deadline passed
  Closed,    // the object was closed locally
  Eof,       // the peer ended the stream
  Canceled,  // the caller stopped waiting
  Invalid,   // malformed input
  TooLarge,  // input over a size limit
  OverCap,   // a list longer than its reader may take: the message is refused for what it says
  NotFound,
  Refused,   // the peer or the system said no
  Exhausted, // the system ran out of descriptors or memory for now
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string msg, Code code = Code::Other) : msg_(std::move(msg)), code_(code) {}
  Error(Code code, std::string msg) : msg_(std::move(msg)), code_(code) {}

  const std::string& message() const { return msg_; }
  const char* what() const { return msg_.c_str(); }
  Code code() const { return code_; }
  bool is(Code c) const { return code_ == c; }
  bool timeout() const { return code_ == Code::Timeout; }

  // Prepends a short context: wrap("dial") on "connection refused" gives
  // "dial: connection refused". The code is kept.
  Error wrap(std::string_view context) const {
    std::string m;
    m.reserve(context.size() + 2 + msg_.size());
    m.append(context).append(": ").append(msg_);
    return Error(std::move(m), code_);
  }

  friend bool operator==(const Error& a, const Error& b) { return a.msg_ == b.msg_ && a.code_ == b.code_; }

 private:
  std::string msg_;
  Code code_ = Code::Other;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string msg, Code code = Code::Other) {
  return std::unexpected<Error>(Error(std::move(msg), code));
}
inline std::unexpected<Error> fail(Code code, std::string msg) {
  return std::unexpected<Error>(Error(std::move(msg), code));
}
inline std::unexpected<Error> fail(const Error& e) { return std::unexpected<Error>(e); }

// Error from errno with a lower-case message and the matching code.
Error errnoError(std::string_view context, int err);

}  // namespace base
