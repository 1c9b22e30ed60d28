#include "viewerapp/views/files/sort.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/tasks.hpp"
#include "ucd/ucd.hpp"
#include "viewerapp/files/shown_name.hpp"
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

// A trimmed, non-empty filter against a name as a row shows it.
bool filterMatches(const std::string& name, std::string_view f) {
  if (shownAsIs(name)) return containsFold(name, f);
  return containsFold(shownName(name), f);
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

const dirList& sortedCache::sorted(const dirList& listing, std::int64_t listVer, int key, bool asc) {
  const paneSort want{key, asc};
  if (valid && ver == listVer && sort == want) return entries;
  ver = listVer;
  sort = want;
  valid = true;
  // The ranks of a listing that went are of no more use, and would keep it.
  if (!ranked_.sameAs(listing)) {
    ranked_.clear();
    std::vector<std::uint32_t>().swap(ranks_);
  }
  const bool byName = key != sortBySize && key != sortByDate && key != sortByType;
  if (listing.nameOrdered() && byName && asc) {
    entries = listing;
    return entries;
  }
  const std::size_t n = listing.size();
  if (listing.nameOrdered() && ranks_.size() != n) {
    // Equal names (in the same group, folders or files) share a rank, so
    // they tie here as they do by name, and the stable sort keeps them in
    // the listing's order.
    ranks_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const bool same = i > 0 && listing[i].IsDir == listing[i - 1].IsDir &&
                        naturalFoldCompare(listing[i].Name, listing[i - 1].Name) == 0;
      ranks_[i] = same ? ranks_[i - 1] : std::uint32_t(i);
    }
    ranked_ = listing;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::vector<std::string> types;
  if (key == sortByType) {
    types.reserve(n);
    for (const auto& e : listing) types.push_back(fileType(e));
  }
  auto typeOf = [&](std::size_t i) -> std::string_view { return key == sortByType ? types[i] : std::string_view(); };
  const bool ranked = listing.nameOrdered();
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const wire::DirEntry &a = listing[x], &b = listing[y];
    if (a.IsDir != b.IsDir) return a.IsDir;
    int c = keyCompare(a, b, key, typeOf(x), typeOf(y));
    if (c == 0) c = ranked ? cmpInt64(ranks_[x], ranks_[y]) : naturalFoldCompare(a.Name, b.Name);
    return asc ? c < 0 : c > 0;
  });
  std::vector<wire::DirEntry> out;
  out.reserve(n);
  for (const std::size_t i : order) out.push_back(listing[i]);
  entries = dirList(std::move(out), listing.notShown());
  return entries;
}

namespace {

// The rows shown of a sorted listing: hidden entries left out unless
// shown, then the filter (trimmed, not empty). Stops early, with nothing,
// once stop says so.
dirList visibleOf(const dirList& sorted, bool showHidden, std::string_view f, const std::atomic<bool>* stop) {
  std::vector<wire::DirEntry> shown;
  std::size_t n = 0;
  for (const auto& e : sorted) {
    if (stop && (++n & 4095) == 0 && stop->load(std::memory_order_relaxed)) return {};
    if (paneShows(e, showHidden, f)) shown.push_back(e);
  }
  return dirList(std::move(shown));
}

}  // namespace

// One making of a big listing's rows on a task of its own: what it is made
// of, and the rows once made.
struct visCache::job {
  std::int64_t ver = 0;
  paneSort sort;
  bool hidden = false;
  std::string filter;
  dirList src;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::optional<dirList> rows;  // under mu

  bool sameInputs(const dirList& sorted, std::int64_t v, paneSort s, bool h, std::string_view f) const {
    return src.sameAs(sorted) && ver == v && sort == s && hidden == h && filter == f;
  }
};

const dirList& visCache::get(const dirList& sorted, std::int64_t listVer, int key, bool asc, bool showHidden,
                             std::string_view filterText) {
  const paneSort want{key, asc};
  auto keep = [&](dirList rows) {
    out = std::move(rows);
    ver = listVer;
    sort = want;
    hidden = showHidden;
    filter = std::string(filterText);
    srcLen = sorted.size();
    built_ = true;
  };
  if (built_ && ver == listVer && sort == want && hidden == showHidden && filter == filterText &&
      srcLen == sorted.size()) {
    if (job_) job_->stop = true;
    job_.reset();
    return out;
  }
  const std::string_view f = ucd::trimSpace(filterText);
  if (hiddenVer_ != listVer || hiddenLen_ != sorted.size()) {
    anyHidden_ = std::any_of(sorted.begin(), sorted.end(), hiddenEntry);
    hiddenVer_ = listVer;
    hiddenLen_ = sorted.size();
  }
  const bool dropsHidden = !showHidden && anyHidden_;
  // Nothing left out: the sorted list itself, at no cost.
  if (!dropsHidden && f.empty()) {
    if (job_) job_->stop = true;
    job_.reset();
    keep(sorted);
    return out;
  }
  // A small listing, or the first rows a pane shows: made here.
  if (sorted.size() < kVisApart || !built_) {
    if (job_) job_->stop = true;
    job_.reset();
    keep(visibleOf(sorted, showHidden, f, nullptr));
    return out;
  }
  if (job_ && job_->sameInputs(sorted, listVer, want, showHidden, filterText)) {
    std::optional<dirList> ready;
    {
      std::lock_guard lk(job_->mu);
      ready = std::move(job_->rows);
    }
    if (ready) {
      job_.reset();
      keep(std::move(*ready));
    }
    return out;
  }
  if (job_) job_->stop = true;
  auto j = std::make_shared<job>();
  j->ver = listVer;
  j->sort = want;
  j->hidden = showHidden;
  j->filter = std::string(filterText);
  j->src = sorted;
  job_ = j;
  try {
    base::spawn("pane rows", [j] {
      dirList rows = visibleOf(j->src, j->hidden, ucd::trimSpace(j->filter), &j->stop);
      if (j->stop) return;
      std::lock_guard lk(j->mu);
      j->rows = std::move(rows);
    });
  } catch (const std::system_error&) {
    // No task: made here after all.
    job_.reset();
    keep(visibleOf(sorted, showHidden, f, nullptr));
  }
  return out;
}

bool hiddenEntry(const wire::DirEntry& e) { return e.Hidden || e.Name.starts_with('.'); }

bool paneShows(const wire::DirEntry& e, bool showHidden, std::string_view f) {
  return (showHidden || !hiddenEntry(e)) && (f.empty() || filterMatches(e.Name, f));
}

std::vector<wire::DirEntry> filterEntries(std::span<const wire::DirEntry> entries, std::string_view filter) {
  const std::string_view f = ucd::trimSpace(filter);
  if (f.empty()) return {entries.begin(), entries.end()};
  std::vector<wire::DirEntry> out;
  for (const auto& e : entries)
    if (filterMatches(e.Name, f)) out.push_back(e);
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
