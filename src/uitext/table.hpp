#pragma once
// The translation tables as constant data: rows of an English key and its
// four translations, plus the row indices sorted by key so a lookup is a
// binary search that never allocates.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace uitext::detail {

// Translation columns, in the order every row lists them.
enum Column : int { kMk = 0, kSv = 1, kDa = 2, kEs = 3, kColumns = 4 };

struct Row {
  std::string_view en;
  std::array<std::string_view, kColumns> tr;  // mk, sv, da, es
};

// One table: its rows in table order and the same rows ordered by key.
struct Table {
  std::span<const Row> rows;
  std::span<const std::uint16_t> order;

  // The row whose key is exactly `key`, or nullptr.
  const Row* find(std::string_view key) const noexcept {
    auto it = std::ranges::lower_bound(order, key, std::less<>{},
                                       [this](std::uint16_t i) { return rows[i].en; });
    if (it == order.end() || rows[*it].en != key) return nullptr;
    return &rows[*it];
  }
};

// Row indices sorted by key, computed at compile time.
template <std::size_t N>
constexpr std::array<std::uint16_t, N> sortedOrder(const Row (&rows)[N]) {
  static_assert(N <= 0xffff);
  std::array<std::uint16_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<std::uint16_t>(i);
  std::sort(order.begin(), order.end(),
            [&rows](std::uint16_t a, std::uint16_t b) { return rows[a].en < rows[b].en; });
  return order;
}

// True when no key appears twice (a binary search would hide the second).
template <std::size_t N>
constexpr bool keysUnique(const Row (&rows)[N], const std::array<std::uint16_t, N>& order) {
  for (std::size_t i = 1; i < N; ++i)
    if (rows[order[i - 1]].en == rows[order[i]].en) return false;
  return true;
}

// The texts of the Home, the key pages, the connecting view, the access
// ledger and the month names.
inline constexpr std::size_t kMainRows = 296;
extern const Table mainTable;

// The texts of the session views, file panes, transfers, tunnels, chat and
// the window's own buttons.
inline constexpr std::size_t kSessionRows = 491;
extern const Table sessionTable;

// The texts of the connectivity test (its checks, steps, details and
// verdict) and of the check of a target before it is dialled.
inline constexpr std::size_t kChecksRows = 115;
extern const Table checksTable;

// The texts of the Home's writes to the host component (their outcomes,
// the values read back), of the program on the Host's port, of the prompt
// of a window closed while changes are on their way, of the changes kept
// from the program's last end, and of how a started host component ended
// or why it could not be started.
inline constexpr std::size_t kHomeRows = 63;
extern const Table homeTable;

// The texts a transfer row, a move and the desktop's opener put together
// from counts and names.
inline constexpr std::size_t kFilesRows = 24;
extern const Table filesTable;

// The translation of `text` in `column`: the first table (in the given order)
// that holds the key decides, as if the later tables had been merged into one
// map and the earlier ones laid over it; the session table goes first. An
// empty entry, a missing key or a column outside the tables (English) gives
// `text` itself.
std::string_view lookup(std::span<const Table* const> tables, int column,
                        std::string_view text) noexcept;

}  // namespace uitext::detail
