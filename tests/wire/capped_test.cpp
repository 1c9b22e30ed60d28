// Listings and viewer lists read as their text goes by: the same results as
// decoding the whole message on every well-formed one, the same errors on
// broken ones, one pass over the text whatever its shape (what is not kept
// is passed over), and a stop that is asked all along the text.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "tests/wire/list_text.hpp"
#include "wire/keep.hpp"
#include "wire/msg.hpp"

namespace {

constexpr std::size_t kAll = std::size_t(-1);

wire::DirEntry fileNo(int i) {
  return {"file-" + std::to_string(i) + ".dat", i % 7 == 0, i * 1000, 1'700'000'000 + i, 1'600'000'000, i % 3, i % 5 == 0};
}

std::string listingText(int n, const std::function<void(wire::Msg&)>& more = nullptr) {
  wire::Msg m;
  m.Kind = "fs-listing";
  m.ID = 42;
  m.Path = "/srv/share";
  m.Parent = "/srv";
  m.Free = 1 << 30;
  for (int i = 0; i < n; ++i) m.Entries.push_back(fileNo(i));
  if (more) more(m);
  return wire::encode(m).value();
}

// What decode makes of a listing, cut as a capped read cuts it. The other
// lists a message may carry are not read by a capped read.
wire::Listing cutAsListing(const wire::Msg& whole, std::size_t cap) {
  wire::Listing l;
  l.msg = whole;
  l.msg.Entries.clear();
  l.msg.Codecs.clear();
  l.msg.Caps.clear();
  l.msg.Peers.clear();
  l.msg.Viewers.clear();
  for (const auto& e : whole.Entries) {
    if (l.entries.size() < cap)
      l.entries.push_back(e);
    else
      ++l.more;
  }
  return l;
}

using wiretest::repeated;

// An object's members "0":{}, "1":{} ... without its braces.
std::string membersOf(int n) {
  std::string out;
  out.reserve(std::size_t(n) * 12);
  char num[16];
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '"';
    out.append(num, std::size_t(std::snprintf(num, sizeof num, "%d", i)));
    out += "\":{}";
  }
  return out;
}

}  // namespace

// Every well-formed listing, whatever the spelling, order or company of its
// members, reads as decode reads it, cut at the cap.
TEST(CappedRead, AListingReadsAsTheWholeMessageDoes) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a plain listing", listingText(50)},
      {"no entries", listingText(0)},
      {"every member set", listingText(5,
                                       [](wire::Msg& m) {
                                         m.Error = "partly unreadable";
                                         m.Text = "t";
                                         m.Data = std::string(5000, 'A');
                                         m.X = 0.25;
                                         m.From = 7;
                                         m.Control = true;
                                       })},
      {"entries first, members after",
       R"({"entries":[{"name":"a","size":1},{"name":"b","dir":true}],"kind":"fs-listing","id":3,"path":"/x"})"},
      {"names in other letter cases", R"({"KIND":"fs-listing","Entries":[{"NAME":"a","Size":2,"mTiMe":9}],"ID":4})"},
      {"an exact spelling wins over another", R"({"Kind":"upper","kind":"exact","KIND":"shout","entries":[]})"},
      {"a repeated member: the last counts", R"({"kind":"a","kind":"b","entries":[{"name":"x","name":"y"}]})"},
      {"unknown members, deep and wide",
       R"({"kind":"fs-listing","extra":{"deep":[1,2,{"x":null}]},"more":1e300,"entries":[{"name":"a","odd":[[{}]],"size":1}],"tail":[{},{},[]]})"},
      {"null members", R"({"kind":"fs-listing","path":null,"entries":null})"},
      {"null entry members", R"({"kind":"fs-listing","entries":[{"name":null,"size":null},{}]})"},
      {"numbers of every kind", R"({"kind":"n","x":-1.5e2,"y":3,"ts":-9,"from":18446744073709551615,"entries":[]})"},
      {"escapes and white space", "{ \"kind\" : \"fs-\\u006cisting\" ,\n \"entries\" : [ { \"name\" : \"a\\\"b\\u00e9\" } ] }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto whole = wire::decode(c.text);
    ASSERT_TRUE(whole) << whole.error().message();
    for (std::size_t cap : {kAll, std::size_t(0), std::size_t(1), std::size_t(3)}) {
      auto l = wire::decodeListing(c.text, cap);
      ASSERT_TRUE(l) << l.error().message();
      const wire::Listing want = cutAsListing(*whole, cap);
      EXPECT_EQ(l->msg, want.msg);
      EXPECT_EQ(l->entries, want.entries);
      EXPECT_EQ(l->more, want.more);
    }
  }
}

