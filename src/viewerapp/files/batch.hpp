#pragma once
// What the user picked for a transfer, turned into rows of the queue: the
// batch a set of rows belongs to, the names that already exist at the
// destination (conflicts) with the prompt that waits for the user's answer,
// the free "name (n)" names that "keep both" gives, and the names of one
// remote folder held while a batch is queued into it. The operations that
// read the disk or ask the host are methods of the session model (batch.cpp,
// tree.cpp, batch_opencopy.cpp).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

// The two folders of the files a batch queues from one folder: where they
// come from and where they go, shared by all of them.
struct xferFolders {
  std::string remoteDir;  // in the host's form
  std::string localDir;
};

// A file of a batch that is not a row of the queue yet: what its row will
// be made of. A batch of 200,000 files keeps most of them as these, a name
// and a size each, and makes rows of them as the queue runs.
struct waitingFile {
  std::shared_ptr<const xferFolders> at;
  std::string name;  // the file's name on the remote machine
  // Its name in at->localDir (its whole path when that is empty), kept
  // only when it is not name itself.
  std::unique_ptr<const std::string> local;
  std::int64_t size = 0;  // 0 = not known
  int moveItem = 0;       // the item of a move it copies (counted by the move already); 0 = none
  bool clash = false;     // a download saved under a free name: another item took the one it comes out as
  // Uploads: what the destination held under its name when the batch
  // looked: 1 an item it replaces, 0 nothing, -1 not known.
  std::int8_t destHeld = -1;

  std::string localPath() const;
};

// The part of a batch that is not in the queue's list of rows: the files
// still waiting to be made rows, the finished rows the list dropped from
// its front, and whether the batch is still being queued or was stopped.
// The shelf counts a batch by its rows and this, so its counts stay those
// of the whole batch.
struct batchBook {
  int dir = 0;       // xferUp or xferDown
  std::string name;  // the batch's name, as its rows carry it
  std::deque<waitingFile> waiting;
  std::int64_t waitingBytes = 0;
  // Finished rows dropped from the list, by their end, and their bytes
  // (those done, of the sizes known).
  std::int64_t goneDone = 0, goneFailed = 0, goneCanceled = 0;
  std::int64_t goneUnverified = 0;  // of those done, the ones no check confirmed
  std::int64_t goneBytesDone = 0, goneBytesTotal = 0;
  // Items of the batch the user chose to skip in the overwrite prompt.
  std::int64_t skipped = 0;
  std::int64_t added = 0;  // files queued so far
  int prio = 0;            // the priority its rows are made with
  int queuing = 0;       // tasks still adding files to it
  bool stopped = false;  // cancelled as a whole: nothing more is queued or made
  // Opened by the click that asked for it, before its destination was
  // checked: until its first file is queued the shelf shows it as being
  // checked, with the number of items picked.
  bool preparing = false;
  std::int64_t items = 0;
  // Entries of the folder its items were picked from that the folder's
  // listing left out (over the listing's cap), when every listed row was
  // picked: they are not in the batch, and the shelf says so.
  std::int64_t notListed = 0;
  // An upload's waiting files by the remote folder they go to (as their
  // folder is written) and name, so that a new upload into a folder looks
  // up its own names rather than walk the batch. The names are views of
  // the waiting files' own (a deque's elements stay where they are).
  std::unordered_map<std::string, std::unordered_multiset<std::string_view>> upNames;
};

class App;

// A batch's book held open while its files are being queued: a task that
// queues files into a batch holds one, and the book closes when the hold
// goes, however the task ends (an exception, a task that never ran). A
// hold of a session model that went closes nothing.
class bookHold {
 public:
  bookHold() = default;
  bookHold(std::weak_ptr<App> app, std::int64_t batch) : app_(std::move(app)), batch_(batch) {}
  bookHold(bookHold&& o) noexcept : app_(std::move(o.app_)), batch_(std::exchange(o.batch_, 0)) {}
  bookHold& operator=(bookHold&& o) noexcept;
  bookHold(const bookHold&) = delete;
  bookHold& operator=(const bookHold&) = delete;
  ~bookHold() { close(); }
  // Closes the book now (a batch that waits for the user's answer to its
  // conflicts); a second close does nothing.
  void close();
  std::int64_t batch() const { return batch_; }
  explicit operator bool() const { return batch_ != 0; }

 private:
  std::weak_ptr<App> app_;
  std::int64_t batch_ = 0;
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
  // The least n that "name (n)" free names of name may still find free:
  // every n below it was found taken (reserved names stay reserved).
  int& nextFree(std::string_view name) { return nextFree_[key(name)]; }

 private:
  std::string key(std::string_view name) const;
  bool fold_ = false;
  std::map<std::string, wire::DirEntry> table_;
  std::map<std::string, int> nextFree_;
};

