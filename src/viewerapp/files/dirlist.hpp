#pragma once
// A folder's entries as the panes hold them. The listing of a big folder is
// large (200,000 entries take tens of megabytes), so it is made once and then
// shared, never copied or changed: the session model holds it, and the
// views' caches and each frame's copy of the session take it as a pointer.
// The last holder frees it, and a big list hands its memory back to the
// system as it goes, so a pane that moves on from a big folder does not keep
// the process at its size.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// The natural order of two names, -1, 0 or +1. Digit runs ("0"-"9", and the
// decimal digits of other scripts above U+00FF) compare as numbers: the
// shorter run without its leading zeros is smaller, then digit by digit,
// then fewer leading zeros first (and that decides at once). Everything
// else compares by simple lower case, code point by code point, so digits
// sort before letters and "File2" equals "file2". Broken UTF-8 reads as
// U+FFFD.
int naturalFoldCompare(std::string_view a, std::string_view b);

// The most entries one listing from the host keeps: a folder of more shows
// its first this many (as the host listed them) and says how many more it
// has. It bounds what one listing costs the viewer in memory and time,
// whatever the host sends.
inline constexpr std::size_t kMaxListedEntries = 200'000;

// The most entries one answer of a file-system call may hold (a folder
// read for a transfer, which needs it whole, not its first part): a folder
// of more is refused whole and said, so a folder download never takes part
// of a folder for all of it. Far above what a pane keeps, for folders the
// pane only shows in part still come down whole; it bounds what a host
// can make the viewer hold with one answer.
inline constexpr std::size_t kMaxFolderEntries = 500'000;

// Hands the memory the allocator keeps from what was freed back to the
// system (where the allocator allows it), on a task of its own and once
// for many asks close together: the caller never waits for it. A big
// listing's rows, and the state a view keeps per row, are many small
// blocks: freed, they would keep the process at the size the listing gave
// it. A big list is freed on that task too, whoever drops it last.
void handBackFreedMemory();
// A window drew a frame: the hand-back trims once windows rest (drew no
// frame for kHandBackQuiet, and nothing more was handed to it for as
// long), or once it waited its most for a rest (a live picture keeps a
// session's window drawing for as long as the session lasts).
void noteWindowFrame();
inline constexpr std::chrono::milliseconds kHandBackQuiet{300};
// What the hand-back calls in place of the allocator's trim, and after
// each big list it freed (null: the trim alone, nothing after a free), so
// that a test sees on which thread and how often they run; how long a
// trim waits at most for the windows to rest (zero: the program's own);
// and the clock its waits and the frames' times are taken from (null: the
// machine's).
struct handBackHooks {
  void (*trim)() = nullptr;
  void (*freed)() = nullptr;
  std::chrono::milliseconds mostWait{0};
  base::Clock* clock = nullptr;
};
void setHandBackHooks(handBackHooks h);

class dirList {
 public:
  using value_type = wire::DirEntry;
  using const_iterator = std::vector<wire::DirEntry>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  dirList() = default;
  // The entries in the order given, and how many entries of the folder the
  // listing leaves out.
  dirList(std::vector<wire::DirEntry> entries,  // NOLINT(google-explicit-constructor): a listing is its entries
          std::size_t notShown = 0);
  dirList(std::initializer_list<wire::DirEntry> entries);
  // The entries in the panes' name order (folders first, then by
  // naturalFoldCompare; entries that compare equal keep their order), the
  // empty name once (a folder before a file, else the first listed), and
  // how many entries of the folder the listing leaves out.
  static dirList inNameOrder(std::vector<wire::DirEntry> entries, std::size_t notShown = 0);
  // The same, asking `stop` every few thousand entries put in order, so
  // that a big list made useless meanwhile (a Disconnect) is given up at
  // once: nullopt then.
  static std::optional<dirList> inNameOrder(std::vector<wire::DirEntry> entries, std::size_t notShown,
                                            const std::function<bool()>& stop);

  std::size_t size() const { return v().size(); }
  bool empty() const { return v().empty(); }
  const_iterator begin() const { return v().begin(); }
  const_iterator end() const { return v().end(); }
  const wire::DirEntry* data() const { return v().data(); }
  const wire::DirEntry& operator[](std::size_t i) const { return v()[i]; }
  const wire::DirEntry& front() const { return v().front(); }
  const wire::DirEntry& back() const { return v().back(); }
  const std::vector<wire::DirEntry>& entries() const { return v(); }
  operator const std::vector<wire::DirEntry>&() const { return v(); }  // NOLINT(google-explicit-constructor)
  void clear() { p_.reset(); }

  // Made by inNameOrder.
  bool nameOrdered() const { return p_ && p_->nameOrdered; }
  // The first entry of that exact name, or null: a binary search in a list
  // in name order, a walk through any other.
  const wire::DirEntry* find(std::string_view name) const;
  // The sizes of its files summed (folders count none; a sum too big for
  // the count stops at the largest), worked out once when it was made.
  std::int64_t fileBytes() const { return p_ ? p_->fileBytes : 0; }
  // Entries of the folder that the listing leaves out (over the cap).
  std::size_t notShown() const { return p_ ? p_->notShown : 0; }
  // Entries of the empty name that inNameOrder left out after the first.
  std::size_t repeated() const { return p_ ? p_->repeated : 0; }
  // The same list, not only the same entries.
  bool sameAs(const dirList& o) const { return p_ == o.p_; }

  bool operator==(const dirList& o) const { return p_ == o.p_ || (v() == o.v() && notShown() == o.notShown()); }
  bool operator==(const std::vector<wire::DirEntry>& o) const { return v() == o; }

 private:
  struct body {
    std::vector<wire::DirEntry> entries;
    bool nameOrdered = false;
    std::size_t notShown = 0;
    std::int64_t fileBytes = 0;
    std::size_t repeated = 0;
  };
  static std::shared_ptr<const body> make(body b);
  const std::vector<wire::DirEntry>& v() const;

  std::shared_ptr<const body> p_;
};

}  // namespace viewerapp
