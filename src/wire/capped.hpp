#pragma once
// A message with one list that may be long (a folder listing, a host's
// viewer list), read as its text goes by: the list's elements are decoded
// one at a time and kept only up to a cap, the message's other members are
// kept only where the message record has a use for them, and whatever is
// not kept is passed over without being built. The work is one pass over
// the text whatever its shape, and a look at `stop` every kStopEvery bytes
// can end it at any point. Internal to wire (msg.cpp).
#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "wire/msg.hpp"

namespace wire::capped_detail {

// Nesting beyond this fails the message (arrays and objects inside the top
// object), as a parsed document's does.
inline constexpr int kMaxDepth = 64;
// Bytes of text read between two looks at `stop`.
inline constexpr std::size_t kStopEvery = std::size_t(16) << 10;

// What a list member of one message holds once read: the first `maxKept`
// elements (and, beyond them, those the list's rule keeps), and a count of
// the others.
template <class T>
struct capped {
  Msg msg;  // every member but the list, as below
  std::vector<T> kept;
  std::size_t more = 0;
};

// The text as the parser takes it, one character at a time, asking `stop`
// every kStopEvery bytes; once it says yes, the text seems to end there
// (and the parser fails on the cut, which the reader takes for the stop).
class stopGate {
 public:
  stopGate(std::string_view text, const std::function<bool()>& stop) : text_(text), stop_(stop) {}
  bool stopped() const { return stopped_; }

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
};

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
    if (key.size() > longest_) return false;
    std::array<char, 64> low{};
    if (key.size() > low.size()) return false;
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
inline base::Json standIn(bool object) { return object ? base::Json::object() : base::Json::array(); }

// The parser's events for one message. Depths count the arrays and objects
// open around a value: the top object's members are at 1, the list's
// elements at 2 and their members at 3.
//
// Kept: the top object's members whose name the message record reads, as
// their values when those are single values and as empty stand-ins of their
// kind when they are arrays or objects (so another list the message may
// carry comes out empty: listings and viewer lists carry none); the list's
// elements in the same way, one at a time, decoded into T and then dropped
// from memory unless kept. Records in a capped list have single-valued
// members only.
template <class T>
class reader {
 public:
  using Json = base::Json;

  // rule, when set, sees every element in order, may change it, and says
  // whether it is kept, told whether it lies within the cap.
  reader(std::string_view member, std::size_t maxKept, const std::function<bool(T&, bool)>& rule, capped<T>& out)
      : member_(member), maxKept_(maxKept), rule_(rule), out_(out) {}

  const std::optional<base::Error>& fault() const { return bad_; }
  const std::optional<std::string>& parseError() const { return parseErr_; }

