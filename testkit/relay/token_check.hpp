#pragma once
// The relay double's own check of a request token, written apart from the
// viewer's token code so that a signing fault there cannot hide here.
#include <cstdint>
#include <string>
#include <string_view>

namespace testkit {

struct TokenVerdict {
  bool valid = false;
  std::string role;    // "view" or "control" when valid
  std::string reason;  // why not, for test failure messages
};

// token must be expiry "." role "." 64 lower-case hex digits of
// HMAC-SHA256(key, target "." expiry "." role), with the expiry after unixNow.
TokenVerdict checkRelayToken(std::string_view key, std::string_view target, std::string_view token,
                             std::int64_t unixNow);

}  // namespace testkit
