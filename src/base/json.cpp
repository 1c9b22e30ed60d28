/*
 * Turns JSON text into a tree and back, and holds the parts of the record writer and reader that
 * need no templates. parseJson() builds the tree from scanner tokens with its own stack instead of
 * recursion. JsonWriter and JsonReader keep the first error and carry it to the end, so record
 * code can chain calls and check once. The json_detail helpers build the member paths and the
 * wording those errors share.
 */
#include "base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/json_scan.hpp"
#include "base/strings.hpp"

namespace base {

// Each value token goes through place(), which attaches it to the innermost open container, or
// makes it the root when none is open. For {"a":[1]}, the object becomes the root, the array lands
// in its member a, and 1 is appended to the array.
Result<Json> parseJson(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.maxBytes)
    return fail(Code::TooLarge,
                fmt::format("json: input of {} bytes exceeds the {}-byte limit", text.size(), limits.maxBytes));
  using Tok = JsonScan::Tok;
  try {
    JsonScan s(text, {.maxDepth = limits.maxDepth});
    Json root;
    // The arrays and objects open, outermost first; the scan keeps their
    // number within its depth.
    std::vector<Json*> open;
    // Clamped so that a zero or negative limit does not turn into a huge size_t.
    open.reserve(std::size_t(std::clamp(limits.maxDepth, 1, kMaxJsonDepth)));
    // One key is enough for all levels: a container is attached under its key before any key
    // inside it overwrites this one.
    std::string key;
    auto place = [&](Json v) -> Json* {
      if (open.empty()) {
        root = std::move(v);
        return &root;
      }
      Json& in = *open.back();
      if (in.is_object()) {
        // A member given twice: the last counts.
        Json& slot = in[key];
        // Replaces the earlier value whole, without merging: {"a":{"x":1},"a":{"y":2}} leaves a as
        // {"y":2}.
        slot = std::move(v);
        return &slot;
      }
      in.push_back(std::move(v));
      return &in.back();
    };
    for (;;) {
      switch (const Tok t = s.next()) {
        case Tok::Fail:
          return std::unexpected(s.error());
        case Tok::End:
          return root;
        case Tok::Key:
          key.assign(s.text());
          break;
        case Tok::ObjectBegin:
          // The new container must be attached first, since what goes on the stack is its address
          // inside the tree, not that of the temporary.
          open.push_back(place(Json::object()));
          break;
        case Tok::ArrayBegin:
          open.push_back(place(Json::array()));
          break;
        case Tok::ObjectEnd:
        case Tok::ArrayEnd:
          open.pop_back();
          break;
        case Tok::Text:
          place(Json(s.takeText()));
          break;
        case Tok::Int:
          place(Json(s.int64()));
          break;
        case Tok::Uint:
          place(Json(s.uint64()));
          break;
        case Tok::Float:
          place(Json(s.real()));
          break;
        case Tok::True:
        case Tok::False:
          place(Json(t == Tok::True));
          break;
        case Tok::Null:
          place(Json(nullptr));
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported like an input over the limit, so callers get a Result
    // rather than an exception.
    return fail(Code::TooLarge, "json: out of memory while parsing");
  }
}

std::string dumpJson(const OrderedJson& j, JsonStyle style) {
  return j.dump(style == JsonStyle::Indented ? 2 : -1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dumpJson(const Json& j, JsonStyle style) {
  return j.dump(style == JsonStyle::Indented ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

namespace json_detail {

// At the top level the key stands alone, without a leading dot; with element() this gives paths
// such as "items[2].name". Dots within a key are not escaped, so a path is for reading, not for
// looking members up.
std::string member(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string p;
  p.reserve(path.size() + 1 + key.size());
  p.append(path).append(".").append(key);
  return p;
}

std::string element(const std::string& path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

// The names carry their article because typeError() puts them straight after "got".
const char* typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number with a fraction or exponent";
    default:
      return "an unsupported value";
  }
}

Error typeError(const std::string& path, std::string_view want, const Json& got) {
  if (path.empty()) return Error(Code::Invalid, fmt::format("json: expected {}, got {}", want, typeName(got)));
  return Error(Code::Invalid, fmt::format("json: {}: expected {}, got {}", path, want, typeName(got)));
}

// Called for floats as well as for integers outside the field's range. For an 8-bit unsigned
// field, 300 is reported as out of range, while 1.5 is reported as not being an integer.
Error intRangeError(const std::string& path, const Json& got, bool isSigned, int bits) {
  std::string shown = got.dump();
  if (got.is_number_float()) {
    double d = got.get<double>();
    // A fraction is a type mismatch; a whole number that parsed as a float
    // is an integer literal too large for 64 bits.
    if (std::trunc(d) != d)
      return Error(Code::Invalid, fmt::format("json: {}: expected an integer, got {}", path, shown));
  }
  return Error(Code::Invalid, fmt::format("json: {}: {} is out of range for a {}-bit {} integer", path, shown, bits,
                                          isSigned ? "signed" : "unsigned"));
}

}  // namespace json_detail

void JsonWriter::fail(std::string message, Code code) {
  // Later failures are often consequences of the first, so they do not overwrite it.
  if (!err_) err_ = Error(code, std::move(message));
}

Status JsonWriter::status() const {
  if (err_) return std::unexpected(*err_);
  return {};
}

// Callable only on an rvalue, because it moves the object out and leaves the writer without its
// content.
Result<OrderedJson> JsonWriter::take() && {
  if (err_) return std::unexpected(*err_);
  return std::move(obj_);
}

Result<std::string> JsonWriter::dump(JsonStyle style) const {
  if (err_) return std::unexpected(*err_);
  return dumpJson(obj_, style);
}

// Decides what opt() leaves out. Containers are judged by their member count alone, not by what
// they hold: [0] and {"n":0} are both written.
bool JsonWriter::isEmpty(const OrderedJson& j) {
  switch (j.type()) {
    case OrderedJson::value_t::null:
      return true;
    case OrderedJson::value_t::boolean:
      return !j.get<bool>();
    case OrderedJson::value_t::string:
      return j.get_ref<const std::string&>().empty();
    case OrderedJson::value_t::number_integer:
      return j.get<std::int64_t>() == 0;
    case OrderedJson::value_t::number_unsigned:
      return j.get<std::uint64_t>() == 0;
    case OrderedJson::value_t::number_float:
      return j.get<double>() == 0.0;  // -0.0 too
    case OrderedJson::value_t::array:
    case OrderedJson::value_t::object:
      return j.empty();
    default:
      // Kinds not listed count as not empty, so opt() writes them rather than dropping them
      // silently.
      return false;
  }
}

JsonReader::JsonReader(const Json& obj, std::string path) : obj_(&obj), path_(std::move(path)) {
  // With the error set here, get() returns before any lookup and leaves its targets alone.
  if (!obj.is_object()) err_ = json_detail::typeError(path_, "an object", obj);
}

// Tries the exact spelling first and builds the lower-cased index only on a miss, so input spelt
// as expected never pays for it. The index points into the document, which must not change while
// the reader is in use. Although const, this fills folded_, so one reader must not be shared
// between threads without a lock.
const Json* JsonReader::find(std::string_view key) const {
  // Set while memberNames() runs: the name is noted and reported as missing, so from_json goes on
  // to ask for the next one.
  if (asked_) {
    asked_->emplace_back(key);
    return nullptr;
  }
  // find() and has() can be called directly after the constructor failed, and get_ref below would
  // throw on a value that is not an object.
  if (!obj_->is_object()) return nullptr;
  const auto& members = obj_->get_ref<const Json::object_t&>();
  if (auto it = members.find(key); it != members.end()) return &it->second;
  if (!folded_) {
    folded_ = std::make_unique<std::unordered_map<std::string, const Json*>>();
    folded_->reserve(members.size());
    // Members are visited in byte order, so emplace keeps the first one of
    // several spellings.
    for (const auto& [k, v] : members) folded_->emplace(toLower(k), &v);
  }
  // With members "Name" and "NAME", a lookup of "name" gives the value of "NAME", as capitals sort
  // before small letters.
  auto it = folded_->find(toLower(key));
  return it == folded_->end() ? nullptr : it->second;
}

void JsonReader::fail(std::string message, Code code) {
  if (!err_) err_ = Error(code, std::move(message));
}

Status JsonReader::status() const {
  if (err_) return std::unexpected(*err_);
  return {};
}

}  // namespace base
