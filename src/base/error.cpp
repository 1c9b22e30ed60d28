/*
 * Turns an errno value into an Error: the system's text with a lower-case first letter, behind the
 * caller's context if there is one, plus a coarse code. Numbers the switch does not list keep
 * Code::Other.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace base {

Error errnoError(std::string_view context, int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string msg(text ? text : "unknown error");
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  Code code = Code::Other;
  switch (err) {
    case ETIMEDOUT:
    // Sockets with a receive or send time-out report its expiry as EAGAIN.
    case EAGAIN:
      code = Code::Timeout;
      break;
    case ECONNREFUSED:
    case EACCES:
    case EPERM:
      code = Code::Refused;
      break;
    case ENOENT:
      code = Code::NotFound;
      break;
    case EBADF:
      code = Code::Closed;
      break;
    case EINVAL:
      code = Code::Invalid;
      break;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      code = Code::Exhausted;
      break;
    default:
      break;
  }
  if (context.empty()) return Error(std::move(msg), code);
  // Context "dial" with ECONNREFUSED gives "dial: connection refused" and Code::Refused.
  return Error(std::string(context) + ": " + msg, code);
}

}  // namespace base
