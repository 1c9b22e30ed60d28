/*
 * The file and transfer lists' logic, kept apart from drawing: it turns raw data into the rows to
 * show. Directory entries are sorted through a cache, then reduced to the visible ones by the
 * hidden flag and the name filter, with their order kept. Transfers are copied into views,
 * gathered into groups by batch, and flattened into shelf lines with the last group first.
 */
#include "viewerapp/views/file_seams.hpp"

#include <algorithm>
#include <map>

#include "base/strings.hpp"

namespace viewerapp {

// The stored order is type, date, size. A list of another length is ignored whole, while a single
// width out of range leaves just that column as it was.
void fileColumns::takeStored(const std::vector<int>& stored) {
  if (stored.size() != 3) return;
  int* cols[3] = {&type, &date, &size};
  for (std::size_t i = 0; i < 3; ++i)
    if (stored[i] >= kMinStored && stored[i] <= kMaxStored) *cols[i] = stored[i];
}

namespace {

// "a.TXT" gives "txt" and "a.tar.gz" gives "gz"; a directory, a name without a dot and a name like
// ".profile" give an empty extension, which sorts first when ascending.
std::string extensionOf(const wire::DirEntry& e) {
  if (e.IsDir) return {};
  auto dot = e.Name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return base::toLower(std::string_view(e.Name).substr(dot + 1));
}

}  // namespace

std::vector<wire::DirEntry> sortEntries(std::vector<wire::DirEntry> rows, paneSort s) {
  auto nameLess = [](const wire::DirEntry& a, const wire::DirEntry& b) {
    return base::toLower(a.Name) < base::toLower(b.Name);
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const wire::DirEntry& a, const wire::DirEntry& b) {
    // Decided before the direction is looked at, so directories lead in descending order too.
    if (a.IsDir != b.IsDir) return a.IsDir;
    auto keyed = [&](const wire::DirEntry& x, const wire::DirEntry& y) {
      switch (s.key) {
        case 1: {
          auto ex = extensionOf(x), ey = extensionOf(y);
          if (ex != ey) return ex < ey;
          return nameLess(x, y);
        }
        case 2:
          if (x.Mtime != y.Mtime) return x.Mtime < y.Mtime;
          return nameLess(x, y);
        case 3:
          if (x.Size != y.Size) return x.Size < y.Size;
          return nameLess(x, y);
        default: return nameLess(x, y);
      }
    };
    // Descending swaps the arguments rather than negating the result: equal entries must compare
    // false both ways, or the comparator would break the sort's strict ordering.
    return s.asc ? keyed(a, b) : keyed(b, a);
  });
  return rows;
}

const std::vector<wire::DirEntry>& sortedCache::sorted(const std::vector<wire::DirEntry>& rows,
                                                       std::int64_t listVer, paneSort s) {
  // The rows themselves are not compared, so listVer must change whenever they do. The returned
  // reference shows new contents after the next re-sort.
  if (!valid || ver != listVer || sort != s) {
    entries = sortEntries(rows, s);
    ver = listVer;
    sort = s;
    valid = true;
  }
  return entries;
}

bool hiddenEntry(const wire::DirEntry& e) { return e.Hidden || (!e.Name.empty() && e.Name.front() == '.'); }

// The filter is trimmed and matched anywhere in the name, ignoring case; a blank one keeps every
// row.
std::vector<wire::DirEntry> filterEntries(const std::vector<wire::DirEntry>& rows, std::string_view filter) {
  const std::string want = base::toLower(base::trimSpace(filter));
  if (want.empty()) return rows;
  std::vector<wire::DirEntry> out;
  for (const auto& r : rows)
    if (base::toLower(r.Name).find(want) != std::string::npos) out.push_back(r);
  return out;
}

std::vector<wire::DirEntry> visibleRows(const std::vector<wire::DirEntry>& sorted, bool showHidden,
                                        std::string_view filter) {
  std::vector<wire::DirEntry> shown;
  for (const auto& r : sorted)
    if (showHidden || !hiddenEntry(r)) shown.push_back(r);
  return filterEntries(shown, filter);
}

xferView viewOf(const xferPtr& row) {
  xferView v;
  v.name = row->name;
  v.errMsg = row->err;
  v.state = row->state;
  v.dir = row->dir;
  v.batch = row->batch;
  v.batchName = row->batchName;
  v.done = row->done;
  v.size = row->size;
  v.rate = row->rate;
  v.rateSmooth = row->rateSmooth;
  v.startAt = row->startAt;
  v.dur = row->dur;
  v.verified = row->verified;
  v.prio = row->prio;
  v.resumable = row->resumable;
  v.resumedFrom = row->resumedFrom;
  v.resumeNote = row->resumeNote;
  v.overwrite = row->overwrite;
  v.ptr = row;
  return v;
}

// Batch 0 means no batch, so each such transfer gets its own group. Batches 0, 7, 0, 7 give three
// groups, the second with two rows, in order of first appearance.
std::vector<xferGroup> groupXfers(const std::vector<xferView>& views) {
  std::vector<xferGroup> groups;
  std::map<std::int64_t, std::size_t> at;
  for (const auto& v : views) {
    std::size_t i;
    if (v.batch == 0 || !at.contains(v.batch)) {
      i = groups.size();
      groups.push_back({v.batch, v.batchName, {}, 0});
      if (v.batch != 0) at[v.batch] = i;
    } else {
      i = at[v.batch];
      // The first member with a batch name supplies it if earlier ones had none.
      if (groups[i].name.empty()) groups[i].name = v.batchName;
    }
    groups[i].rows.push_back(v);
    if (!v.finished()) ++groups[i].remaining;
  }
  return groups;
}

// A group of one is a plain line, open or not. Groups A (one row) and B (b1, b2, open) give B's
// header, b2, b1, then A; with B closed, just the header and A.
std::vector<shelfLine> flattenShelf(const std::vector<xferGroup>& groups, const std::set<std::int64_t>& openBatches) {
  std::vector<shelfLine> out;
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    if (g->rows.size() == 1) {
      out.push_back({std::nullopt, g->rows.front(), false});
      continue;
    }
    out.push_back({*g, {}, false});
    if (openBatches.contains(g->batch))
      for (auto r = g->rows.rbegin(); r != g->rows.rend(); ++r) out.push_back({std::nullopt, *r, true});
  }
  return out;
}

}  // namespace viewerapp
