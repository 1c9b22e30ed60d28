#pragma once
// JSON in the shape our files and messages use: records written member by
// member in their own order with empty members left out, and read back with
// member names matched regardless of ASCII letter case, unknown members
// ignored and every number checked against its field's range.
//
// A record opts in with two free functions next to it (found by ADL):
//
//   void to_json(base::JsonWriter& w, const Msg& m) {
//     w.put("kind", m.Kind);      // always written
//     w.opt("state", m.State);    // left out when empty
//   }
//   void from_json(base::JsonReader& r, Msg& m) {
//     r.get("kind", m.Kind);
//     r.get("state", m.State);
//   }
//
// and is then encoded with encodeJson(m) and decoded with decodeJson(text, m).
// Lists (std::vector), maps with text keys, std::optional and nested records
// work as field values without further code.
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json_fwd.hpp"

namespace base {

enum class JsonStyle {
  Compact,   // {"kind":"x","state":"y"}
  Indented,  // two spaces per level, one member per line
};

struct JsonLimits {
  std::size_t maxBytes = std::size_t(1) << 20;  // the whole input
  int maxDepth = 64;                            // nested arrays and objects, 64 at most
};

// Parses one JSON value (through JsonScan, base/json_scan.hpp). Fails with
// Code::TooLarge over the limits and with Code::Invalid on bad syntax,
// invalid UTF-8, trailing data or a number that does not fit a double
// (1e999).
Result<Json> parseJson(std::string_view text, const JsonLimits& limits = {});

// Writes a document. Invalid UTF-8 in texts becomes U+FFFD rather than
// failing, so a stray byte in a file name cannot stop a message.
std::string dumpJson(const OrderedJson& j, JsonStyle style = JsonStyle::Compact);
std::string dumpJson(const Json& j, JsonStyle style = JsonStyle::Compact);

namespace json_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsTextMap : std::false_type {};
template <class V, class C, class A>
struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsTextMap<std::unordered_map<std::string, V, H, A, E>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

template <class T>
concept Writable = requires(JsonWriter& w, const T& v) { to_json(w, v); };
template <class T>
concept Readable = requires(JsonReader& r, T& v) { from_json(r, v); };

// Joins a member name or an index to the path shown in error messages.
std::string member(const std::string& path, std::string_view key);
std::string element(const std::string& path, std::size_t index);
const char* typeName(const Json& j);
Error typeError(const std::string& path, std::string_view want, const Json& got);
Error intRangeError(const std::string& path, const Json& got, bool isSigned, int bits);

}  // namespace json_detail

// Builds one JSON object member by member, in the order of the calls. The
// first failure (a non-finite number) is kept and reported by status(),
// take() and dump(); later calls after a failure do nothing.
class JsonWriter {
 public:
  JsonWriter() = default;
  // path: where this object sits in the document, for error messages.
  explicit JsonWriter(std::string path) : path_(std::move(path)) {}

  // Always writes the member.
  template <class T>
  JsonWriter& put(std::string_view key, const T& value) {
    if (err_) return *this;
    auto v = encodeValue(json_detail::member(path_, key), value);
    if (!v) {
      err_ = v.error();
      return *this;
    }
    obj_[std::string(key)] = std::move(*v);
    return *this;
  }

  // Writes the member unless it is empty: false, 0, "", an empty list or
  // map, a record that writes no members, or an absent optional. A present
  // optional is always written, even when it holds zero.
  template <class T>
  JsonWriter& opt(std::string_view key, const T& value) {
    if (err_) return *this;
    if constexpr (json_detail::IsOptional<T>::value) {
      if (!value) return *this;
      return put(key, *value);
    } else {
      auto v = encodeValue(json_detail::member(path_, key), value);
      if (!v) {
        err_ = v.error();
        return *this;
      }
      if (isEmpty(*v)) return *this;
      obj_[std::string(key)] = std::move(*v);
      return *this;
    }
  }

  // Records a failure of the caller's own (for example a value out of its
  // allowed set); the first failure wins.
  void fail(std::string message, Code code = Code::Invalid);

  bool ok() const { return !err_.has_value(); }
  Status status() const;
  const OrderedJson& object() const { return obj_; }
  Result<OrderedJson> take() &&;
  Result<std::string> dump(JsonStyle style = JsonStyle::Compact) const;

