#pragma once
// The rows a file pane shows, made from its side's listing in two cached
// steps that live in the tab's view state: the display order (folders
// first, then the pane's sort key, then the natural name order) and, from
// it, the visible rows (hidden entries left out unless shown, then the name
// filter). Also the TYPE and SIZE texts of a row. Only the tab's window
// thread uses these; nothing here blocks or locks.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewerapp/files/dirlist.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// What a pane sorts by. A stored value outside 0-3 orders by name alone.
enum sortKey : int { sortByName = 0, sortBySize = 1, sortByDate = 2, sortByType = 3 };

// One pane's order: key and direction (ascending by default).
struct paneSort {
  int key = sortByName;
  bool asc = true;
  bool operator==(const paneSort&) const = default;
};

// The display order of two entries before the direction is applied: the
// key's comparison, then the natural name order; -1, 0 or +1. Folders
// first is not part of it (it holds in both directions).
int displayCompare(const wire::DirEntry& a, const wire::DirEntry& b, int key);
// Whether a goes before b in a pane sorted by s.
bool displayBefore(const wire::DirEntry& a, const wire::DirEntry& b, paneSort s);

// A pane's listing in display order, sorted again only when the listing
// version or the order changes. The frame takes the listing under the
// session lock and sorts after releasing it; the result is shared with the
// listing when it is already in that order (the name order the session
// model puts listings in), else the cache's own list.
struct sortedCache {
  dirList entries;       // the listing in display order
  std::int64_t ver = 0;  // listing version it was built from
  paneSort sort;
  bool valid = false;

  // A stable sort: entries that compare equal keep the listing's order.
  // Keyed by the version only: a listing changed without a new version is
  // not sorted again.
  const dirList& sorted(const dirList& listing, std::int64_t listVer, int key, bool asc);

 private:
  std::vector<std::size_t> order_;
  std::vector<std::string> types_;
  // For a listing in name order: each entry's place in that order, equal
  // names sharing one, so another order sorts by numbers, not by names.
  std::vector<std::uint32_t> ranks_;
  dirList ranked_;  // the listing ranks_ belong to
};

// The rows a pane shows, rebuilt only when one of its inputs changes; the
// sorted list itself while nothing is left out. The rows of a big listing
// (kVisApart entries and more) are made on a task of their own, so that no
// frame pays for the folder's size: until they are ready, get returns the
// rows made last (pending() says so, and the window is to be drawn again
// soon).
struct visCache {
  std::int64_t ver = 0;
  paneSort sort;
  bool hidden = false;       // the show-hidden setting it was built with
  std::string filter;        // the filter exactly as typed
  std::size_t srcLen = 0;    // number of sorted entries it was built from
  dirList out;

  const dirList& get(const dirList& sorted, std::int64_t listVer, int key, bool asc, bool showHidden,
                     std::string_view filterText);
  bool pending() const { return job_ != nullptr; }
  // Rows were made (out holds the rows of the inputs above).
  bool built() const { return built_; }

  static constexpr std::size_t kVisApart = 10'000;

 private:
  struct job;
  bool built_ = false;
  std::shared_ptr<job> job_;
  // Whether the listing holds hidden entries, looked for once a listing
  // (a scan of every entry is too much for each frame of a big folder).
  std::int64_t hiddenVer_ = -1;
  std::size_t hiddenLen_ = 0;
  bool anyHidden_ = false;
};

// Whether an entry is hidden: its hidden flag, or a name that begins
// with ".".
bool hiddenEntry(const wire::DirEntry& e);
// Whether a pane shows an entry: not hidden unless hidden entries are
// shown, and its name holds the filter (already trimmed; empty keeps all).
bool paneShows(const wire::DirEntry& e, bool showHidden, std::string_view trimmedFilter);

// The entries whose name as the pane shows it (shownName) contains the
// filter, ignoring case, in order: what the user reads on a row is what
// finds it. The filter is trimmed of Unicode white space first; an empty one
// keeps all.
std::vector<wire::DirEntry> filterEntries(std::span<const wire::DirEntry> entries, std::string_view filter);

// The TYPE text: "Folder", the upper-cased extension after the last ".",
// or "File" when there is none (no dot, a dot at the end, or a separator
// after the last dot). The extension is the name's, so a row draws it
// through base::displaySafe like the name itself.
std::string fileType(const wire::DirEntry& e);

// The SIZE text: a file's size (humanSize); a folder's "1 item",
// "%d items", or "—" when the count is not known.
std::string fileItemCount(const wire::DirEntry& e);

}  // namespace viewerapp
