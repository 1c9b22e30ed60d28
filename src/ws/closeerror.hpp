#pragma once
// The error a read returns when the peer closed the link with a close frame:
// its code and text, kept readable from the error value that travels up.
#include <optional>
#include <string>

#include "base/error.hpp"

namespace ws {

struct CloseError {
  int Code = 0;
  std::string Text;

  // "ws: closed %d %s"
  std::string message() const;
  // The error value, with Code::Eof.
  base::Error error() const;
  // The close code and text inside err (also when context was wrapped in
  // front of it); nullopt when err is not a close from the peer.
  static std::optional<CloseError> from(const base::Error& err);
};

}  // namespace ws
