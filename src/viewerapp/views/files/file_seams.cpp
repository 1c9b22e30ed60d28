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

std::vector<wire::DirEntry> selectedOf(std::span<const wire::DirEntry> rows, const std::set<std::string>& sel) {
  std::vector<wire::DirEntry> out;
  for (const auto& r : rows)
    if (sel.contains(r.Name)) out.push_back(r);
  return out;
}

std::size_t selectedNotShown(std::span<const wire::DirEntry> rows, const std::set<std::string>& sel, bool showHidden,
                             std::string_view filter) {
  std::size_t selected = 0;
  for (const auto& r : rows)
    if (sel.contains(r.Name)) ++selected;
  std::size_t shown = 0;
  for (const auto& r : visibleRows(rows, showHidden, filter))
    if (sel.contains(r.Name)) ++shown;
  return selected - shown;
}

}  // namespace viewerapp
