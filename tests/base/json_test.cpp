/*
 * Pins down how base turns records into JSON text and back, using two sample records, Inner nested
 * in Rec, that carry their own to_json and from_json. Writer tests encode a record and compare the
 * whole text, so member order and left-out members count too. Reader tests decode short documents
 * and compare either the record or the exact error message, with its path and code. The parse
 * tests stop one step earlier and check what is refused as text, by syntax, size or depth. The
 * last test drives the reader and writer directly, without a record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace {

// The name is written even when empty, the size only when it is not zero. Since size also starts
// at zero, leaving it out loses nothing when the record is read into a fresh value.
struct Inner {
  std::string name{};
  std::int64_t size = 0;
  bool operator==(const Inner&) const = default;
};
void to_json(base::JsonWriter& w, const Inner& v) { w.put("name", v.name).opt("size", v.size); }
void from_json(base::JsonReader& r, Inner& v) { r.get("name", v.name).get("size", v.size); }

// Holds one member for each kind of value under test: text, flag, signed and unsigned integers of
// several widths, a floating number, lists, nested records, a map and an optional. The defaulted
// comparison lets the round trip check them all at once.
struct Rec {
  std::string kind{};
  std::string text{};
  bool flag = false;
  std::int64_t count = 0;
  std::uint64_t from = 0;
  double x = 0;
  std::vector<std::string> tags{};
  std::vector<Inner> items{};
  std::map<std::string, std::string> keys{};
  std::optional<int> level{};
  std::int32_t small = 0;
  std::uint8_t tiny = 0;
  bool operator==(const Rec&) const = default;
};
// The order of these calls is the order of members in the output, which the expected texts below
// rely on. Only kind uses put, so an empty Rec still encodes as an object with that one member.
void to_json(base::JsonWriter& w, const Rec& v) {
  w.put("kind", v.kind);
  w.opt("text", v.text);
  w.opt("flag", v.flag);
  w.opt("count", v.count);
  w.opt("from", v.from);
  w.opt("x", v.x);
  w.opt("tags", v.tags);
  w.opt("items", v.items);
  w.opt("keys", v.keys);
  w.opt("level", v.level);
  w.opt("small", v.small);
  w.opt("tiny", v.tiny);
}
// The names asked for here, in this order, are also what memberNames is expected to return, so a
// member added here must be added to that test's list.
void from_json(base::JsonReader& r, Rec& v) {
  r.get("kind", v.kind);
  r.get("text", v.text);
  r.get("flag", v.flag);
  r.get("count", v.count);
  r.get("from", v.from);
  r.get("x", v.x);
  r.get("tags", v.tags);
  r.get("items", v.items);
  r.get("keys", v.keys);
  r.get("level", v.level);
  r.get("small", v.small);
  r.get("tiny", v.tiny);
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A failed
// encoding is recorded by EXPECT_TRUE and then yields an empty string.
std::string enc(const Rec& r, base::JsonStyle s = base::JsonStyle::Compact) {
  auto out = base::encodeJson(r, s);
  EXPECT_TRUE(out.has_value()) << out.error().message();
  return out.value_or("");
}

}  // namespace

TEST(JsonWriter, LeavesOutEmptyMembersAndKeepsRecordOrder) {
  EXPECT_EQ(enc(Rec{}), R"({"kind":""})");
  // Negative zero compares equal to zero, so x is left out here like any other zero.
  EXPECT_EQ(enc(Rec{.kind = "k", .x = -0.0}), R"({"kind":"k"})");
  // An optional that holds zero is present and is written; an empty nested
  // record is not.
  EXPECT_EQ(enc(Rec{.kind = "k", .level = 0}), R"({"kind":"k","level":0})");
  // The from value is the largest 64-bit unsigned number, which a signed integer could not carry.
  // Item f has size 0 and so loses that member, while g keeps its 7. The keys are given as b, a
  // but come out as a, b, because std::map sorts them.
  Rec full{.kind = "z",
           .text = "t",
           .flag = true,
           .count = -3,
           .from = 18446744073709551615ull,
           .x = 0.25,
           .tags = {"a", "b"},
           .items = {{"f", 0}, {"g", 7}},
           .keys = {{"b", "2"}, {"a", "1"}},
           .level = 2,
           .small = -5,
           .tiny = 255};
  EXPECT_EQ(enc(full),
            R"({"kind":"z","text":"t","flag":true,"count":-3,"from":18446744073709551615,"x":0.25,"tags":["a","b"],)"
            R"("items":[{"name":"f"},{"name":"g","size":7}],"keys":{"a":"1","b":"2"},"level":2,"small":-5,"tiny":255})");
}

TEST(JsonWriter, IndentsByTwoSpaces) {
  // Members left empty vanish in this style too, so only kind, tags and items appear. Each level
  // of nesting adds two spaces, and every list element gets its own line.
  Rec r{.kind = "k", .tags = {"a"}, .items = {{"n", 1}}};
  EXPECT_EQ(enc(r, base::JsonStyle::Indented),
            "{\n"
            "  \"kind\": \"k\",\n"
            "  \"tags\": [\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"n\",\n"
            "      \"size\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, RefusesNonFiniteNumbersAndKeepsTheFirstError) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    base::JsonWriter w;
    // The write after the bad one must neither clear nor replace the error, so dump still names x.
    // This lets a to_json chain its calls without checking each of them.
    w.put("kind", "k").opt("x", bad).put("later", 1);
    auto out = w.dump();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "json: x: cannot write a number that is not finite");
    EXPECT_EQ(out.error().code(), base::Code::Invalid);
  }
  // The path names where in a nested document the value sits.
  base::JsonWriter w;
  // The finite 1.0 at index 0 passes and the infinity at index 1 fails, so the path joins member
  // m, map key pts and index 1 into m.pts[1].
  std::map<std::string, std::vector<double>> m{{"pts", {1.0, INFINITY}}};
  w.put("m", m);
  // The error can be read from status without calling dump first.
  EXPECT_EQ(w.status().error().message(), "json: m.pts[1]: cannot write a number that is not finite");
}

TEST(JsonWriter, ReplacesInvalidUtf8InsteadOfFailing) {
  base::JsonWriter w;
  // The literal is split after \xff because b is a hex digit and would otherwise be taken as part
  // of the escape.
  w.put("name", std::string("a\xff" "b"));
  auto out = w.dump();
  ASSERT_TRUE(out.has_value());
  // The bytes ef bf bd are U+FFFD, the replacement character, standing in for the single bad byte.
  EXPECT_EQ(*out, "{\"name\":\"a\xef\xbf\xbd" "b\"}");
}

TEST(JsonReader, RoundTripsARecord) {
  // Values are picked to be easy to lose: the extremes of the integer types, 0.1, which has no
  // exact binary form, quotes and a newline in the text, and an empty string in a list. A level of
  // 0 must come back as present, not as an empty optional.
  Rec full{.kind = "z",
           .text = "t\n\"q\"",
           .flag = true,
           .count = std::numeric_limits<std::int64_t>::min(),
           .from = std::numeric_limits<std::uint64_t>::max(),
           .x = 0.1,
           .tags = {"a", ""},
           .items = {{"f", 0}, {"g", 7}},
           .keys = {{"a", "1"}},
           .level = 0,
           .small = std::numeric_limits<std::int32_t>::min(),
           .tiny = 255};
  for (auto style : {base::JsonStyle::Compact, base::JsonStyle::Indented}) {
    auto back = base::decodeJson<Rec>(enc(full, style));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, full);
  }
}

TEST(JsonReader, MatchesNamesIgnoringCaseAndPrefersTheExactSpelling) {
  struct Case {
    const char* text;
    const char* kind;
  };
  // The exact spelling wins whether it comes before or after the other one. When the same spelling
  // is repeated, the last value counts. Unknown members are skipped whatever they hold, and an
  // empty object leaves kind at its default.
  for (const Case& c : std::vector<Case>{
           {R"({"KIND":"a"})", "a"},
           {R"({"Kind":"a","unknown":[1,{"x":2}],"other":null})", "a"},
           {R"({"Kind":"upper","kind":"exact"})", "exact"},
           {R"({"kind":"exact","KIND":"upper"})", "exact"},
           {R"({"kind":"first","kind":"last"})", "last"},
           {R"({})", ""},
       }) {
    auto r = base::decodeJson<Rec>(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->kind, c.kind) << c.text;
  }
  // Names of nested records are matched the same way.
  auto r = base::decodeJson<Rec>(R"({"ITEMS":[{"Name":"n","SIZE":3}],"Keys":{"K":"v"}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->items, (std::vector<Inner>{{"n", 3}}));
  // Map keys are data, not member names: their case is kept.
  EXPECT_EQ(r->keys, (std::map<std::string, std::string>{{"K", "v"}}));
}

// The names a record reads, as its from_json asks for them, found without
// a document: what a reader of a long text needs to tell the members it
// keeps from those it passes over.
TEST(JsonReader, NamesTheMembersARecordReads) {
  // Only a record's own members are listed: items appears here, but the name and size inside it do
  // not.
  EXPECT_EQ(base::JsonReader::memberNames<Rec>(),
            (std::vector<std::string>{"kind", "text", "flag", "count", "from", "x", "tags", "items", "keys", "level",
                                      "small", "tiny"}));
  EXPECT_EQ(base::JsonReader::memberNames<Inner>(), (std::vector<std::string>{"name", "size"}));
}

TEST(JsonReader, MissingAndNullMembersLeaveTheTargetAlone) {
  // Decoding into an existing record changes only what the document supplies. Here kind and level
  // are absent and count is null, so all three keep these values, while text is replaced.
  Rec r{.kind = "keep", .count = 9, .level = 4};
  ASSERT_TRUE(base::decodeJson(R"({"count":null,"text":"t"})", r).has_value());
  EXPECT_EQ(r.kind, "keep");
  EXPECT_EQ(r.count, 9);
  EXPECT_EQ(r.text, "t");
  EXPECT_EQ(r.level, 4);
  // null clears an optional.
  ASSERT_TRUE(base::decodeJson(R"({"level":null})", r).has_value());
  EXPECT_EQ(r.level, std::nullopt);
}

TEST(JsonReader, RefusesWrongTypesAndOutOfRangeNumbersWithAClearError) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The range cases sit just past the limit of their type: 2^63 for count, 2^31 for small, 256 for
  // tiny. The 21-digit count does not fit 64 bits even unsigned, and the message shows it as
  // 1e+20. Paths lead to the innermost value, as in items[1].size, and an error at the root has no
  // path.
  for (const Case& c : std::vector<Case>{
           {R"({"kind":1})", "json: kind: expected a string, got an integer"},
           {R"({"flag":"true"})", "json: flag: expected a boolean, got a string"},
           {R"({"flag":1})", "json: flag: expected a boolean, got an integer"},
           {R"({"count":"1"})", "json: count: expected an integer, got a string"},
           {R"({"count":1.5})", "json: count: expected an integer, got 1.5"},
           {R"({"count":9223372036854775808})", "json: count: 9223372036854775808 is out of range for a 64-bit signed integer"},
           {R"({"count":100000000000000000000})", "json: count: 1e+20 is out of range for a 64-bit signed integer"},
           {R"({"from":-1})", "json: from: -1 is out of range for a 64-bit unsigned integer"},
           {R"({"small":2147483648})", "json: small: 2147483648 is out of range for a 32-bit signed integer"},
           {R"({"tiny":256})", "json: tiny: 256 is out of range for a 8-bit unsigned integer"},
           {R"({"x":"0.5"})", "json: x: expected a number, got a string"},
           {R"({"tags":"a"})", "json: tags: expected an array, got a string"},
           {R"({"tags":["a",2]})", "json: tags[1]: expected a string, got an integer"},
           {R"({"items":[{"name":"a"},{"size":true}]})", "json: items[1].size: expected an integer, got a boolean"},
           {R"({"items":[7]})", "json: items[0]: expected an object, got an integer"},
           {R"({"keys":{"a":1}})", "json: keys.a: expected a string, got an integer"},
           {R"([1])", "json: expected an object, got an array"},
       }) {
    auto r = base::decodeJson<Rec>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
    EXPECT_EQ(r.error().code(), base::Code::Invalid) << c.text;
  }
}

TEST(JsonParse, RefusesMalformedNonFiniteAndOversizedInput) {
  // Covers numbers too large for a double, trailing text, a cut-off document, empty input, a byte
  // that is not UTF-8, a trailing comma, single quotes, and NaN and Infinity, which JSON has no
  // words for.
  for (const char* bad : {R"({"x":1e999})", R"({"x":-1e400})", R"({"kind":"a"} x)", R"({"kind":)", "", "{\"kind\":\"\xff\"}",
                          R"({"kind":"a",})", R"({'kind':'a'})", R"({"x":NaN})", R"({"x":Infinity})"}) {
    auto r = base::parseJson(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().code(), base::Code::Invalid) << bad;
    EXPECT_TRUE(r.error().message().starts_with("json: ")) << r.error().message();
    // The JSON library's own exception prefix must not show through in the message.
    EXPECT_EQ(r.error().message().find("[json.exception"), std::string::npos) << r.error().message();
  }
  EXPECT_NE(base::parseJson(R"({"x":1e999})").error().message().find("1e999"), std::string::npos);

  // Nine bytes before the letters, 100 letters and two after make 111 bytes. A limit of 110
  // refuses the text, and a limit of exactly 111 accepts it.
  std::string big = R"({"kind":")" + std::string(100, 'a') + R"("})";
  auto tooBig = base::parseJson(big, {.maxBytes = big.size() - 1});
  ASSERT_FALSE(tooBig.has_value());
  EXPECT_EQ(tooBig.error().code(), base::Code::TooLarge);
  EXPECT_EQ(tooBig.error().message(), "json: input of 111 bytes exceeds the 110-byte limit");
  EXPECT_TRUE(base::parseJson(big, {.maxBytes = big.size()}).has_value());

  // Deep nesting is refused before the parser sees it; brackets inside
  // strings do not count.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The text is 200,000 bytes, so the limit is raised to 1,048,576 to make sure that depth, not
  // size, is what refuses it.
  auto d = base::parseJson(deep, {.maxBytes = 1 << 20});
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().code(), base::Code::TooLarge);
  EXPECT_EQ(d.error().message(), "json: input nested deeper than 64 levels");
  // The object itself uses up the one level allowed. The escaped quote must not end the string, or
  // the brackets after it would count.
  EXPECT_TRUE(base::parseJson(R"({"s":"[[[[[[[[[[[[\"[[[["})", {.maxDepth = 1}).has_value());
  // Exactly 64 levels still pass under the default limit.
  EXPECT_TRUE(base::parseJson(std::string(64, '[') + std::string(64, ']')).has_value());
}

TEST(JsonReader, FindAndCustomFailures) {
  auto doc = base::parseJson(R"({"Alpha":1,"ALPHA":2,"beta":3})");
  ASSERT_TRUE(doc.has_value());
  base::JsonReader r(*doc);
  ASSERT_NE(r.find("alpha"), nullptr);
  // Several spellings and no exact one: the first in byte order.
  EXPECT_EQ(*r.find("alpha"), 2);
  EXPECT_EQ(*r.find("Alpha"), 1);
  EXPECT_EQ(*r.find("BETA"), 3);
  EXPECT_FALSE(r.has("gamma"));
  r.fail("json: beta: must be even");
  // A later failure does not replace the first one.
  r.fail("second");
  EXPECT_EQ(r.status().error().message(), "json: beta: must be even");

  // Raw members pass through for records that keep what they do not know.
  base::Json raw;
  // The first reader already carries a failure, so the raw read uses a new one on the same
  // document.
  base::JsonReader r2(*doc);
  r2.get("beta", raw);
  EXPECT_EQ(raw, 3);
  base::JsonWriter w;
  w.put("kept", *doc);
  // Members of a raw value come out in byte order, not in the order they were parsed.
  EXPECT_EQ(*w.dump(), R"({"kept":{"ALPHA":2,"Alpha":1,"beta":3}})");
}
