#include "viewerapp/views/files/file_seams.hpp"

#include "ucd/ucd.hpp"


namespace viewerapp {

std::vector<int> storedWidths(const fileColumns& c) { return {c.W.begin(), c.W.end()}; }

std::vector<wire::DirEntry> visibleRows(std::span<const wire::DirEntry> sorted, bool showHidden,
                                        std::string_view filter) {
  std::vector<wire::DirEntry> shown;
  shown.reserve(sorted.size());
  for (const auto& r : sorted)
    if (showHidden || !hiddenEntry(r)) shown.push_back(r);
  return filterEntries(shown, filter);
}

std::optional<wire::DirEntry> oneShownSelected(const dirList& rows, const nameSel& sel, const dirList& listing,
                                               bool showHidden, std::string_view filter) {
  // More names than this are not looked up one by one.
  constexpr std::size_t kFewNames = 64;
  if (sel.empty()) return std::nullopt;
  const std::string_view f = ucd::trimSpace(filter);
  std::optional<wire::DirEntry> one;
  if (!sel.whole() && sel.size() <= kFewNames && !listing.empty()) {
    for (const auto& name : sel.names()) {
      const wire::DirEntry* e = listing.find(name);
      if (!e || !paneShows(*e, showHidden, f)) continue;
      if (one) return std::nullopt;
      one = *e;
    }
    return one;
  }
  for (const auto& r : rows) {
    if (!sel.contains(r, listing) || !paneShows(r, showHidden, f)) continue;
    if (one) return std::nullopt;
    one = r;
  }
  return one;
}

std::vector<wire::DirEntry> selectedOf(std::span<const wire::DirEntry> rows, const nameSel& sel,
                                       const dirList& listing) {
  std::vector<wire::DirEntry> out;
  if (sel.empty()) return out;
  for (const auto& r : rows)
    if (sel.contains(r, listing)) out.push_back(r);
  return out;
}

}  // namespace viewerapp
