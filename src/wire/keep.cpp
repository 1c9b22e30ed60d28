#include "wire/keep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/json.hpp"
#include "base/strings.hpp"

namespace wire {

namespace keep_detail {

using Json = base::Json;

// What the refusal of a list longer than its cap says, and what tells it
// from the other refusals of a message too large.
constexpr std::string_view kOverCap = "more than";

// Nesting beyond this fails the message (arrays and objects inside the top
// object), as a parsed document's does.
constexpr int kMaxDepth = 64;

// The text as the parser takes it, one character at a time, asking `stop`
// every kStopEvery bytes; once it says yes, the text seems to end there
// (and the parser fails on the cut, which the reader takes for the stop).
class stopGate {
 public:
  stopGate(std::string_view text, const std::function<bool()>& stop) : text_(text), stop_(stop) {}
  bool stopped() const { return stopped_; }
  // The parser's own record of the characters it read (see readTokens);
  // emptied at every look once it holds more than kStopEvery bytes.
  void trim(std::vector<char>* tokens) { tokens_ = tokens; }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    iterator() = default;
    iterator(const char* at, const char* look, stopGate* gate) : at_(at), look_(look), gate_(gate) {}
    const char& operator*() const { return *at_; }
    iterator& operator++() {
      if (++at_ == look_) gate_->look(at_, look_);
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const char* at_ = nullptr;
    const char* look_ = nullptr;  // where stop is next asked
    stopGate* gate_ = nullptr;
  };

  iterator begin() { return iterator(text_.data(), nextLook(text_.data()), this); }
  iterator end() { return iterator(text_.data() + text_.size(), nullptr, this); }

 private:
  const char* nextLook(const char* from) const {
    const char* end = text_.data() + text_.size();
    return std::size_t(end - from) > kStopEvery ? from + kStopEvery : nullptr;
  }
  void look(const char*& at, const char*& next) {
    if (tokens_ && tokens_->size() > kStopEvery) tokens_->clear();
    if (stop_ && stop_()) {
      stopped_ = true;
      at = text_.data() + text_.size();
      next = nullptr;
      return;
    }
    next = nextLook(at);
  }

  std::string_view text_;
  const std::function<bool()>& stop_;
  bool stopped_ = false;
  std::vector<char>* tokens_ = nullptr;
};

// The JSON library's parser keeps, for its error messages, every character
// read since the last text, number or literal began: a run of brackets or
// white space of any length (a list of twenty million empty objects) would
// have it hold a copy of the whole run. It offers no way to bound that, so
// the reader reaches the record itself and empties it as the text goes by
// (an error message then quotes the end of such a run only). The members
// are named through explicit instantiations, where the language does not
// check access; the library's version is pinned below, for a newer one
// to be looked at again.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11,
              "the parser's members named below are those of nlohmann::json 3.11");
using gateAdapter = decltype(nlohmann::detail::input_adapter(std::declval<stopGate::iterator>(),
                                                             std::declval<stopGate::iterator>()));
using gateParser = nlohmann::detail::parser<Json, gateAdapter>;
using gateLexer = nlohmann::detail::lexer<Json, gateAdapter>;

template <class Tag, typename Tag::type M>
struct named {
  friend typename Tag::type memberOf(Tag) { return M; }
};
struct lexerOfParser {
  using type = gateLexer gateParser::*;
  friend type memberOf(lexerOfParser);
};
struct tokensOfLexer {
  using type = std::vector<char> gateLexer::*;
  friend type memberOf(tokensOfLexer);
};
template struct named<lexerOfParser, &gateParser::m_lexer>;
template struct named<tokensOfLexer, &gateLexer::token_string>;

// The record of characters of a parser reading through a gate.
std::vector<char>& readTokens(gateParser& p) { return p.*memberOf(lexerOfParser{}).*memberOf(tokensOfLexer{}); }

// The parser's count of characters it has read: where in the text it is.
std::size_t readSoFar(gateParser& p) { return (p.*memberOf(lexerOfParser{})).get_position().chars_read_total; }

// The elements of the array whose '[' ends just before `from`, counted up
// to `most + 1` and no further: a list that may not be longer than `most`
// is then refused before any of it is built. A plain walk over the text
// (texts, nesting, commas) that builds nothing; nullopt where the text
// ends first or `stop` says so, and the parser then finds what is wrong.
std::optional<std::size_t> elementsAhead(std::string_view text, std::size_t from, std::size_t most,
                                         const std::function<bool()>& stop) {
  std::size_t n = 0;
  int depth = 0;  // nesting inside the array's elements
  bool inElement = false, inText = false, escaped = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (i != from && (i - from) % kStopEvery == 0 && stop && stop()) return std::nullopt;
    const char c = text[i];
    if (inText) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inText = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (depth == 0) {
      if (c == ']') return n;
      if (c == ',') {
        inElement = false;
        continue;
      }
      if (!inElement) {
        inElement = true;
        if (++n > most) return n;
      }
    }
    if (c == '"')
      inText = true;
    else if (c == '[' || c == '{')
      ++depth;
    else if ((c == ']' || c == '}') && depth > 0)
      --depth;
  }
  return std::nullopt;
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

// The parser's events for one message. Depths count the arrays and objects
// open around a value: the top object's members are at 1, a list's
// elements at 2 and their members at 3.
//
// Kept: the top object's members the Keep names, as their values when
// those are single values and as empty stand-ins of their kind when they
// are arrays or objects; a list's elements one at a time, decoded into
// their record (or text) and then dropped from memory unless kept. Records
// in a list have single-valued members only. The record's other members
// leave only what their type can be checked by: an empty text, an empty
// stand-in, a number; the elements of a list not kept are not read.
class reader {
 public:
  reader(const Keep& keep, Kept& out) : keep_(keep), out_(out) {}

