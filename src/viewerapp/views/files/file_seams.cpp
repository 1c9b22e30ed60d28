#include "viewerapp/views/files/file_seams.hpp"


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

}  // namespace viewerapp
