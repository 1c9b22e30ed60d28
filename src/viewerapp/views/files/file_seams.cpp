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

std::vector<wire::DirEntry> selectedOf(std::span<const wire::DirEntry> rows, const nameSel& sel,
                                       const dirList& listing) {
  std::vector<wire::DirEntry> out;
  if (sel.empty()) return out;
  for (const auto& r : rows)
    if (sel.contains(r, listing)) out.push_back(r);
  return out;
}

std::size_t selectedNotShown(std::span<const wire::DirEntry> rows, const nameSel& sel, bool showHidden,
                             std::string_view filter, const dirList& listing) {
  if (sel.empty()) return 0;
  const std::string_view f = ucd::trimSpace(filter);
  std::size_t n = 0;
  for (const auto& r : rows)
    if (!paneShows(r, showHidden, f) && sel.contains(r, listing)) ++n;
  return n;
}

}  // namespace viewerapp