// A broken listing fails as decode fails, with the same words; and a
// capped read's own failures keep theirs.
TEST(CappedRead, ABrokenListingFailsAsTheWholeMessageDoes) {
  struct Case {
    std::string text;
    const char* error;  // the start of the message
    base::Code code;
  };
  const std::string deep = R"({"kind":"x","extra":)" + std::string(100, '[') + std::string(100, ']') + "}";
  const std::vector<Case> cases = {
      {"", "wire: decode: json: parse error at line 1, column 1", base::Code::Invalid},
      {"not json", "wire: decode: json: parse error", base::Code::Invalid},
      {R"({"kind":"a"})" "\n" R"({"kind":"b"})", "wire: decode: json: parse error at line 2", base::Code::Invalid},
      {R"({"kind":"a","entries":[{"name":"a"})", "wire: decode: json: parse error", base::Code::Invalid},
      {R"(["kind"])", "wire: decode: json: expected an object, got an array", base::Code::Invalid},
      {R"("kind")", "wire: decode: json: expected an object, got a string", base::Code::Invalid},
      {"null", "wire: decode: json: expected an object, got null", base::Code::Invalid},
      {"3.5", "wire: decode: json: expected an object, got a number with a fraction or exponent", base::Code::Invalid},
      {R"({"kind":7})", "wire: decode: json: kind: expected a string, got an integer", base::Code::Invalid},
      {R"({"kind":[{}]})", "wire: decode: json: kind: expected a string, got an array", base::Code::Invalid},
      {R"({"path":{"a":1}})", "wire: decode: json: path: expected a string, got an object", base::Code::Invalid},
      {R"({"button":1.5})", "wire: decode: json: button: expected an integer, got 1.5", base::Code::Invalid},
      {R"({"from":-1})", "wire: decode: json: from: -1 is out of range for a 64-bit unsigned integer", base::Code::Invalid},
      {R"({"x":1e999})", "wire: decode: json: number overflow parsing '1e999'", base::Code::Invalid},
      {R"({"codecs":"h264"})", "wire: decode: json: codecs: expected an array, got a string", base::Code::Invalid},
      {R"({"peers":{}})", "wire: decode: json: peers: expected an array, got an object", base::Code::Invalid},
      {R"({"entries":5})", "wire: decode: json: entries: expected an array, got an integer", base::Code::Invalid},
      {R"({"entries":{"a":{}}})", "wire: decode: json: entries: expected an array, got an object", base::Code::Invalid},
      {R"({"entries":[{"name":"a","size":"big"}]})", "wire: decode: json: entries[0].size: expected an integer, got a string", base::Code::Invalid},
      {R"({"entries":[{},{"name":["a"]}]})", "wire: decode: json: entries[1].name: expected a string, got an array", base::Code::Invalid},
      {R"({"entries":[{},{"dir":{"x":[1]}}]})", "wire: decode: json: entries[1].dir: expected a boolean, got an object", base::Code::Invalid},
      {R"({"entries":[7]})", "wire: decode: json: entries[0]: expected an object, got an integer", base::Code::Invalid},
      {R"({"entries":[[]]})", "wire: decode: json: entries[0]: expected an object, got an array", base::Code::Invalid},
      {R"({"entries":[{"name":"bad)" "\xff" R"("}]})", "wire: decode: json: parse error", base::Code::Invalid},
      {deep, "wire: decode: json: input nested deeper than 64 levels", base::Code::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto whole = wire::decode(c.text);
    ASSERT_FALSE(whole);
    EXPECT_TRUE(whole.error().message().starts_with(c.error)) << whole.error().message();
    auto l = wire::decodeListing(c.text, kAll);
    ASSERT_FALSE(l);
    EXPECT_TRUE(l.error().message().starts_with(c.error)) << l.error().message();
    EXPECT_EQ(l.error().code(), c.code);
    EXPECT_EQ(l.error().message(), whole.error().message());
  }
  // A second list member in another letter case: decode takes the exact
  // one, a capped read cannot tell which the host meant and fails.
  for (const char* text : {R"({"kind":"fs-listing","entries":[],"Entries":[]})",
                           R"({"kind":"fs-listing","entries":[{"size":"big"}],"entries":[{"size":1}]})"}) {
    SCOPED_TRACE(text);
    auto twice = wire::decodeListing(text, kAll);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "wire: decode: json: entries: given twice");
  }
  // Over the link's limit: refused before it is read.
  const std::string big = R"({"kind":"fs-listing","text":")" + std::string(wire::kMaxMsgBytes, 'A') + R"("})";
  auto over = wire::decodeListing(big, kAll);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code(), base::Code::TooLarge);
  EXPECT_EQ(over.error().message(), "wire: decode: a listing of " + std::to_string(big.size()) +
                                        " bytes exceeds the 67108864-byte limit");
}

