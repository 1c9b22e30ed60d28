#include "viewerapp/views/files/sort.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "ucd/ucd.hpp"
#include "viewerapp/views/files/natsort.hpp"
#include "vyrkit/human_text.hpp"

namespace viewerapp {

namespace {

// The key comparison with a precomputed type for each side (key 3).
int keyCompare(const wire::DirEntry& a, const wire::DirEntry& b, int key, std::string_view ta, std::string_view tb) {
  switch (key) {
    case sortBySize: return cmpInt64(a.Size, b.Size);
    case sortByDate: return cmpInt64(a.Mtime, b.Mtime);
    case sortByType: {
      const int c = ta.compare(tb);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: return 0;
  }
}

int withNames(int c, const wire::DirEntry& a, const wire::DirEntry& b) {
  return c != 0 ? c : naturalFoldCompare(a.Name, b.Name);
}

}  // namespace

int displayCompare(const wire::DirEntry& a, const wire::DirEntry& b, int key) {
  std::string ta, tb;
  if (key == sortByType) ta = fileType(a), tb = fileType(b);
  return withNames(keyCompare(a, b, key, ta, tb), a, b);
}

bool displayBefore(const wire::DirEntry& a, const wire::DirEntry& b, paneSort s) {
  if (a.IsDir != b.IsDir) return a.IsDir;
  const int c = displayCompare(a, b, s.key);
  return s.asc ? c < 0 : c > 0;
}

const std::vector<wire::DirEntry>& sortedCache::sorted(std::span<const wire::DirEntry> listing, std::int64_t listVer,
                                                       int key, bool asc) {
  const paneSort want{key, asc};
  if (valid && ver == listVer && sort == want) return entries;
  order_.resize(listing.size());
  std::iota(order_.begin(), order_.end(), std::size_t(0));
  types_.clear();
  if (key == sortByType)
    for (const auto& e : listing) types_.push_back(fileType(e));
  auto typeOf = [&](std::size_t i) -> std::string_view { return key == sortByType ? types_[i] : std::string_view(); };
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t x, std::size_t y) {
    const wire::DirEntry &a = listing[x], &b = listing[y];
    if (a.IsDir != b.IsDir) return a.IsDir;
    const int c = withNames(keyCompare(a, b, key, typeOf(x), typeOf(y)), a, b);
    return asc ? c < 0 : c > 0;
  });
  // Copy into the storage of the previous build.
  entries.resize(listing.size());
  for (std::size_t i = 0; i < order_.size(); ++i) entries[i] = listing[order_[i]];
  ver = listVer;
  sort = want;
  valid = true;
  return entries;
}

const std::vector<wire::DirEntry>& visCache::get(std::span<const wire::DirEntry> sorted, std::int64_t listVer,
                                                 int key, bool asc, bool showHidden, std::string_view filterText) {
  const paneSort want{key, asc};
  if (built_ && ver == listVer && sort == want && hidden == showHidden && filter == filterText &&
      srcLen == sorted.size())
    return out;
  std::vector<wire::DirEntry> shown;
  if (showHidden) {
    shown.assign(sorted.begin(), sorted.end());
  } else {
    for (const auto& e : sorted)
      if (!hiddenEntry(e)) shown.push_back(e);
  }
  out = filterEntries(shown, filterText);
  ver = listVer;
  sort = want;
  hidden = showHidden;
  filter = std::string(filterText);
  srcLen = sorted.size();
  built_ = true;
  return out;
}

bool hiddenEntry(const wire::DirEntry& e) { return e.Hidden || e.Name.starts_with('.'); }

std::vector<wire::DirEntry> filterEntries(std::span<const wire::DirEntry> entries, std::string_view filter) {
  const std::string_view f = ucd::trimSpace(filter);
  if (f.empty()) return {entries.begin(), entries.end()};
  std::vector<wire::DirEntry> out;
  for (const auto& e : entries)
    if (containsFold(e.Name, f)) out.push_back(e);
  return out;
}

std::string fileType(const wire::DirEntry& e) {
  if (e.IsDir) return "Folder";
  const std::string_view n = e.Name;
  const auto i = n.find_last_of("./\\");
  if (i == std::string_view::npos || n[i] != '.' || i + 1 == n.size()) return "File";
  return ucd::toUpper(n.substr(i + 1));
}

std::string fileItemCount(const wire::DirEntry& e) {
  if (!e.IsDir) return vyrkit::humanSize(e.Size);
  if (e.Items == 1) return "1 item";
  if (e.Items >= 2) return fmt::format("{} items", e.Items);
  return "\u2014";
}

}  // namespace viewerapp
