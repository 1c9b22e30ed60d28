#pragma once
// The JSON names for headers that only declare a record's to_json and
// from_json: the JSON library's templates (base/json.hpp) stay in the .cpp
// files that read or write records, out of every file that merely uses one.
#include <nlohmann/json_fwd.hpp>

namespace base {

// A parsed document. Members are kept sorted by name, which makes lookups
// cheap on large hostile input.
using Json = nlohmann::json;
// What JsonWriter builds: members stay in the order they were written.
using OrderedJson = nlohmann::ordered_json;

class JsonWriter;
class JsonReader;

}  // namespace base
