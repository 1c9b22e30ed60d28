/*
 * Strips blanks from typed IDs and tests the result for ten digits.
 */
#include "relay/id.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace relay {

std::string NormalizeID(std::string_view text) {
  std::string out(base::trimSpace(text));
  // A tab between digits stays, so IsID then fails.
  std::erase(out, ' ');
  return out;
}

bool IsID(std::string_view text) {
  std::string id = NormalizeID(text);
  return id.size() == 10 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace relay
