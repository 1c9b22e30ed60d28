/*
 * Converts keys to names and back through one table, expanded from the same list as the enum so
 * that a key's value is its index.
 */
#include "gui/keys.hpp"

#include <array>

namespace gui {

namespace {

constexpr std::string_view stripDigit(std::string_view s) {
  // D0..D9 are named by their digit.
  if (s.size() == 2 && s[0] == 'D' && s[1] >= '0' && s[1] <= '9') return s.substr(1);
  return s;
}

constexpr std::array<std::string_view, size_t(Key::Count)> kNames = {
    "Unknown",
#define VYR_GUI_KEY_NAME(k) stripDigit(#k),
    VYR_GUI_KEYS(VYR_GUI_KEY_NAME)
#undef VYR_GUI_KEY_NAME
};

}  // namespace

std::string_view keyName(Key k) {
  auto i = size_t(k);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

std::optional<Key> keyFromName(std::string_view name) {
  // Starting at 1 makes the name "Unknown" find nothing.
  for (size_t i = 1; i < kNames.size(); ++i)
    if (kNames[i] == name) return Key(i);
  return std::nullopt;
}

}  // namespace gui