  // The message's members as a record, once the text has been read whole.
  base::Status finish() {
    if (!topObject_) return std::unexpected(base::json_detail::typeError("", "an object", top_));
    return base::JsonReader::decodeValue(std::string(), doc_, out_.msg);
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
    return scalar([&v] { return Json(std::move(v)); });
  }
  bool binary(Json::binary_t& v) {
    return scalar([&v] { return Json::binary(std::move(v)); });
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    if (depth_ > kMaxDepth) tooDeep();
    if (dead_ || skipping()) return true;
    if (depth_ == 1 && topObject_) {
      key_ = k;
      role_ = roleOf(k);
      if (role_ == role::list && ++listMembers_ > 1)
        fail(base::Error(base::Code::Invalid, fmt::format("json: {}: given twice", member_)));
    } else if (depth_ == 3 && building_) {
      elemKeyKnown_ = namesOf<T>().has(k);
      if (elemKeyKnown_) elemKey_ = k;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    parseErr_ = e.what();
    return false;
  }

 private:
  enum class role { unknown, known, list };

  role roleOf(std::string_view k) const {
    if (base::equalFold(k, member_)) return role::list;
    return namesOf<Msg>().has(k) ? role::known : role::unknown;
  }

  bool skipping() const { return skipFrom_ != 0 && depth_ >= skipFrom_; }
  void tooDeep() {
    fail(base::Error(base::Code::TooLarge, fmt::format("json: input nested deeper than {} levels", kMaxDepth)));
  }
  void fail(base::Error e) {
    if (!bad_) bad_ = std::move(e);
    dead_ = true;  // nothing more is kept; the text is still read to its end
  }

  // A single value at the current depth; make builds it when it is kept.
  template <class Make>
  bool scalar(Make&& make) {
    if (depth_ > kMaxDepth) tooDeep();
    if (dead_ || skipping()) return true;
    switch (depth_) {
      case 0:
        top_ = make();
        break;
      case 1:
        if (topObject_ && role_ != role::unknown) doc_[key_] = make();
        break;
      case 2:
        if (inList_ && takeNext()) addElement(make());
        break;
      case 3:
        if (building_ && elemKeyKnown_) elem_[elemKey_] = make();
        break;
      default:
        break;
    }
    return true;
  }

  // An array or object opening at the current depth.
  bool open(bool object) {
    if (depth_ > kMaxDepth) tooDeep();
    const int at = depth_++;
    if (dead_ || skipping()) return true;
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
        if (topObject_ && role_ != role::unknown) doc_[key_] = standIn(object);
        if (topObject_ && role_ == role::list) {
          inList_ = true;
          passOver = false;
        }
        break;
      case 2:
        if (!inList_) break;
        if (!object) {
          // An element that is a list is no record, past the cap too.
          fail(base::json_detail::typeError(elementPath(index_++), "an object", standIn(false)));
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
    return true;
  }

  bool close() {
    --depth_;
    if (skipFrom_ != 0 && depth_ < skipFrom_) skipFrom_ = 0;
    if (dead_ || skipping()) return true;
    if (depth_ == 2 && building_) {
      building_ = false;
      addElement(std::exchange(elem_, Json()));
    } else if (depth_ == 1 && inList_) {
      inList_ = false;
    }
    return true;
  }

  // Numbers the element that begins, and says whether it is to be read:
  // one past the cap that nothing else may keep is only counted.
  bool takeNext() {
    ++index_;
    if (out_.kept.size() >= maxKept_ && !rule_) {
      ++out_.more;
      return false;
    }
    return true;
  }

  std::string elementPath(std::size_t i) const { return fmt::format("{}[{}]", member_, i); }

  void addElement(Json e) {
    const std::size_t i = index_ - 1;
    T rec{};
    // An element without a member the record reads is a fresh record.
    if (!(e.is_object() && e.empty())) {
      if (auto st = base::JsonReader::decodeValue(elementPath(i), e, rec); !st) {
        fail(st.error());
        return;
      }
    }
    if (keeps(rec))
      out_.kept.push_back(std::move(rec));
    else
      ++out_.more;
  }

  // The cap: the first maxKept elements are kept and, past them, those
  // the rule keeps; the others are counted.
  bool keeps(T& rec) const {
    const bool withinCap = out_.kept.size() < maxKept_;
    return rule_ ? rule_(rec, withinCap) : withinCap;
  }

  std::string_view member_;
  std::size_t maxKept_;
  const std::function<bool(T&, bool)>& rule_;
  capped<T>& out_;

  std::optional<base::Error> bad_;
  std::optional<std::string> parseErr_;
  bool dead_ = false;

  int depth_ = 0;     // arrays and objects open
  int skipFrom_ = 0;  // while not 0: everything this deep is passed over

  bool topObject_ = false;
  Json top_;                   // what the top value is, when it is not an object
  Json doc_ = Json::object();  // the members kept
  std::string key_;
  role role_ = role::unknown;
  int listMembers_ = 0;

  bool inList_ = false;
  std::size_t index_ = 0;  // elements begun
  bool building_ = false;
  Json elem_;
  std::string elemKey_;
  bool elemKeyKnown_ = false;
};

}  // namespace wire::capped_detail
