/*
 * Writes a close frame's code and text into an Eof error's message and parses them back out of it,
 * so message() and from() must keep to one format: prefix, decimal code, one space, text.
 */
#include "ws/closeerror.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

namespace ws {

namespace {
constexpr std::string_view kPrefix = "ws: closed ";
}

std::string CloseError::message() const { return fmt::format("ws: closed {} {}", Code, Text); }

base::Error CloseError::error() const { return base::Error(base::Code::Eof, message()); }

std::optional<CloseError> CloseError::from(const base::Error& err) {
  if (!err.is(base::Code::Eof)) return std::nullopt;
  std::string_view m = err.message();
  // Wrapping only puts "context: " in front, so the first match at the start
  // or right after ": " is ours.
  std::size_t at = 0;
  for (;;) {
    at = m.find(kPrefix, at);
    if (at == std::string_view::npos) return std::nullopt;
    if (at == 0 || (at >= 2 && m.substr(at - 2, 2) == ": ")) break;
    ++at;
  }
  std::string_view rest = m.substr(at + kPrefix.size());
  int code = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  // The space is required even before an empty text: "ws: closed 1005 " gives 1005 and "", while
  // "ws: closed 1005" gives nullopt.
  if (ec != std::errc() || p == rest.data() + rest.size() || *p != ' ') return std::nullopt;
  return CloseError{code, std::string(p + 1, rest.data() + rest.size())};
}

}  // namespace ws