remoteNames newRemoteNames(std::string_view sep, const std::vector<wire::DirEntry>& entries);

// A name as a host that ignores letter case compares it: every letter, of
// any script, simply case-folded ("ÉTÉ.txt" and "été.txt" alike). Bytes
// that are not UTF-8 stay as they are.
std::string foldedName(std::string_view name);

// The names in a local folder, in byte order; the error says in the
// system's words why it cannot be read.
base::Result<std::vector<std::string>> readLocalFolder(const std::string& dir);

// Files queued and items left out by the upload of one tree.
struct treeCount {
  int files = 0;
  int skipped = 0;
};

// The lines of the prompt: the first six conflicts and, when there are
// more, "… (+n more)".
std::vector<std::string> conflictLines(const std::vector<xferConflict>& conflicts);
std::string conflictLine(const xferConflict& c);
// The conflicting names, folded (foldedName) when fold.
std::set<std::string> conflictSkipSet(const std::vector<xferConflict>& conflicts, bool fold);

// The stem and extension of a name: the extension runs from the last "."
// to the end, unless a separator follows that dot.
std::pair<std::string, std::string> splitExt(std::string_view name);

// A free name in the remote folder: the name itself, else "stem (n).ext"
// for the first free n of 1..999 (the name itself when all are held); the
// result is reserved. Without a table, the name itself.
std::string uniqueRemoteName(remoteNames* names, std::string_view name);
// Whether a local name may be given (beside being free on the disk).
using localNameOK = std::function<bool(const std::string&)>;
// A free local path in dir: dir/name, else "dir/name (n)" (n up to 999),
// else dir/name. Folders keep their dots: "photos.2020 (1)". A name is
// free when nothing exists there and usable (when given) takes it. With
// from, the search for n starts there and from is left past the n given
// (or past the last tried): names that clash many times each look at a few
// names, not at every one given before.
std::string uniqueLocalDir(std::string_view dir, std::string_view name, const localNameOK& usable = {},
                           std::int64_t* from = nullptr);
// A free local path for a file: dir/name, else "dir/stem (n).ext" for the
// first free n (from n = *from when given, as above).
std::string uniqueLocalPath(std::string_view dir, std::string_view name, const localNameOK& usable = {},
                            std::int64_t* from = nullptr);

// The name a download saves a host's item under: one harmless element,
// "download.bin" when the host's name gives nothing usable.
std::string localNameOf(std::string_view hostName);

// The local names the items of one folder of a download take. A host's
// name is made safe for this disk, so different names on the host can
// come out as one here ("a.txt " and "a.txt", "x\a.txt" and "a.txt", two
// blank names); each item still gets a file of its own. An item whose
// host name already is its local name keeps it; another item that comes
// out as a name held or given in the same folder takes a free
// "name (n)", as keep both does. The names are kept as views of the
// entries (a folder of 200,000 items holds no second copy of them), which
// must outlive the table.
class localNames {
 public:
  localNames() = default;
  // The items of the folder, as the host listed them.
  explicit localNames(const std::vector<wire::DirEntry>& entries);
  // Whether name may go to the item the host lists as hostName: no other
  // item of the folder holds it, and it was not given yet.
  bool freeFor(std::string_view hostName, std::string_view name) const;
  // Gives a name; one that is an item's own name, as the host listed it,
  // is kept as a view of that entry.
  void give(std::string_view name);
  // Where the search for a free "name (n)" of name goes on (see
  // uniqueLocalPath): every n below it is held, given or taken on the disk.
  std::int64_t& nextFree(std::string_view name) { return nextFree_[std::string(name)]; }

 private:
  std::unordered_set<std::string_view> held_;  // the host's names that already are good local names
  std::unordered_set<std::string_view> given_;
  std::deque<std::string> made_;  // the given names that are no entry's own
  std::map<std::string, std::int64_t> nextFree_;
};

// Where a downloaded item goes in dir: dir joined with its local name,
// or (without overwrite) a free name there. With names, a name another
// item of the batch holds or took is never used: the item then takes a
// free name (clash is set) and the name it took is given.
struct localPlace {
  std::string path;
  bool clash = false;
};
localPlace localPlaceFor(std::string_view dir, const wire::DirEntry& e, bool overwrite, localNames* names);

// The paths whose base name, joined onto dest with sep, is not among the
// destinations of live uploads.
std::vector<std::string> dropAlreadyUploading(const std::vector<std::string>& paths, std::string_view dest,
                                              std::string_view sep, const std::set<std::string>& live);
// A remote folder and a name joined with the given separator (remoteJoin,
// but the separator is the caller's).
std::string remoteJoinSep(std::string_view folder, std::string_view name, std::string_view sep);

}  // namespace viewerapp
