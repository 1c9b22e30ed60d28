#pragma once
// A message read as its text goes by (through base::JsonScan), keeping
// only what its kind uses: the members a reader names are kept, every other
// member is passed over without being built, and the one list among the
// kept members has its elements decoded one at a time and kept only up to a
// cap. The work is one pass over the text whatever its shape, the memory is
// what is kept (and the nesting, 64 deep at most), and a look at `stop`
// every few kilobytes of text can end the work at any point.
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "wire/msg.hpp"

namespace wire {

namespace keep_detail {
class nameSet;
}

// A message's text held in the buffer it was read into, so that a big one
// is handed on without being copied: the buffer and where the text lies.
class MsgText {
 public:
  MsgText() = default;
  MsgText(base::Bytes buffer, std::size_t at, std::size_t size);
  explicit MsgText(std::string_view text);  // a copy
  std::string_view view() const {
    return {reinterpret_cast<const char*>(buf_.data()) + at_, size_};
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The buffer back (the text is then empty).
  base::Bytes release() &&;

 private:
  base::Bytes buf_;
  std::size_t at_ = 0, size_ = 0;
};

// Bytes of text read between two looks at a reader's `stop`.
inline constexpr std::size_t kStopEvery = std::size_t(16) << 10;

// What a reader keeps of a message: the members it names (in any letter
// case; "kind" always), the most elements of a list among them, and the
// longest message it reads at all.
struct Keep {
  Keep();  // every member of the record
  explicit Keep(const std::vector<std::string>& members);
  ~Keep();
  Keep(const Keep&);
  Keep& operator=(const Keep&);

  // A longer message is refused unread.
  std::size_t maxBytes = kMaxMsgBytes;
  // Elements kept of a list; past them they are counted, or, with
  // refuseLonger, the list fails the message.
  std::size_t maxItems = std::numeric_limits<std::size_t>::max();
  bool refuseLonger = false;
  // A viewer list: only the first entry marked as the receiving viewer's
  // own keeps the mark (ownEntry), and it is kept past the cap too.
  bool keepOwnViewer = false;

  bool keeps(std::string_view member) const;

 private:
  std::shared_ptr<const keep_detail::nameSet> names_;  // null: every member
};

// What was kept of a message: its members as a record (those not kept as a
// fresh record has them), and how many elements of its list were past the
// cap.
struct Kept {
  Msg msg;
  std::size_t more = 0;
};

// Reads payload keeping what keep says. The checks of decode hold for what
// is kept (a member of the wrong type fails the whole message, and so does
// a list member given twice in two letter cases), the text must be one
// well-formed JSON object, nested at most 64 deep, wherever it is not kept
// too. `stop`, asked every kStopEvery bytes, ends the work with a Canceled
// failure that says stopWhy.
//
// A list longer than its cap under refuseLonger fails the message with
// Code::OverCap, though only once the text is read: the list is passed over
// unbuilt and the other members are still kept. On any failure `partial`
// (when given) receives what was kept: after a list over its cap, every
// other member of the message (its "id" too, wherever it comes); after any
// other failure, what was read before it (possibly nothing).
base::Result<Kept> decodeKept(std::string_view payload, const Keep& keep, const std::function<bool()>& stop = {},
                              std::string_view stopWhy = "called off", Msg* partial = nullptr);

// Whether a read was refused because a list that may not be longer than
// its cap was longer (rather than for another limit: bytes, nesting).
bool listOverCap(const base::Error& e);

// The kind a message names, read without decoding it: the text of the top
// object's first member named "kind" (in any letter case), when that member
// lies within the first `within` bytes of the payload. nullopt when there
// is none there, its value is not a text, or the payload is not an object.
// Costs at most `within` bytes of looking, whatever follows.
std::optional<std::string> leadingKind(std::string_view payload,
                                       std::size_t within = std::numeric_limits<std::size_t>::max());

// A folder listing ("fs-listing") read that way: its entries (the first
// maxEntries, the others counted) and every other member the record reads
// but the other lists it may carry (codecs, caps, peers, viewers), which a
// listing has no use for. `stop` ends the work as for decodeKept, with a
// failure that says a newer listing came.
struct Listing {
  Msg msg;                        // without Entries
  std::vector<DirEntry> entries;  // the first maxEntries, in the message's order
  std::size_t more = 0;           // entries after those
};
base::Result<Listing> decodeListing(std::string_view payload, std::size_t maxEntries,
                                    const std::function<bool()>& stop = {});

// Whether an entry of a viewer list that the host marks, or not, as the
// receiving viewer's own (marked) counts as that: only the first entry so
// marked in the list does (ownSeen carries over one list's entries, in
// order); every later mark is no mark, however many the host sets.
bool ownEntry(bool marked, bool& ownSeen);

// A host's list of its viewers ("viewer-list") read the same way (the other
// lists, entries among them, not read): the first maxViewers are kept and,
// of those after them, only the receiving viewer's own entry (so it still
// knows what the host says of it); the others are counted. Only the own
// entry (ownEntry) keeps its Self mark.
struct ViewerList {
  Msg msg;                      // without Viewers
  std::vector<Viewer> viewers;  // in the message's order
  std::size_t more = 0;         // viewers listed and not kept
};
base::Result<ViewerList> decodeViewerList(std::string_view payload, std::size_t maxViewers,
                                          const std::function<bool()>& stop = {});

}  // namespace wire