// Shapes a host can send to make a reader work hard: many small values
// where nothing is wanted, a list that is an object of a million members,
// and deep nesting. Each is read in one pass: what is not kept is passed
// over, the result is what the message says, and nothing recurses on the
// nesting (a million levels deep neither crash nor take long).
TEST(CappedRead, HostileShapesAreReadInOnePass) {
  const std::string empties = repeated("{}", 200'000);
  const std::string real = R"("entries":[{"name":"a","size":1},{"name":"b","size":2}])";
  struct Case {
    const char* what;
    std::string text;
    bool viewers;        // read as a viewer list, else as a listing
    const char* error;   // empty: read, with `kept` elements
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"a member holding 200,000 empty objects", R"({"kind":"fs-listing","junk":[)" + empties + "]," + real + "}", false,
       "", 2},
      {"after the list", R"({"kind":"fs-listing",)" + real + R"(,"junk":[)" + empties + "]}", false, "", 2},
      {"in another list the message may carry", R"({"kind":"fs-listing","peers":[)" + empties + "]," + real + "}",
       false, "", 2},
      {"in a member of an entry",
       R"({"kind":"fs-listing","entries":[{"name":"a","odd":[)" + empties + R"(]},{"name":"b"}]})", false, "", 2},
      {"in a member of an entry the record reads",
       R"({"kind":"fs-listing","entries":[{"name":[)" + empties + R"(]}]})", false,
       "wire: decode: json: entries[0].name: expected a string, got an array", 0},
      {"as the entries themselves", R"({"kind":"fs-listing","entries":[)" + empties + "]}", false, "", 200'000},
      {"\"viewers\" as an object of 1,000,000 members",
       R"({"kind":"viewer-list","viewers":{)" + membersOf(1'000'000) + "}}",
       true, "wire: decode: json: viewers: expected an array, got an object", 0},
      {"a million levels deep", R"({"kind":"fs-listing","junk":)" + std::string(1'000'000, '[') +
                                    std::string(1'000'000, ']') + "}",
       false, "wire: decode: json: input nested deeper than 64 levels", 0},
      {"a million levels deep, never closed", R"({"kind":"fs-listing","junk":)" + std::string(1'000'000, '{'), false,
       "wire: decode: json: parse error", 0},
      {"a million levels deep in the list", R"({"kind":"viewer-list","viewers":[{"name":"a"},{"x":)" +
                                                std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}]}",
       true, "wire: decode: json: input nested deeper than 64 levels", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t kept = 0;
    base::Result<void> got;
    if (c.viewers) {
      auto l = wire::decodeViewerList(c.text, kAll);
      if (l) kept = l->viewers.size(); else got = std::unexpected(l.error());
    } else {
      auto l = wire::decodeListing(c.text, kAll);
      if (l) {
        kept = l->entries.size();
        EXPECT_EQ(l->msg.Kind, "fs-listing");
        EXPECT_TRUE(l->msg.Peers.empty());
      } else {
        got = std::unexpected(l.error());
      }
    }
    if (*c.error) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(kept, c.kept);
    }
  }
}

