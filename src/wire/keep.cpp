#include "wire/keep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "base/json.hpp"
#include "base/json_scan.hpp"
#include "base/strings.hpp"

namespace wire {

namespace keep_detail {

using Json = base::Json;
using Scan = base::JsonScan;
using Tok = Scan::Tok;

// Nesting beyond this fails the message (arrays and objects, the top object
// counted), as a parsed document's does.
constexpr int kMaxDepth = base::kMaxJsonDepth;

bool opens(Tok t) { return t == Tok::ObjectBegin || t == Tok::ArrayBegin; }

// A single value as the record's reader takes it.
Json valueOf(Scan& s, Tok t) {
  switch (t) {
    case Tok::Text:
      return Json(s.takeText());
    case Tok::Int:
      return Json(s.int64());
    case Tok::Uint:
      return Json(s.uint64());
    case Tok::Float:
      return Json(s.real());
    case Tok::True:
      return Json(true);
    case Tok::False:
      return Json(false);
    default:
      return Json(nullptr);
  }
}

// A single value that is not kept, as far as its type is checked: a text is
// empty (it was not decoded), a number keeps its value (its range is
// checked too).
Json typedOnly(Scan& s, Tok t) { return t == Tok::Text ? Json(Json::string_t()) : valueOf(s, t); }

// The elements of the array whose '[' the scan has just read, counted up to
// `most + 1` and no further, by a scan ahead: a list that may not be longer
// than `most` is then refused before any of it is built. nullopt where the
// text fails first; `why` says how (a stop among others).
std::optional<std::size_t> elementsAhead(const Scan& s, std::size_t most, base::Error& why) {
  Scan ahead = s.lookAhead();
  std::size_t n = 0;
  for (;;) {
    const Tok t = ahead.skipValue();
    if (t == Tok::Fail) {
      why = ahead.error();
      return std::nullopt;
    }
    if (t == Tok::ArrayEnd) return n;
    if (++n > most) return n;
  }
}

// Lower-case names, looked up without building a string per lookup.
class nameSet {
 public:
  explicit nameSet(std::vector<std::string> names) : names_(std::move(names)) {
    for (auto& n : names_) n = base::toLower(n);
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    for (const auto& n : names_) longest_ = std::max(longest_, n.size());
  }
  bool has(std::string_view key) const {
    std::array<char, 64> low{};
    if (key.size() > longest_ || key.size() > low.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
      const char c = key[i];
      low[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return std::binary_search(names_.begin(), names_.end(), std::string_view(low.data(), key.size()),
                              [](std::string_view a, std::string_view b) { return a < b; });
  }

 private:
  std::vector<std::string> names_;
  std::size_t longest_ = 0;
};

template <class T>
const nameSet& namesOf() {
  static const nameSet names(base::JsonReader::template memberNames<T>());
  return names;
}

// An empty array or object standing in for one passed over: a record's
// reader refuses it as the wrong type just as it would the full one.
Json standIn(bool object) { return object ? Json::object() : Json::array(); }

// The lists of the message record, by the name of their member.
enum class list { none, codecs, caps, entries, peers, viewers };
constexpr std::array<std::pair<std::string_view, list>, 5> kLists{{
    {"codecs", list::codecs},
    {"caps", list::caps},
    {"entries", list::entries},
    {"peers", list::peers},
    {"viewers", list::viewers},
}};

list listNamed(std::string_view k) {
  for (const auto& [name, l] : kLists)
    if (base::equalFold(k, name)) return l;
  return list::none;
}

std::string_view nameOf(list l) {
  for (const auto& [name, which] : kLists)
    if (which == l) return name;
  return {};
}

// One message read off its scan. Kept: the top object's members the Keep
// names, as their values when those are single values and as empty
// stand-ins of their kind when they are arrays or objects; a list's
// elements one at a time, decoded into their record (or text) and then
// dropped from memory unless kept. Records in a list have single-valued
// members only. The record's other members leave only what their type can
// be checked by: an empty text, an empty stand-in, a number; the elements
// of a list not kept are not read. Everything else is passed over.
//
// Failures come in the order decode meets them: the text's own (its
// grammar, nesting, a stop) before a fault of what is kept (a kept list
// named twice first), which comes before what the record's reader says of
// the kept members at the end.
// After a fault nothing more is kept, though the text is still read to its
// end; a list refused for being longer than its cap is passed over and the
// message's other members are still kept, for the caller to learn what the
// refused message was (its id).
class reader {
 public:
  reader(const Keep& keep, Kept& out, Scan& scan) : keep_(keep), out_(out), s_(scan) {}

  base::Status read() {
    Tok t = s_.next();
    if (t == Tok::Fail) return scanFault();
    if (t != Tok::ObjectBegin) {
      const Json top = opens(t) ? standIn(t == Tok::ObjectBegin) : typedOnly(s_, t);
      if (opens(t) && s_.skipRest() == Tok::Fail) return scanFault();
      if (s_.next() != Tok::End) return scanFault();
      return std::unexpected(base::json_detail::typeError("", "an object", top));
    }
    for (;;) {
      t = s_.next();
      if (t == Tok::Fail) return scanFault();
      if (t == Tok::ObjectEnd) break;
      if (!member()) return scanFault();
    }
    if (s_.next() != Tok::End) return scanFault();
    if (twice_) return std::unexpected(*twice_);
    if (bad_) return std::unexpected(*bad_);
    return record(out_.msg);
  }

  // What was kept until the reading ended, as a record: the members the
  // record's reader takes before the first it refuses, and the lists kept
  // (a refused one empty).
  void partial(Msg& m) {
    m = Msg{};
    (void)base::JsonReader::decodeValue(std::string(), doc_, m);
    moveLists(m);
  }

 private:
  base::Status scanFault() const { return std::unexpected(aheadFault_ ? *aheadFault_ : s_.error()); }

  // The kept members as the record, once the text has been read whole.
  base::Status record(Msg& m) {
    if (auto st = base::JsonReader::decodeValue(std::string(), doc_, m); !st) return st;
    if (!checked_.empty()) {
      Msg scratch;
      if (auto st = base::JsonReader::decodeValue(std::string(), checked_, scratch); !st) return st;
    }
    moveLists(m);
    return {};
  }

  void moveLists(Msg& m) {
    if (seen(list::codecs)) m.Codecs = std::move(codecs_);
    if (seen(list::caps)) m.Caps = std::move(caps_);
    if (seen(list::entries)) m.Entries = std::move(entries_);
    if (seen(list::peers)) m.Peers = std::move(peers_);
    if (seen(list::viewers)) m.Viewers = std::move(viewers_);
  }

  bool seen(list l) const { return listMembers_[std::size_t(l)] > 0; }

  // A fault of what is kept: nothing more is.
  void fail(base::Error e) {
    if (!bad_) bad_ = std::move(e);
    dead_ = true;
  }
  // The list being read is longer than it may be: it is passed over and
  // left empty; the message is refused, for what it is, once read.
  void refuse() {
    if (!bad_)
      bad_ = base::Error(base::Code::OverCap,
                         fmt::format("json: {}: more than {} elements", nameOf(inList_), keep_.maxItems));
    refused_ = true;
    switch (inList_) {
      case list::codecs:
        return codecs_.clear();
      case list::caps:
        return caps_.clear();
      case list::entries:
        return entries_.clear();
      case list::peers:
        return peers_.clear();
      case list::viewers:
        return viewers_.clear();
      case list::none:
        return;
    }
  }

  // One member of the top object, its name just read; false when the text
  // fails.
  bool member() {
    key_.assign(s_.text());
    if (!namesOf<Msg>().has(key_)) return s_.skipValue() != Tok::Fail;
    const bool kept = keep_.keeps(key_);
    const list l = kept ? listNamed(key_) : list::none;
    // A kept list named twice: which one the host meant is not known, so
    // that is the fault, whatever else is wrong in either.
    if (l != list::none && ++listMembers_[std::size_t(l)] > 1) {
      if (!twice_) twice_ = base::Error(base::Code::Invalid, fmt::format("json: {}: given twice", nameOf(l)));
      dead_ = true;
    }
    if (dead_) return s_.skipValue() != Tok::Fail;
    if (l != list::none) return readList(l);
    const Tok t = s_.next(kept);
    if (t == Tok::Fail) return false;
    Json& into = kept ? doc_ : checked_;
    if (opens(t)) {
      into[key_] = standIn(t == Tok::ObjectBegin);
      return s_.skipRest() != Tok::Fail;
    }
    into[key_] = kept ? valueOf(s_, t) : typedOnly(s_, t);
    return true;
  }

  // A kept list's value. One that is no array fails as its stand-in, its
  // contents not read.
  bool readList(list l) {
    const Tok t = s_.next();
    if (t == Tok::Fail) return false;
    if (t != Tok::ArrayBegin) {
      doc_[key_] = opens(t) ? standIn(true) : valueOf(s_, t);
      return !opens(t) || s_.skipRest() != Tok::Fail;
    }
    doc_[key_] = standIn(false);
    inList_ = l;
    index_ = 0;
    refused_ = false;
    const bool ok = elements();
    inList_ = list::none;
    return ok;
  }

  bool elements() {
    if (keep_.refuseLonger) {
      base::Error why;
      const auto n = elementsAhead(s_, keep_.maxItems, why);
      if (!n && why.is(base::Code::Canceled)) {
        aheadFault_ = why;
        return false;
      }
      if (n && *n > keep_.maxItems) refuse();
      // Where the text fails ahead, the scan finds it as it gets there.
    }
    for (;;) {
      const Tok t = s_.next();
      if (t == Tok::Fail) return false;
      if (t == Tok::ArrayEnd) return true;
      if (dead_ || refused_) {
        if (opens(t) && s_.skipRest() == Tok::Fail) return false;
        continue;
      }
      if (!element(t)) return false;
    }
  }

  // One element of the list, its first token just read.
  bool element(Tok t) {
    const bool object = t == Tok::ObjectBegin;
    if (opens(t) && (!object || textElements())) {
      // An element that is a list is no record, past the cap too; nor is a
      // list or a record a text.
      fail(base::json_detail::typeError(elementPath(index_++), textElements() ? "a string" : "an object",
                                        standIn(object)));
      return s_.skipRest() != Tok::Fail;
    }
    if (!takeNext()) return !opens(t) || s_.skipRest() != Tok::Fail;
    if (!object) {
      addElement(valueOf(s_, t));
      return true;
    }
    Json elem = Json::object();
    for (;;) {
      const Tok k = s_.next();
      if (k == Tok::Fail) return false;
      if (k == Tok::ObjectEnd) break;
      if (!elementNames().has(s_.text())) {
        if (s_.skipValue() == Tok::Fail) return false;
        continue;
      }
      elemKey_.assign(s_.text());
      const Tok v = s_.next();
      if (v == Tok::Fail) return false;
      if (opens(v)) {
        elem[elemKey_] = standIn(v == Tok::ObjectBegin);
        if (s_.skipRest() == Tok::Fail) return false;
      } else {
        elem[elemKey_] = valueOf(s_, v);
      }
    }
    addElement(std::move(elem));
    return true;
  }

  bool textElements() const { return inList_ == list::codecs || inList_ == list::caps; }
  const nameSet& elementNames() const {
    switch (inList_) {
      case list::entries:
        return namesOf<DirEntry>();
      case list::peers:
        return namesOf<LANPeer>();
      default:
        return namesOf<Viewer>();
    }
  }
  std::size_t keptCount() const {
    switch (inList_) {
      case list::codecs:
        return codecs_.size();
      case list::caps:
        return caps_.size();
      case list::entries:
        return entries_.size();
      case list::peers:
        return peers_.size();
      default:
        return viewers_.size();
    }
  }

  // Numbers the element that begins, and says whether it is to be read:
  // one past the cap that nothing else may keep is only counted, or
  // refuses the message.
  bool takeNext() {
    ++index_;
    if (keptCount() < keep_.maxItems) return true;
    if (keep_.refuseLonger) {
      refuse();
      return false;
    }
    if (inList_ == list::viewers && keep_.keepOwnViewer) return true;
    ++out_.more;
    return false;
  }

  std::string elementPath(std::size_t i) const { return fmt::format("{}[{}]", nameOf(inList_), i); }

  // The element decoded and kept, or counted past the cap.
  template <class T>
  void add(const Json& e, std::vector<T>& into) {
    T rec{};
    // An element without a member the record reads is a fresh record.
    if (!(e.is_object() && e.empty())) {
      if (auto st = base::JsonReader::decodeValue(elementPath(index_ - 1), e, rec); !st) {
        fail(st.error());
        return;
      }
    }
    bool keep = into.size() < keep_.maxItems;
    if constexpr (std::is_same_v<T, Viewer>) {
      if (keep_.keepOwnViewer) {
        rec.Self = ownEntry(rec.Self, ownSeen_);
        keep = keep || rec.Self;
      }
    }
    if (keep)
      into.push_back(std::move(rec));
    else
      ++out_.more;
  }

  void addElement(const Json& e) {
    switch (inList_) {
      case list::codecs:
        return add(e, codecs_);
      case list::caps:
        return add(e, caps_);
      case list::entries:
        return add(e, entries_);
      case list::peers:
        return add(e, peers_);
      case list::viewers:
        return add(e, viewers_);
      case list::none:
        return;
    }
  }

  const Keep& keep_;
  Kept& out_;
  Scan& s_;

  std::optional<base::Error> bad_;         // the first fault of what is kept
  std::optional<base::Error> twice_;       // a kept list named twice
  std::optional<base::Error> aheadFault_;  // a stop met while a list was counted
  bool dead_ = false;

  Json doc_ = Json::object();      // the members kept
  Json checked_ = Json::object();  // the others of the record: only their types
  std::string key_;
  std::array<int, kLists.size() + 1> listMembers_{};

  list inList_ = list::none;  // the list whose elements are being read
  std::size_t index_ = 0;     // its elements begun
  bool refused_ = false;      // it is longer than it may be
  std::string elemKey_;
  bool ownSeen_ = false;

  std::vector<std::string> codecs_, caps_;
  std::vector<DirEntry> entries_;
  std::vector<LANPeer> peers_;
  std::vector<Viewer> viewers_;
};

// Reads payload as the Keep says; what names the message in the errors.
base::Result<Kept> read(std::string_view payload, const Keep& keep, const std::function<bool()>& stop,
                        std::string_view what, std::string_view stopWhy, Msg* partial = nullptr) {
  if (partial) *partial = Msg{};
  if (payload.size() > keep.maxBytes)
    return base::fail(base::Code::TooLarge, fmt::format("wire: decode: {} of {} bytes exceeds the {}-byte limit", what,
                                                        payload.size(), keep.maxBytes));
  Kept out;
  try {
    Scan scan(payload, {.maxDepth = kMaxDepth, .stop = &stop, .stopEvery = kStopEvery});
    reader r(keep, out, scan);
    auto st = r.read();
    if (st) return out;
    if (partial) r.partial(*partial);
    if (st.error().is(base::Code::Canceled))
      return base::fail(base::Code::Canceled, fmt::format("wire: decode: {}", stopWhy));
    return std::unexpected(st.error().wrap("wire: decode"));
  } catch (const std::bad_alloc&) {
    return base::fail(base::Code::TooLarge, fmt::format("wire: decode: out of memory while reading {}", what));
  }
}

// Every member of the record but its lists other than `list`.
std::vector<std::string> membersWithOnly(std::string_view list) {
  std::vector<std::string> names;
  for (auto& n : base::JsonReader::memberNames<Msg>()) {
    const auto l = listNamed(n);
    if (l == keep_detail::list::none || nameOf(l) == list) names.push_back(std::move(n));
  }
  return names;
}

}  // namespace keep_detail

MsgText::MsgText(base::Bytes buffer, std::size_t at, std::size_t size)
    : buf_(std::move(buffer)), at_(std::min(at, buf_.size())), size_(std::min(size, buf_.size() - at_)) {}

MsgText::MsgText(std::string_view text) : buf_(text.begin(), text.end()), size_(text.size()) {}

base::Bytes MsgText::release() && {
  at_ = size_ = 0;
  return std::move(buf_);
}

bool listOverCap(const base::Error& e) { return e.is(base::Code::OverCap); }

Keep::Keep() = default;

Keep::Keep(const std::vector<std::string>& members) {
  std::vector<std::string> names = members;
  names.emplace_back("kind");
  names_ = std::make_shared<const keep_detail::nameSet>(std::move(names));
}

Keep::~Keep() = default;
Keep::Keep(const Keep&) = default;
Keep& Keep::operator=(const Keep&) = default;

bool Keep::keeps(std::string_view member) const {
  return names_ ? names_->has(member) : keep_detail::namesOf<Msg>().has(member);
}

base::Result<Kept> decodeKept(std::string_view payload, const Keep& keep, const std::function<bool()>& stop,
                              std::string_view stopWhy, Msg* partial) {
  return keep_detail::read(payload, keep, stop, "a message", stopWhy, partial);
}

std::optional<std::string> leadingKind(std::string_view payload, std::size_t within) {
  using Tok = base::JsonScan::Tok;
  base::JsonScan s(payload.substr(0, std::min(payload.size(), within)));
  if (s.next() != Tok::ObjectBegin) return std::nullopt;
  // The first member so named; a value that is not a text ends the look.
  while (s.next() == Tok::Key) {
    if (base::equalFold(s.text(), "kind")) {
      if (s.next() != Tok::Text) return std::nullopt;
      return std::string(s.text());
    }
    if (s.skipValue() == Tok::Fail) return std::nullopt;
  }
  return std::nullopt;
}

base::Result<Listing> decodeListing(std::string_view payload, std::size_t maxEntries,
                                    const std::function<bool()>& stop) {
  static const Keep listing(keep_detail::membersWithOnly("entries"));
  Keep keep = listing;
  keep.maxItems = maxEntries;
  auto c = keep_detail::read(payload, keep, stop, "a listing", "a newer listing came");
  if (!c) return std::unexpected(c.error());
  Listing out{std::move(c->msg), {}, c->more};
  out.entries = std::move(out.msg.Entries);
  out.msg.Entries.clear();
  return out;
}

bool ownEntry(bool marked, bool& ownSeen) {
  if (!marked || ownSeen) return false;
  ownSeen = true;
  return true;
}

base::Result<ViewerList> decodeViewerList(std::string_view payload, std::size_t maxViewers,
                                          const std::function<bool()>& stop) {
  static const Keep viewers(keep_detail::membersWithOnly("viewers"));
  Keep keep = viewers;
  keep.maxItems = maxViewers;
  keep.keepOwnViewer = true;
  auto c = keep_detail::read(payload, keep, stop, "a viewer list", "a newer viewer list came");
  if (!c) return std::unexpected(c.error());
  ViewerList out{std::move(c->msg), {}, c->more};
  out.viewers = std::move(out.msg.Viewers);
  out.msg.Viewers.clear();
  return out;
}

}  // namespace wire