  // The text and where the parser is in it, for a list that may not be
  // longer than its cap to be counted before it is read.
  void countAheadIn(std::string_view text, std::function<std::size_t()> at, const std::function<bool()>* stop) {
    text_ = text;
    at_ = std::move(at);
    stop_ = stop;
  }

  const std::optional<base::Error>& fault() const { return bad_; }
  // The single members kept so far, as far as they read as the record's.
  void partialInto(Msg& m) const {
    if (topObject_) (void)base::JsonReader::decodeValue(std::string(), doc_, m);
  }
  const std::optional<std::string>& parseError() const { return parseErr_; }

  // The message's members as a record, once the text has been read whole.
  base::Status finish() {
    if (!topObject_) return std::unexpected(base::json_detail::typeError("", "an object", top_));
    if (auto st = base::JsonReader::decodeValue(std::string(), doc_, out_.msg); !st) return st;
    if (!checked_.empty()) {
      Msg scratch;
      if (auto st = base::JsonReader::decodeValue(std::string(), checked_, scratch); !st) return st;
    }
    Msg& m = out_.msg;
    if (seen(list::codecs)) m.Codecs = std::move(codecs_);
    if (seen(list::caps)) m.Caps = std::move(caps_);
    if (seen(list::entries)) m.Entries = std::move(entries_);
    if (seen(list::peers)) m.Peers = std::move(peers_);
    if (seen(list::viewers)) m.Viewers = std::move(viewers_);
    return {};
  }

  // ---- The parser's events.
  bool null() {
    return scalar([] { return Json(nullptr); });
  }
  bool boolean(bool v) {
    return scalar([v] { return Json(v); });
  }
  bool number_integer(Json::number_integer_t v) {
    return scalar([v] { return Json(v); });
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    return scalar([v] { return Json(v); });
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) {
    return scalar([v] { return Json(v); });
  }
  bool string(Json::string_t& v) {
    return scalar([&v] { return Json(std::move(v)); }, [] { return Json(Json::string_t()); });
  }
  bool binary(Json::binary_t& v) {
    return scalar([&v] { return Json::binary(std::move(v)); }, [] { return Json::binary({}); });
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    if (depth_ > kMaxDepth) tooDeep();
    if (dead_ || skipping()) return !abort_;
    if (depth_ == 1 && topObject_) {
      key_ = k;
      known_ = namesOf<Msg>().has(k);
      kept_ = known_ && keep_.keeps(k);
      member_ = kept_ ? listNamed(k) : list::none;
      if (member_ != list::none && ++listMembers_[std::size_t(member_)] > 1)
        fail(base::Error(base::Code::Invalid, fmt::format("json: {}: given twice", nameOf(member_))));
    } else if (depth_ == 3 && building_) {
      elemKeyKnown_ = elementNames().has(k);
      if (elemKeyKnown_) elemKey_ = k;
    }
    return !abort_;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    parseErr_ = e.what();
    return false;
  }

