/*
 * Edits the address book inside the saved preferences. Both writers follow one path: check the
 * key, take the prefs-file lock, read the preferences afresh, change or add one entry, write
 * everything back and return the book. The lock spans the read and the write, so a change made by
 * another holder of it is not overwritten with older data. The lookups of kinds and of a recalled
 * path touch no file.
 */
#include "viewerapp/session/addrbook.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <numeric>

namespace viewerapp {

namespace {

constexpr std::array<std::string_view, 4> kDirectKinds = {"public-IP", "UPnP-port", "IPv6", "LAN"};
constexpr std::array<std::string_view, 5> kPunchKinds = {"hole-punch", "hole-punch (LAN)", "reverse", "IPv6-punch",
                                                         "birthday-punch"};

// The pointer goes into the vector itself, so it must not be used once an entry is added or the
// book is pruned.
bookEntry* findAddr(std::vector<bookEntry>& book, std::string_view addr) {
  for (auto& e : book)
    if (e.Addr == addr) return &e;
  return nullptr;
}

}  // namespace

bool isDirectPathKind(std::string_view kind) {
  return std::find(kDirectKinds.begin(), kDirectKinds.end(), kind) != kDirectKinds.end();
}

bool isPunchPathKind(std::string_view kind) {
  return std::find(kPunchKinds.begin(), kPunchKinds.end(), kind) != kPunchKinds.end();
}

std::vector<bookEntry> pruneRecent(std::vector<bookEntry> book, std::size_t keep) {
  std::vector<std::size_t> recent;
  for (std::size_t i = 0; i < book.size(); ++i)
    if (!book[i].Fav) recent.push_back(i);
  if (recent.size() <= keep) return book;
  // Positions are sorted, not entries, so the book's own order survives. With keep 2 and others
  // last seen at 5, 9 and 7 in positions 0, 1 and 3, the sorted list is 1, 3, 0 and position 0 is
  // dropped.
  std::stable_sort(recent.begin(), recent.end(),
                   [&](std::size_t a, std::size_t b) { return book[a].LastSeen > book[b].LastSeen; });
  std::vector<bool> drop(book.size(), false);
  for (std::size_t r = keep; r < recent.size(); ++r) drop[recent[r]] = true;
  std::vector<bookEntry> out;
  out.reserve(book.size());
  for (std::size_t i = 0; i < book.size(); ++i)
    if (!drop[i]) out.push_back(std::move(book[i]));
  return out;
}

base::Result<std::vector<bookEntry>> rememberHostInBook(std::string_view host, std::string_view remoteName,
                                                        std::int64_t nowUnix) {
  if (host.empty()) return base::fail(base::Code::Invalid, "address book: no host to remember");
  std::lock_guard lk(prefsFileLock());
  prefs p = readPrefsRaw();
  const std::string name(remoteName.empty() ? host : remoteName);
  if (bookEntry* e = findAddr(p.Book, host)) {
    // A name equal to the address is a placeholder, as rememberPathInBook leaves it, and gives
    // way; a different name already there is kept.
    if (e->Name.empty() || e->Name == e->Addr) e->Name = name;
    e->LastSeen = nowUnix;
  } else {
    p.Book.push_back(bookEntry{.Addr = std::string(host), .Name = name, .LastSeen = nowUnix});
  }
  p.Book = pruneRecent(std::move(p.Book), kRecentBookEntries);
  auto st = writePrefsLocked(p);  // drops the nickname cache too
  if (!st) return std::unexpected(st.error().wrap("address book"));
  return std::move(p.Book);
}

base::Result<std::vector<bookEntry>> rememberPathInBook(std::string_view id, std::string_view kind) {
  if (id.empty()) return base::fail(base::Code::Invalid, "address book: no ID to remember a path for");
  const std::string k = isDirectPathKind(kind) || isPunchPathKind(kind) ? std::string(kind) : std::string();
  std::lock_guard lk(prefsFileLock());
  prefs p = readPrefsRaw();
  if (bookEntry* e = findAddr(p.Book, id)) {
    // An unchanged kind costs no write.
    if (e->LastPath == k) return std::move(p.Book);
    e->LastPath = k;
  } else {
    if (k.empty()) return std::move(p.Book);
    p.Book.push_back(bookEntry{.Addr = std::string(id), .Name = std::string(id), .LastPath = k});
  }
  auto st = writePrefsLocked(p);
  if (!st) return std::unexpected(st.error().wrap("address book"));
  return std::move(p.Book);
}

std::string recalledPathIn(const std::vector<bookEntry>& book, std::string_view id) {
  for (const auto& e : book)
    if (e.Addr == id) return e.LastPath;
  return {};
}

}  // namespace viewerapp
