#include "selfupdate/version.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.hpp"

namespace selfupdate {

namespace {

// One part as a number; a part that is not a decimal integer (optionally
// signed, within 64 bits) counts as 0.
std::int64_t partValue(std::string_view part) {
  std::string_view s = base::trimSpace(part);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return 0;
  }
  if (s.empty()) return 0;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

bool VersionLess(std::string_view a, std::string_view b) {
  std::vector<std::string> pa = base::split(a, '.');
  std::vector<std::string> pb = base::split(b, '.');
  std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t x = i < pa.size() ? partValue(pa[i]) : 0;
    std::int64_t y = i < pb.size() ? partValue(pb[i]) : 0;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace selfupdate
