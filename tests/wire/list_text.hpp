#pragma once
// Texts for the tests of message readers: long lists written out.
#include <cstddef>
#include <string>
#include <string_view>

namespace wiretest {

// `n` copies of `one` separated by commas.
inline std::string repeated(std::string_view one, std::size_t n) {
  std::string out;
  out.reserve((one.size() + 1) * n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += one;
  }
  return out;
}

}  // namespace wiretest