 private:
  bool seen(list l) const { return listMembers_[std::size_t(l)] > 0; }
  bool skipping() const { return skipFrom_ != 0 && depth_ >= skipFrom_; }
  void tooDeep() {
    fail(base::Error(base::Code::TooLarge, fmt::format("json: input nested deeper than {} levels", kMaxDepth)));
  }
  void fail(base::Error e) {
    if (!bad_) bad_ = std::move(e);
    dead_ = true;  // nothing more is kept; the text is still read to its end
  }
  // A failure that ends the reading at once: the message is refused for
  // what it is, not for how its text is written.
  bool refuse(base::Error e) {
    fail(std::move(e));
    abort_ = true;
    return false;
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

  // A single value at the current depth; make builds it when it is kept,
  // typed a value of its type that costs nothing to build (the value itself
  // where that is a number), which a member of the record that is not kept
  // leaves for its type to be checked.
  template <class Make>
  bool scalar(Make&& make) {
    return scalar(make, make);
  }
  template <class Make, class Typed>
  bool scalar(Make&& make, Typed&& typed) {
    if (depth_ > kMaxDepth) tooDeep();
    if (dead_ || skipping()) return !abort_;
    switch (depth_) {
      case 0:
        top_ = make();
        break;
      case 1:
        if (topObject_ && known_) (kept_ ? doc_ : checked_)[key_] = kept_ ? make() : typed();
        break;
      case 2:
        if (inList_ != list::none && takeNext()) addElement(make());
        break;
      case 3:
        if (building_ && elemKeyKnown_) elem_[elemKey_] = make();
        break;
      default:
        break;
    }
    return !abort_;
  }

  // An array or object opening at the current depth.
  bool open(bool object) {
    if (depth_ > kMaxDepth) tooDeep();
    const int at = depth_++;
    if (dead_ || skipping()) return !abort_;
    bool passOver = true;  // its contents are not looked at
    switch (at) {
      case 0:
        if (object) {
          topObject_ = true;
          passOver = false;
        } else {
          top_ = standIn(false);
        }
        break;
      case 1:
        if (!topObject_ || !known_) break;
        (kept_ ? doc_ : checked_)[key_] = standIn(object);
        // A list that is no array fails as its stand-in; its contents are
        // not read.
        if (member_ != list::none && !object) {
          inList_ = member_;
          index_ = 0;
          passOver = false;
          if (keep_.refuseLonger && tooLongAhead()) return refuse(tooLong());
        }
        break;
      case 2:
        if (inList_ == list::none) break;
        if (!object || textElements()) {
          // An element that is a list is no record, past the cap too; nor
          // is a list or a record a text.
          fail(base::json_detail::typeError(elementPath(index_++), textElements() ? "a string" : "an object",
                                            standIn(object)));
          break;
        }
        if (!takeNext()) break;
        building_ = true;
        elem_ = Json::object();
        passOver = false;
        break;
      case 3:
        if (building_ && elemKeyKnown_) elem_[elemKey_] = standIn(object);
        break;
      default:
        break;
    }
    if (passOver) skipFrom_ = depth_;
    return !abort_;
  }

  bool close() {
    --depth_;
    if (skipFrom_ != 0 && depth_ < skipFrom_) skipFrom_ = 0;
    if (dead_ || skipping()) return !abort_;
    if (depth_ == 2 && building_) {
      building_ = false;
      addElement(std::exchange(elem_, Json()));
    } else if (depth_ == 1 && inList_ != list::none) {
      inList_ = list::none;
    }
    return !abort_;
  }

  // Numbers the element that begins, and says whether it is to be read:
  // one past the cap that nothing else may keep is only counted, or
  // refuses the message.
  bool takeNext() {
    ++index_;
    if (keptCount() < keep_.maxItems) return true;
    if (keep_.refuseLonger) {
      (void)refuse(tooLong());
      return false;
    }
    if (inList_ == list::viewers && keep_.keepOwnViewer) return true;
    ++out_.more;
    return false;
  }

  base::Error tooLong() const {
    return base::Error(base::Code::TooLarge,
                       fmt::format("json: {}: {} {} elements", nameOf(inList_), kOverCap, keep_.maxItems));
  }
  // The list just opened holds more elements than may be kept.
  bool tooLongAhead() const {
    if (!at_) return false;
    const std::size_t from = at_();
    if (from == 0 || from > text_.size() || text_[from - 1] != '[') return false;
    static const std::function<bool()> never;
    const auto n = elementsAhead(text_, from, keep_.maxItems, stop_ ? *stop_ : never);
    return n && *n > keep_.maxItems;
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

  void addElement(Json e) {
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
  std::string_view text_;
  std::function<std::size_t()> at_;
  const std::function<bool()>* stop_ = nullptr;

  std::optional<base::Error> bad_;
  std::optional<std::string> parseErr_;
  bool dead_ = false;
  bool abort_ = false;

  int depth_ = 0;     // arrays and objects open
  int skipFrom_ = 0;  // while not 0: everything this deep is passed over

  bool topObject_ = false;
  Json top_;                   // what the top value is, when it is not an object
  Json doc_ = Json::object();      // the members kept
  Json checked_ = Json::object();  // the others of the record: only their types
  std::string key_;
  bool known_ = false;         // the record reads a member named key_
  bool kept_ = false;          // and it is kept
  list member_ = list::none;   // the list key_ names, when kept
  std::array<int, kLists.size() + 1> listMembers_{};

  list inList_ = list::none;  // the list whose elements are being read
  std::size_t index_ = 0;     // its elements begun
  bool building_ = false;
  Json elem_;
  std::string elemKey_;
  bool elemKeyKnown_ = false;
  bool ownSeen_ = false;

  std::vector<std::string> codecs_, caps_;
  std::vector<DirEntry> entries_;
  std::vector<LANPeer> peers_;
  std::vector<Viewer> viewers_;
};

// The parser's events while it looks for the kind: the value of the first
// top-level member named "kind"; everything else is passed by.
class kindFinder {
 public:
  const std::optional<std::string>& kind() const { return kind_; }

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
  bool string(Json::string_t& v) {
    if (depth_ == 1 && atKind_) {
      kind_ = std::move(v);
      return false;
    }
    return true;
  }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return depth_ != 0 && open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    atKind_ = depth_ == 1 && base::equalFold(k, "kind");
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // A value that is not a text where the kind is looked for ends the look.
  bool value() const { return !(depth_ == 1 && atKind_); }
  bool open() {
    if (depth_ == 1 && atKind_) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ > 0;
  }

  int depth_ = 0;
  bool atKind_ = false;
  std::optional<std::string> kind_;
};

// Reads payload as the Keep says; what names the message in the errors.
base::Result<Kept> read(std::string_view payload, const Keep& keep, const std::function<bool()>& stop,
                        std::string_view what, std::string_view stopWhy, Msg* partial = nullptr) {
  if (payload.size() > keep.maxBytes)
    return base::fail(base::Code::TooLarge, fmt::format("wire: decode: {} of {} bytes exceeds the {}-byte limit", what,
                                                        payload.size(), keep.maxBytes));
  Kept out;
  reader r(keep, out);
  stopGate gate(payload, stop);
  try {
    gateParser p(nlohmann::detail::input_adapter(gate.begin(), gate.end()));
    gate.trim(&readTokens(p));
    r.countAheadIn(payload, [&p] { return readSoFar(p); }, &stop);
    (void)p.sax_parse(&r);
  } catch (const std::bad_alloc&) {
    return base::fail(base::Code::TooLarge, fmt::format("wire: decode: out of memory while reading {}", what));
  }
  auto failed = [&](base::Error e) -> base::Result<Kept> {
    if (partial) r.partialInto(*partial);
    return std::unexpected(std::move(e));
  };
  if (gate.stopped()) return failed(base::Error(base::Code::Canceled, fmt::format("wire: decode: {}", stopWhy)));
  if (const auto& m = r.parseError()) {
    std::string_view text(*m);
    if (text.starts_with("[json.exception.")) {
      const auto end = text.find("] ");
      if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return failed(base::Error(base::Code::Invalid, "wire: decode: json: " + std::string(text)));
  }
  if (const auto& bad = r.fault()) return failed(bad->wrap("wire: decode"));
  if (auto st = r.finish(); !st) return failed(st.error().wrap("wire: decode"));
  return out;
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

bool listOverCap(const base::Error& e) {
  return e.is(base::Code::TooLarge) && e.message().find(fmt::format(": {} ", keep_detail::kOverCap)) != std::string::npos &&
         e.message().ends_with(" elements");
}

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
  keep_detail::kindFinder f;
  const std::string_view look = payload.substr(0, std::min(payload.size(), within));
  try {
    (void)base::Json::sax_parse(look.data(), look.data() + look.size(), &f);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return f.kind();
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
