#include "base/span_text.hpp"

#include <cstdint>

namespace base {

namespace {

// "int.frac" with the fraction's trailing zeros (and a bare point) dropped.
std::string fixed(std::uint64_t whole, std::uint64_t frac, int digits) {
  std::string s = std::to_string(whole);
  if (frac == 0) return s;
  std::string f = std::to_string(frac);
  f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return s + "." + f;
}

}  // namespace

std::string spanText(Duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns == 0) return "0s";
  std::string sign;
  // The magnitude as unsigned, so the most negative value is safe too.
  std::uint64_t u = static_cast<std::uint64_t>(ns);
  if (ns < 0) {
    sign = "-";
    u = ~u + 1;
  }
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fixed(u / 1000, u % 1000, 3) + "\u00b5s";
  if (u < 1000000000) return sign + fixed(u / 1000000, u % 1000000, 6) + "ms";
  std::uint64_t secs = u / 1000000000, frac = u % 1000000000;
  std::uint64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  std::string out = sign;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += fixed(s, frac, 9) + "s";
  return out;
}

}  // namespace base
