#pragma once
// The line a process's /proc/<pid>/stat holds: "<pid> (<name>) <state>
// <parent> …". The name may itself hold blanks and parentheses, so it runs
// to the last ")"; the fields after it are split at blanks.
#include <optional>
#include <string_view>
#include <vector>

namespace base {

struct procStat {
  std::string_view name;
  // From field 3 (the state) on: fields[0] is field 3, fields[1] the parent
  // process, fields[n] field n + 3. Views into the text given.
  std::vector<std::string_view> fields;
  // Field n as the kernel's documentation counts them (3 and later).
  std::optional<std::string_view> field(std::size_t n) const {
    if (n < 3 || n - 3 >= fields.size()) return std::nullopt;
    return fields[n - 3];
  }
};

// None when the text has no name in parentheses.
std::optional<procStat> parseProcStat(std::string_view text);

}  // namespace base