  // Encodes one field value; exposed so that lists and maps of records can
  // be built outside a writer.
  template <class T>
  static Result<OrderedJson> encodeValue(const std::string& path, const T& v);

 private:
  static bool isEmpty(const OrderedJson& j);

  OrderedJson obj_ = OrderedJson::object();
  std::string path_;
  std::optional<Error> err_;
};

// Reads the members of one JSON object. get() leaves the target untouched
// when the member is missing or null, so a missing member reads as whatever
// the record was made with (zero for a fresh record). The first failure (a
// member of the wrong type or out of range) is kept; status() reports it.
class JsonReader {
 public:
  // obj must outlive the reader. A value that is not an object fails at once.
  explicit JsonReader(const Json& obj, std::string path = {});
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  template <class T>
  JsonReader& get(std::string_view key, T& out) {
    if (err_) return *this;
    const Json* v = find(key);
    if (!v) return *this;
    if (auto st = decodeValue(json_detail::member(path_, key), *v, out); !st) err_ = st.error();
    return *this;
  }

  // The member's value: the member spelt exactly as key when there is one,
  // else one whose name equals key ignoring ASCII case (the first in byte
  // order of the names when there are several). nullptr when none.
  const Json* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  void fail(std::string message, Code code = Code::Invalid);
  bool ok() const { return !err_.has_value(); }
  Status status() const;
  const std::string& path() const { return path_; }

  template <class T>
  static Status decodeValue(const std::string& path, const Json& v, T& out);

  // The member names from_json reads of a record of type T, in the order it
  // asks for them: a reader that finds no member notes what it is asked.
  // Lets a reader that goes through a large text pick out the members a
  // record can use and pass over the others without keeping them.
  template <class T>
  static std::vector<std::string> memberNames();

 private:
  const Json* obj_ = nullptr;
  std::vector<std::string>* asked_ = nullptr;  // set only by memberNames
  std::string path_;
  std::optional<Error> err_;
  // Lower-cased member name to its value, built on the first lookup that
  // misses the exact spelling.
  mutable std::unique_ptr<std::unordered_map<std::string, const Json*>> folded_;
};

template <class T>
Result<OrderedJson> JsonWriter::encodeValue(const std::string& path, const T& v) {
  using namespace json_detail;
  if constexpr (std::same_as<T, OrderedJson>) {
    return v;
  } else if constexpr (std::same_as<T, Json>) {
    return OrderedJson(v);
  } else if constexpr (std::same_as<T, bool>) {
    return OrderedJson(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return OrderedJson(std::string(std::string_view(v)));
  } else if constexpr (Integer<T>) {
    return OrderedJson(v);
  } else if constexpr (std::floating_point<T>) {
    if (!std::isfinite(double(v)))
      return base::fail(Code::Invalid, "json: " + path + ": cannot write a number that is not finite");
    return OrderedJson(double(v));
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return OrderedJson(nullptr);
    return encodeValue(path, *v);
  } else if constexpr (IsVector<T>::value) {
    OrderedJson arr = OrderedJson::array();
    auto& items = arr.get_ref<OrderedJson::array_t&>();
    items.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto e = encodeValue(element(path, i), v[i]);
      if (!e) return std::unexpected(e.error());
      items.push_back(std::move(*e));
    }
    return arr;
  } else if constexpr (IsTextMap<T>::value) {
    OrderedJson obj = OrderedJson::object();
    // Map keys are unique already, so members are appended without the
    // duplicate search that emplace would make per member.
    auto& members = obj.get_ref<OrderedJson::object_t&>();
    for (const auto& [k, e] : v) {
      auto ej = encodeValue(member(path, k), e);
      if (!ej) return std::unexpected(ej.error());
      members.push_back({k, std::move(*ej)});
    }
    return obj;
  } else if constexpr (Writable<T>) {
    JsonWriter w(path);
    to_json(w, v);
    return std::move(w).take();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: give it to_json(base::JsonWriter&, const T&)");
  }
}