// A parse error after a long run of brackets quotes only the end of the
// run: the reader keeps no copy of a run it passes over, whatever its
// length.
TEST(CappedRead, AnErrorAfterALongRunQuotesOnlyItsEnd) {
  for (const std::string& run : {repeated("{}", 500'000), std::string(1'000'000, ' '), repeated("[]", 500'000)}) {
    const std::string text = R"({"kind":"fs-listing","junk":[)" + run + ",x]}";
    auto l = wire::decodeListing(text, kAll);
    ASSERT_FALSE(l);
    EXPECT_TRUE(l.error().message().starts_with("wire: decode: json: parse error")) << l.error().message().substr(0, 80);
    EXPECT_LT(l.error().message().size(), std::size_t(64) << 10);
  }
}

// How deep a message may nest: 64 levels inside the top object are read,
// 65 are refused, as decode refuses them.
TEST(CappedRead, NestingIsBoundAsForTheWholeMessage) {
  struct Case {
    int levels;  // arrays nested as the value of an unknown member
    bool read;
  } cases[] = {{1, true}, {63, true}, {64, false}, {200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    const std::string text = R"({"kind":"fs-listing","junk":)" + std::string(std::size_t(c.levels), '[') + "1" +
                             std::string(std::size_t(c.levels), ']') + "}";
    EXPECT_EQ(bool(wire::decode(text)), c.read);
    auto l = wire::decodeListing(text, kAll);
    EXPECT_EQ(bool(l), c.read);
    if (!l) {
      EXPECT_EQ(l.error().code(), base::Code::TooLarge);
      EXPECT_EQ(l.error().message(), "wire: decode: json: input nested deeper than 64 levels");
    }
  }
}

// The stop is asked all along the text, whatever its shape, and a yes ends
// the read where it is: a listing or a viewer list that a newer one, a
// dropped link or a closed tab made useless costs no more than the text
// read until then.
TEST(CappedRead, TheStopIsAskedAllAlongTheText) {
  const std::string empties = repeated("{}", 200'000);
  struct Case {
    const char* what;
    std::string text;
    bool viewers;
  };
  const std::vector<Case> cases = {
      {"a long listing", listingText(20'000), false},
      {"a member holding 200,000 empty objects", R"({"kind":"fs-listing","junk":[)" + empties + "]}", false},
      {"one long text", R"({"kind":"fs-listing","text":")" + std::string(2'000'000, 'x') + R"("})", false},
      {"\"viewers\" as an object", R"({"kind":"viewer-list","viewers":{)" + membersOf(100'000) + "}}", true},
      {"deep nesting", R"({"kind":"viewer-list","x":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = [&](const std::function<bool()>& stop) -> base::Result<void> {
      if (c.viewers) {
        auto l = wire::decodeViewerList(c.text, 256, stop);
        if (!l) return std::unexpected(l.error());
      } else {
        auto l = wire::decodeListing(c.text, 256, stop);
        if (!l) return std::unexpected(l.error());
      }
      return {};
    };
    // Never stopped: asked at least once for every 16 KiB of text.
    std::size_t asked = 0;
    (void)read([&] {
      ++asked;
      return false;
    });
    EXPECT_GE(asked, c.text.size() / (16 << 10)) << "bytes: " << c.text.size();
    // Stopped at the third look: the read ends there.
    asked = 0;
    auto stopped = read([&] { return ++asked >= 3; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code(), base::Code::Canceled);
    EXPECT_EQ(asked, 3u);
  }
}

// A list that may not be longer than its cap is counted before any of it is
// built: one element too many refuses the message before the first is
// read (a first element of the wrong type is never reached), and texts,
// nesting and spacing inside the elements do not change the count.
TEST(CappedRead, AListThatMayNotBeLongerIsCountedBeforeItIsRead) {
  constexpr std::size_t kCap = 1'000;
  wire::Keep keep({"id", "entries"});
  keep.maxItems = kCap;
  keep.refuseLonger = true;
  const std::string odd = R"({"name":"a,]}[{\"\\","x":[[1,2],{"y":"]"}]})";
  struct Case {
    const char* what;
    std::string entries;  // the list's text between its brackets
    const char* error;    // empty: read whole
  };
  const std::vector<Case> cases = {
      {"as many as the cap, names and members holding brackets, commas and quotes", repeated(odd, kCap), ""},
      {"as many, spaced out", " " + repeated(" " + odd + " \n", kCap) + " ", ""},
      {"none", "", ""},
      {"one more than the cap, the first of the wrong type",
       R"({"name":5},)" + repeated(odd, kCap), "wire: decode: json: entries: more than 1000 elements"},
      {"as many, the first of the wrong type", R"({"name":5},)" + repeated(odd, kCap - 1),
       "wire: decode: json: entries[0].name: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto k = wire::decodeKept(R"({"kind":"fsx-r","id":7,"entries":[)" + c.entries + "]}", keep, nullptr, "stopped");
    if (*c.error) {
      ASSERT_FALSE(k);
      EXPECT_TRUE(k.error().message().starts_with(c.error)) << k.error().message();
    } else {
      ASSERT_TRUE(k) << k.error().message();
      EXPECT_EQ(k->msg.Entries.size(), c.entries.empty() ? 0 : kCap);
      if (!c.entries.empty()) {
        EXPECT_EQ(k->msg.Entries.back().Name, "a,]}[{\"\\");
      }
    }
  }
  // Told from the other refusals of a message too large.
  auto over = wire::decodeKept(R"({"kind":"fsx-r","entries":[)" + repeated("{}", kCap + 1) + "]}", keep);
  ASSERT_FALSE(over);
  EXPECT_TRUE(wire::listOverCap(over.error()));
  auto deep = wire::decodeKept(R"({"kind":"fsx-r","entries":[{"x":)" + std::string(100, '[') + std::string(100, ']') +
                                   "}]}",
                               keep);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().is(base::Code::TooLarge));
  EXPECT_FALSE(wire::listOverCap(deep.error()));
}

// A list longer than its cap refuses the message with a code of its own,
// though only once the text is read: the list is passed over unbuilt and
// the message's other members are still read, so the caller learns which
// message it refuses ("id") wherever the host writes it. A host writes the
// record's order, "entries" before "id".
TEST(CappedRead, AListOverItsCapStillTellsTheOtherMembers) {
  constexpr std::size_t kCap = 1'000;
  wire::Keep keep({"id", "entries", "path", "error"});
  keep.maxItems = kCap;
  keep.refuseLonger = true;
  auto answer = [](std::size_t n) {
    wire::Msg m;
    m.Kind = "fsx-r";
    m.ID = 77;
    m.Path = "/srv/big";
    m.Size = 5;  // not kept
    for (std::size_t i = 0; i < n; ++i) m.Entries.push_back(fileNo(int(i)));
    m.Peers = {{"p", "peer", "10.0.0.1", 1, "1.0"}};  // a list not kept
    return wire::encode(m).value();
  };
  const std::string over = answer(kCap + 1);
  ASSERT_LT(over.find("\"entries\""), over.find("\"id\""));
  wire::Msg partial;
  partial.Text = "left from before";
  auto k = wire::decodeKept(over, keep, nullptr, "stopped", &partial);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().code(), base::Code::OverCap);
  EXPECT_TRUE(wire::listOverCap(k.error()));
  EXPECT_EQ(k.error().message(), "wire: decode: json: entries: more than 1000 elements");
  wire::Msg want;
  want.Kind = "fsx-r";
  want.ID = 77;
  want.Path = "/srv/big";
  EXPECT_EQ(partial, want);
  // As many as the cap: read whole.
  auto whole = wire::decodeKept(answer(kCap), keep, nullptr, "stopped", &partial);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->msg.ID, 77);
  EXPECT_EQ(whole->msg.Entries.size(), kCap);

  // Hostile shapes: what is learnt of the message beside the list, and
  // what comes first when the text fails too.
  const std::string many = repeated(R"({"id":5,"name":"x"})", kCap + 1);
  struct Case {
    const char* what;
    std::string text;
    base::Code code;
    std::int64_t id;  // what partial says
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"the id first", R"({"kind":"fsx-r","id":9,"entries":[)" + many + "]}", base::Code::OverCap, 9, "fsx-r"},
      {"the kind and the id after junk that names an id",
       R"({"entries":[)" + many + R"(],"junk":[{"id":5},{"ID":6}],"Kind":"fsx-r","iD":9})", base::Code::OverCap, 9,
       "fsx-r"},
      {"the list nested in itself", R"({"kind":"fsx-r","entries":[)" + many + R"(,[[{"id":3}]]],"id":9})",
       base::Code::OverCap, 9, "fsx-r"},
      {"the text cut short after the id", R"({"kind":"fsx-r","entries":[)" + many + R"(],"id":9,"path":)",
       base::Code::Invalid, 9, "fsx-r"},
      {"the text broken after the list", R"({"kind":"fsx-r","entries":[)" + many + R"(],"id":9 "path":"/"})",
       base::Code::Invalid, 9, "fsx-r"},
      {"the list broken", R"({"kind":"fsx-r","entries":[)" + many + R"(,{"name":"a}],"id":9})", base::Code::Invalid, 0,
       "fsx-r"},
      {"a member of the wrong type after the list", R"({"kind":"fsx-r","entries":[)" + many + R"(],"id":"nine"})",
       base::Code::OverCap, 0, "fsx-r"},
      {"too deep after the list", R"({"kind":"fsx-r","entries":[)" + many + R"(],"id":9,"junk":)" +
                                      std::string(100, '[') + std::string(100, ']') + "}",
       base::Code::TooLarge, 9, "fsx-r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wire::Msg p;
    auto got = wire::decodeKept(c.text, keep, nullptr, "stopped", &p);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), c.code) << got.error().message();
    EXPECT_EQ(p.ID, c.id);
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_TRUE(p.Entries.empty());
  }
}

