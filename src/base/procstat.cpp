/*
 * Finds the name by its outermost parentheses and splits the rest into views of the caller's text,
 * which must outlive the result.
 */
#include "base/procstat.hpp"

namespace base {

std::optional<procStat> parseProcStat(std::string_view text) {
  // "7 (a) b) S 1" gives the name "a) b" and the fields S and 1.
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  procStat out;
  out.name = text.substr(open + 1, close - open - 1);
  std::string_view rest = text.substr(close + 1);
  for (;;) {
    const auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \n");
    out.fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return out;
}

}  // namespace base