template <class T>
std::vector<std::string> JsonReader::memberNames() {
  static_assert(json_detail::Readable<T>, "memberNames needs a record with from_json");
  const Json none = Json::object();
  std::vector<std::string> names;
  JsonReader r(none);
  r.asked_ = &names;
  T record{};
  from_json(r, record);
  return names;
}

template <class T>
Status JsonReader::decodeValue(const std::string& path, const Json& v, T& out) {
  using namespace json_detail;
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto st = decodeValue(path, v, inner); !st) return st;
    out = std::move(inner);
    return {};
  } else if constexpr (std::same_as<T, Json>) {
    out = v;
    return {};
  } else {
    // A null member means "no value", as a missing one does.
    if (v.is_null()) return {};
    if constexpr (std::same_as<T, std::string>) {
      if (!v.is_string()) return std::unexpected(typeError(path, "a string", v));
      out = v.get_ref<const std::string&>();
    } else if constexpr (std::same_as<T, bool>) {
      if (!v.is_boolean()) return std::unexpected(typeError(path, "a boolean", v));
      out = v.get<bool>();
    } else if constexpr (Integer<T>) {
      using L = std::numeric_limits<T>;
      if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(L::max())) return std::unexpected(intRangeError(path, v, L::is_signed, L::digits + L::is_signed));
        out = static_cast<T>(u);
      } else if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if constexpr (L::is_signed) {
          if (s < static_cast<std::int64_t>(L::min()) || s > static_cast<std::int64_t>(L::max()))
            return std::unexpected(intRangeError(path, v, true, L::digits + 1));
        } else {
          if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(L::max()))
            return std::unexpected(intRangeError(path, v, false, L::digits));
        }
        out = static_cast<T>(s);
      } else if (v.is_number_float()) {
        // Integer literals beyond 64 bits arrive as floats.
        return std::unexpected(intRangeError(path, v, L::is_signed, L::digits + L::is_signed));
      } else {
        return std::unexpected(typeError(path, "an integer", v));
      }
    } else if constexpr (std::floating_point<T>) {
      if (!v.is_number()) return std::unexpected(typeError(path, "a number", v));
      double d = v.get<double>();
      if (std::numeric_limits<T>::max() < std::numeric_limits<double>::max() &&
          (d > double(std::numeric_limits<T>::max()) || d < -double(std::numeric_limits<T>::max())))
        return std::unexpected(Error(Code::Invalid, "json: " + path + ": number out of range"));
      out = static_cast<T>(d);
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return std::unexpected(typeError(path, "an array", v));
      T items;
      items.reserve(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) {
        typename T::value_type e{};
        if (auto st = decodeValue(element(path, i), v[i], e); !st) return st;
        items.push_back(std::move(e));
      }
      out = std::move(items);
    } else if constexpr (IsTextMap<T>::value) {
      if (!v.is_object()) return std::unexpected(typeError(path, "an object", v));
      T items;
      for (const auto& [k, e] : v.items()) {
        typename T::mapped_type m{};
        if (auto st = decodeValue(member(path, k), e, m); !st) return st;
        items.emplace(k, std::move(m));
      }
      out = std::move(items);
    } else if constexpr (Readable<T>) {
      if (!v.is_object()) return std::unexpected(typeError(path, "an object", v));
      JsonReader r(v, path);
      from_json(r, out);
      return r.status();
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this type: give it from_json(base::JsonReader&, T&)");
    }
    return {};
  }
}

// One record as JSON text.
template <class T>
Result<std::string> encodeJson(const T& record, JsonStyle style = JsonStyle::Compact) {
  JsonWriter w;
  to_json(w, record);
  return w.dump(style);
}

// Reads one JSON object into record. Members the text lacks keep their
// value in record; on failure record may be partly filled.
template <class T>
Status decodeJson(std::string_view text, T& record, const JsonLimits& limits = {}) {
  auto doc = parseJson(text, limits);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(json_detail::typeError("", "an object", *doc));
  JsonReader r(*doc);
  from_json(r, record);
  return r.status();
}

// Reads one JSON object into a fresh record.
template <class T>
Result<T> decodeJson(std::string_view text, const JsonLimits& limits = {}) {
  T record{};
  if (auto st = decodeJson(text, record, limits); !st) return std::unexpected(st.error());
  return record;
}

}  // namespace base
