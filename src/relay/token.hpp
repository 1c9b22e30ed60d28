#pragma once
// Signed per-target tokens: the service lets a request through only when its
// token was made for that target and role with the key the service holds, and
// has not expired.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// The roles a token can grant.
inline constexpr std::string_view RoleView = "view";
inline constexpr std::string_view RoleControl = "control";

// How long a token stays valid after it was made.
inline constexpr std::chrono::seconds TokenLifetime{2 * 60 * 60};

// The key every copy of the program shares with the service, unless a
// setting supplies another one (36 ASCII bytes).
inline constexpr std::string_view DefaultTokenKey = "5ZahmDZI7biHfoaQyoQtWAXEecGCEaI3un3e";

// expiry "." role "." mac: expiry is unixNow + 2 hours in decimal seconds, mac
// the 64 lower-case hexadecimal digits of HMAC-SHA256 over
// target "." expiry "." role keyed with key.
std::string makeToken(std::string_view key, std::string_view target, std::string_view role, std::int64_t unixNow);

}  // namespace relay
