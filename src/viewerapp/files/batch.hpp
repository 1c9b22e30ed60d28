#pragma once
// What the user picked for a transfer, turned into rows of the queue: the
// batch a set of rows belongs to, the names that already exist at the
// destination (conflicts) with the prompt that waits for the user's answer,
// the free "name (n)" names that "keep both" gives, and the names of one
// remote folder held while a batch is queued into it. The operations that
// read the disk or ask the host are methods of the session model (batch.cpp,
// tree.cpp, batch_opencopy.cpp).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// A batch: its id (from 1) and the name the shelf shows for it (the single
// item's base name, else empty).
struct batchTag {
  std::int64_t id = 0;
  std::string name;
  bool operator==(const batchTag&) const = default;
};

// One name that exists at the destination. Old is the item already there,
// New the incoming one; times in seconds since 1970-01-01 UTC, 0 = none.
struct xferConflict {
  std::string Name;
  bool IsDir = false;  // the existing or the incoming item is a folder
  std::int64_t OldSize = 0, NewSize = 0;
  std::int64_t OldMtime = 0, NewMtime = 0;
  bool operator==(const xferConflict&) const = default;
};

// A batch that waits for the user's answer to its conflicts.
struct pendOverwrite {
  bool isUpload = false;
  std::vector<std::string> uploads;          // local paths of an upload batch
  std::vector<wire::DirEntry> downloads;     // rows of the remote folder of a download batch
  std::string localDir;                      // the download's destination
  std::string remoteDir;                     // the upload's destination, or the download's source
  std::vector<xferConflict> conflicts;
  batchTag bt;                               // allocated before the prompt
};

// The answers of the overwrite prompt.
enum overwriteAnswer : int { answerOverwrite = 0, answerKeepBoth = 1, answerSkip = 2 };

// The names of one remote folder, for conflict tests and free names. A
// folder whose separator is "\" compares names ignoring case (the host's
// file system does).
class remoteNames {
 public:
  remoteNames() = default;
  remoteNames(bool fold, const std::vector<wire::DirEntry>& entries);
  bool fold() const { return fold_; }
  std::optional<wire::DirEntry> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  // Reserves a name, so later items of the same batch do not pick it.
  void take(std::string_view name);

 private:
  std::string key(std::string_view name) const;
  bool fold_ = false;
  std::map<std::string, wire::DirEntry> table_;
};

remoteNames newRemoteNames(std::string_view sep, const std::vector<wire::DirEntry>& entries);

// Files queued and items left out by the upload of one tree.
struct treeCount {
  int files = 0;
  int skipped = 0;
};

// The lines of the prompt: the first six conflicts and, when there are
// more, "… (+n more)".
std::vector<std::string> conflictLines(const std::vector<xferConflict>& conflicts);
std::string conflictLine(const xferConflict& c);
// The conflicting names, lowered when fold.
std::set<std::string> conflictSkipSet(const std::vector<xferConflict>& conflicts, bool fold);

// The stem and extension of a name: the extension runs from the last "."
// to the end, unless a separator follows that dot.
std::pair<std::string, std::string> splitExt(std::string_view name);

// A free name in the remote folder: the name itself, else "stem (n).ext"
// for the first free n of 1..999 (the name itself when all are held); the
// result is reserved. Without a table, the name itself.
std::string uniqueRemoteName(remoteNames* names, std::string_view name);
// A free local path in dir: dir/name, else "dir/name (n)" (n up to 999),
// else dir/name. Folders keep their dots: "photos.2020 (1)".
std::string uniqueLocalDir(std::string_view dir, std::string_view name);
// A free local path for a file: dir/name, else "dir/stem (n).ext" for the
// first free n.
std::string uniqueLocalPath(std::string_view dir, std::string_view name);

// The paths whose base name, joined onto dest with sep, is not among the
// destinations of live uploads.
std::vector<std::string> dropAlreadyUploading(const std::vector<std::string>& paths, std::string_view dest,
                                              std::string_view sep, const std::set<std::string>& live);
// A remote folder and a name joined with the given separator (remoteJoin,
// but the separator is the caller's).
std::string remoteJoinSep(std::string_view folder, std::string_view name, std::string_view sep);

}  // namespace viewerapp