// Any other failure gives what was read before it, as far as the record's
// reader takes it; a stop too.
TEST(CappedRead, AFailedReadGivesWhatWasReadBeforeIt) {
  wire::Keep keep({"id", "path", "entries"});
  struct Case {
    const char* what;
    std::string text;
    const char* path;  // what partial says
    std::int64_t id;
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      {"an entry of the wrong type", R"({"kind":"fsx-r","path":"/p","entries":[{},{"size":"big"}],"id":3})", "/p", 0, 1},
      {"cut short", R"({"kind":"fsx-r","path":"/p","id":3,"entries":[{"name":"a"},{"name":)", "/p", 3, 1},
      {"nothing read", "[", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wire::Msg p;
    ASSERT_FALSE(wire::decodeKept(c.text, keep, nullptr, "stopped", &p));
    EXPECT_EQ(p.Path, c.path);
    EXPECT_EQ(p.ID, c.id);
    EXPECT_EQ(p.Entries.size(), c.entries);
  }
  // Stopped halfway through a long listing: the members before its list.
  const std::string text = listingText(20'000);
  int asked = 0;
  wire::Msg p;
  auto stopped = wire::decodeKept(text, wire::Keep(), [&] { return ++asked >= 3; }, "stopped", &p);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), base::Code::Canceled);
  EXPECT_EQ(stopped.error().message(), "wire: decode: stopped");
  EXPECT_EQ(p.Kind, "fs-listing");
  EXPECT_EQ(p.Path, "/srv/share");
  EXPECT_EQ(p.ID, 0);  // written after the entries
}
