/*
 * Checks how a message and its companion records turn into JSON text and back, by exact text, by
 * value, and by error message and code. One table pairs a setter with the member text it must
 * yield; it drives a test that sets one field at a time and another that sets them all, so its
 * rows have to stand in encoding order. Separate tests cover zero values, letter case, refused
 * input and numbers JSON cannot express. The large data tests run the message functions beside the
 * plain JSON functions and compare the two. The viewer list tests build a list with the encoder,
 * read it under a cap, and check which entries are kept and how many are only counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "wire/keep.hpp"
#include "wire/msg.hpp"

namespace {

// One row of the table: the setter and the text must describe the same value, since the tests
// compare the encoding of the one with the other byte for byte.
struct Field {
  // The key in the exact spelling the encoder writes; the round-trip test searches for it in
  // `json` to change its case.
  const char* key;
  // It must leave the message different from a default one, or the member would be left out of the
  // encoding and the row would prove nothing.
  std::function<void(wire::Msg&)> set;  // a value that is not empty
  // Holds key and value without a comma or braces, because the tests add those themselves.
  std::string json;  // the member as written
};

// Every member of Msg after "kind", in the order the encoder writes them.
const std::vector<Field>& fields() {
  // Built on the first call and shared by the tests, which only read it. The values are picked for
  // their edges too: the largest signed and unsigned 64-bit integers, negative numbers, a double
  // written with an exponent, and text that needs escapes beside a non-ASCII letter written as it
  // is.
  static const std::vector<Field> f = {
      {"state", [](wire::Msg& m) { m.State = "accepted"; }, R"("state":"accepted")"},
      {"control", [](wire::Msg& m) { m.Control = true; }, R"("control":true)"},
      {"version", [](wire::Msg& m) { m.Version = "3.0.38"; }, R"("version":"3.0.38")"},
      {"platform", [](wire::Msg& m) { m.Platform = "windows"; }, R"("platform":"windows")"},
      {"deskid", [](wire::Msg& m) { m.DeskID = "1234567890"; }, R"("deskid":"1234567890")"},
      {"token", [](wire::Msg& m) { m.Token = "tok"; }, R"("token":"tok")"},
      {"resume", [](wire::Msg& m) { m.Resume = "res"; }, R"("resume":"res")"},
      {"codecs", [](wire::Msg& m) { m.Codecs = {"h264", "jpeg"}; }, R"("codecs":["h264","jpeg"])"},
      {"free", [](wire::Msg& m) { m.Free = 1LL << 40; }, R"("free":1099511627776)"},
      {"total", [](wire::Msg& m) { m.Total = std::numeric_limits<std::int64_t>::max(); }, R"("total":9223372036854775807)"},
      {"noaudio", [](wire::Msg& m) { m.NoAudio = true; }, R"("noaudio":true)"},
      {"norestart", [](wire::Msg& m) { m.NoRestart = true; }, R"("norestart":true)"},
      {"nofiles", [](wire::Msg& m) { m.NoFiles = true; }, R"("nofiles":true)"},
      {"folder", [](wire::Msg& m) { m.Folder = "C:\\Shared"; }, R"("folder":"C:\\Shared")"},
      {"caps", [](wire::Msg& m) { m.Caps = {"view", "delete"}; }, R"("caps":["view","delete"])"},
      {"access", [](wire::Msg& m) { m.Access = "full"; }, R"("access":"full")"},
      {"until", [](wire::Msg& m) { m.Until = "2025-03-07T14:00:00Z"; }, R"("until":"2025-03-07T14:00:00Z")"},
      {"summary", [](wire::Msg& m) { m.Summary = "sum"; }, R"("summary":"sum")"},
      {"x", [](wire::Msg& m) { m.X = 0.5; }, R"("x":0.5)"},
      {"y", [](wire::Msg& m) { m.Y = 1; }, R"("y":1.0)"},
      {"dx", [](wire::Msg& m) { m.DX = -1.25; }, R"("dx":-1.25)"},
      {"dy", [](wire::Msg& m) { m.DY = 1e-7; }, R"("dy":1e-07)"},
      {"button", [](wire::Msg& m) { m.Button = 2; }, R"("button":2)"},
      {"down", [](wire::Msg& m) { m.Down = true; }, R"("down":true)"},
      {"code", [](wire::Msg& m) { m.Code = "KeyA"; }, R"("code":"KeyA")"},
      {"cursor", [](wire::Msg& m) { m.Cursor = "pointer"; }, R"("cursor":"pointer")"},
      {"count", [](wire::Msg& m) { m.Count = 3; }, R"("count":3)"},
      {"index", [](wire::Msg& m) { m.Index = -1; }, R"("index":-1)"},
      {"value", [](wire::Msg& m) { m.Value = 48000; }, R"("value":48000)"},
      {"kbps", [](wire::Msg& m) { m.Kbps = 900; }, R"("kbps":900)"},
      {"fps", [](wire::Msg& m) { m.Fps = 30; }, R"("fps":30)"},
      {"colors", [](wire::Msg& m) { m.Colors = 16; }, R"("colors":16)"},
      {"text", [](wire::Msg& m) { m.Text = "line1\nline2 \"q\" \u00e9"; }, "\"text\":\"line1\\nline2 \\\"q\\\" \u00e9\""},
      {"name", [](wire::Msg& m) { m.Name = "me@pc"; }, R"("name":"me@pc")"},
      {"data", [](wire::Msg& m) { m.Data = "AAEC"; }, R"("data":"AAEC")"},
      {"error", [](wire::Msg& m) { m.Error = "denied"; }, R"("error":"denied")"},
      {"fromHost", [](wire::Msg& m) { m.FromHost = true; }, R"("fromHost":true)"},
      {"ts", [](wire::Msg& m) { m.Ts = 1741356309; }, R"("ts":1741356309)"},
      {"reason", [](wire::Msg& m) { m.Reason = "not-accepted"; }, R"("reason":"not-accepted")"},
      {"path", [](wire::Msg& m) { m.Path = "/home/u"; }, R"("path":"/home/u")"},
      {"phase", [](wire::Msg& m) { m.Phase = 1; }, R"("phase":1)"},
      {"parent", [](wire::Msg& m) { m.Parent = "/home"; }, R"("parent":"/home")"},
      {"to", [](wire::Msg& m) { m.To = "/b"; }, R"("to":"/b")"},
      {"entries",
       [](wire::Msg& m) {
         // The first entry leaves its optional members at zero, so just name, dir and size are
         // written, even though dir is false and size is 0. The second sets them all and so fixes
         // their order.
         m.Entries = {{.Name = "a.txt", .Size = 0},
                      {.Name = "d", .IsDir = true, .Size = 4096, .Mtime = 5, .Created = 4, .Items = 2, .Hidden = true}};
       },
       R"("entries":[{"name":"a.txt","dir":false,"size":0},{"name":"d","dir":true,"size":4096,"mtime":5,"created":4,"items":2,"hidden":true}])"},
      {"size", [](wire::Msg& m) { m.Size = 300000; }, R"("size":300000)"},
      {"offset", [](wire::Msg& m) { m.Offset = 1000; }, R"("offset":1000)"},
      {"mtime", [](wire::Msg& m) { m.Mtime = -1; }, R"("mtime":-1)"},
      {"sum", [](wire::Msg& m) { m.Sum = std::string(64, 'a'); }, "\"sum\":\"" + std::string(64, 'a') + "\""},
      {"overwrite", [](wire::Msg& m) { m.Overwrite = true; }, R"("overwrite":true)"},
      {"exists", [](wire::Msg& m) { m.Exists = true; }, R"("exists":true)"},
      {"isdir", [](wire::Msg& m) { m.IsDir = true; }, R"("isdir":true)"},
      {"verified", [](wire::Msg& m) { m.Verified = true; }, R"("verified":true)"},
      {"resumed", [](wire::Msg& m) { m.Resumed = true; }, R"("resumed":true)"},
      {"id", [](wire::Msg& m) { m.ID = 2147483647; }, R"("id":2147483647)"},
      {"length", [](wire::Msg& m) { m.Length = 131072; }, R"("length":131072)"},
      {"n", [](wire::Msg& m) { m.N = 7; }, R"("n":7)"},
      {"peers",
       [](wire::Msg& m) { m.Peers = {{}, {.ID = "1", .Name = "pc", .IP = "10.0.0.2", .Port = 9150, .Version = "3"}}; },
       R"("peers":[{"id":"","name":"","ip":"","port":0,"version":""},{"id":"1","name":"pc","ip":"10.0.0.2","port":9150,"version":"3"}])"},
      {"viewers",
       [](wire::Msg& m) { m.Viewers = {{.ID = 0}, {.ID = 18446744073709551615ull, .Name = "v", .Control = true, .Since = 9, .Self = true}}; },
       R"("viewers":[{"id":0,"name":""},{"id":18446744073709551615,"name":"v","control":true,"since":9,"self":true}])"},
      {"from", [](wire::Msg& m) { m.From = 18446744073709551615ull; }, R"("from":18446744073709551615)"},
      {"holder", [](wire::Msg& m) { m.Holder = 1; }, R"("holder":1)"},
      {"answer", [](wire::Msg& m) { m.Answer = "yes"; }, R"("answer":"yes")"},
  };
  return f;
}

// The argument is a copy, so the caller's key stays as it was. The cast to unsigned char matters
// because std::toupper is undefined for negative values other than EOF, which a plain char may
// hold. Keys are expected not to be empty.
std::string upperFirst(std::string s) {
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// Takes each row through three steps: encode it alone, decode that text, then decode it again with
// altered keys. An exact match of the text also shows that no unset member slips in.
TEST(Msg, EveryFieldRoundTripsAndTravelsAloneWhenSet) {
  // Pins the number of rows, so one dropped by accident is noticed. It counts the table and not
  // the members of Msg: a new member needs its own row, and this number raised with it.
  ASSERT_EQ(fields().size(), 61u);
  for (const Field& f : fields()) {
    // A fresh message for each row, so that no field set by an earlier row is carried along.
    wire::Msg m{.Kind = "k"};
    f.set(m);
    // Guards the row itself: a setter that changed nothing would still round-trip.
    ASSERT_NE(m, wire::Msg{.Kind = "k"}) << f.key;
    auto text = wire::encode(m);
    ASSERT_TRUE(text.has_value()) << f.key << ": " << text.error().message();
    EXPECT_EQ(*text, R"({"kind":"k",)" + f.json + "}") << f.key;
    auto back = wire::decode(*text);
    ASSERT_TRUE(back.has_value()) << f.key << ": " << back.error().message();
    EXPECT_EQ(*back, m) << f.key;

    // Keys are read whatever their letter case.
    std::string key = std::string("\"") + f.key + "\":";
    // The search text includes the quotes and the colon, so a value that happens to contain the
    // same letters is left alone. For "state" the result is {"KIND":"k","State":"accepted"}. In
    // rows holding lists of records only the outer key changes; the keys inside keep their
    // spelling.
    std::string shouted = "{\"KIND\":\"k\"," + base::replaceAll(f.json, key, "\"" + upperFirst(f.key) + "\":") + "}";
    auto fromShout = wire::decode(shouted);
    ASSERT_TRUE(fromShout.has_value()) << shouted << ": " << fromShout.error().message();
    EXPECT_EQ(*fromShout, m) << shouted;
  }
}

// Setting all the fields in one message shows what single fields cannot: the order of members, the
// commas between them, and that no setter disturbs another's field.
TEST(Msg, AllFieldsTogetherKeepTheRecordOrder) {
  wire::Msg m{.Kind = "all"};
  std::string want = R"({"kind":"all")";
  for (const Field& f : fields()) {
    f.set(m);
    // The expected text grows in table order, starting
    // {"kind":"all","state":"accepted","control":true. Moving a row without moving the member in
    // the encoder therefore fails the comparison below.
    want += "," + f.json;
  }
  want += "}";
  auto text = wire::encode(m);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, want);
  auto back = wire::decode(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, m);
}

// Leaving out zeros loses nothing only because an absent member reads back as zero; the two halves
// of that rule are checked together here.
TEST(Msg, ZeroValuesAreAbsentAndAbsentMembersReadAsZero) {
  // The kind is the exception: it is written even when empty.
  EXPECT_EQ(wire::encode(wire::Msg{}).value(), R"({"kind":""})");
  EXPECT_EQ(wire::encode(wire::Msg{.Kind = "consent", .State = "accepted"}).value(), R"({"kind":"consent","state":"accepted"})");
  // The left button released at the top-left corner: every field is zero.
  wire::Msg button{.Kind = "button", .X = 0, .Y = 0, .Button = 0, .Down = false};
  EXPECT_EQ(wire::encode(button).value(), R"({"kind":"button"})");
  // The reader cannot tell a zero that was sent from a member that was not; both give an equal
  // message.
  EXPECT_EQ(wire::decode(R"({"kind":"button"})").value(), button);
  // -0.0 is zero too.
  EXPECT_EQ(wire::encode(wire::Msg{.Kind = "move", .X = -0.0}).value(), R"({"kind":"move"})");
  // An explicit null counts as absent, whether the member is a text, a list or a number.
  EXPECT_EQ(wire::decode(R"({"kind":"x","text":null,"entries":null,"button":null})").value(), wire::Msg{.Kind = "x"});
}

// Unknown members are passed over whatever they hold, nested values and a number as large as 1e300
// included.
TEST(Msg, ReadsKeysInAnyCaseAndIgnoresUnknownOnes) {
  // In the last text the kind comes twice in different case, and "other" must not replace
  // "consent". This differs from a key repeated in the same spelling, where the later member wins,
  // as the large payload test shows for "data".
  for (const char* text : {R"({"Kind":"consent","State":"accepted"})", R"({"KIND":"consent","sTaTe":"accepted"})",
                           R"({"kind":"consent","state":"accepted","extra":{"deep":[1,2,{"x":null}]},"more":1e300})",
                           R"({"kind":"consent","Kind":"other","state":"accepted"})"}) {
    auto m = wire::decode(text);
    ASSERT_TRUE(m.has_value()) << text << ": " << m.error().message();
    EXPECT_EQ(*m, (wire::Msg{.Kind = "consent", .State = "accepted"})) << text;
  }
  // Letter case is ignored inside the records of a list as well, not only at the top level.
  auto m = wire::decode(R"({"kind":"fs-listing","ENTRIES":[{"NAME":"a","Dir":true,"sIZE":3}],"Viewers":[{"ID":5,"Self":true}]})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Entries, (std::vector<wire::DirEntry>{{.Name = "a", .IsDir = true, .Size = 3}}));
  EXPECT_EQ(m->Viewers, (std::vector<wire::Viewer>{{.ID = 5, .Self = true}}));
}

// An error must say where the trouble lies, down to the index in a list, and carry a code that
// tells malformed input (Invalid) from input past a size or depth limit (TooLarge).
TEST(Msg, MalformedOrOversizedInputGivesAClearError) {
  struct Case {
    std::string text;
    const char* error;  // the start of the message
    // Compared in full, unlike the message, of which just the start is fixed.
    base::Code code;
  };
  // Where a number fails depends on its size: 1e999 does not fit a double and is refused while
  // parsing, with no member named, whereas 100000000000000000000 parses as 1e+20 and is refused
  // only when it must fit the 64-bit button. The hundred brackets are well-formed JSON, so it is
  // depth alone, 100 against 64, that refuses them.
  const std::vector<Case> cases = {
      {"", "wire: decode: json: parse error", base::Code::Invalid},
      {"not json", "wire: decode: json: parse error", base::Code::Invalid},
      {R"({"kind":"a"})" "\n" R"({"kind":"b"})", "wire: decode: json: parse error", base::Code::Invalid},
      {R"({"kind":"a")", "wire: decode: json: parse error", base::Code::Invalid},
      {R"(["kind"])", "wire: decode: json: expected an object, got an array", base::Code::Invalid},
      {R"("kind")", "wire: decode: json: expected an object, got a string", base::Code::Invalid},
      {"null", "wire: decode: json: expected an object, got null", base::Code::Invalid},
      {R"({"kind":7})", "wire: decode: json: kind: expected a string, got an integer", base::Code::Invalid},
      {R"({"down":"yes"})", "wire: decode: json: down: expected a boolean, got a string", base::Code::Invalid},
      {R"({"button":1.5})", "wire: decode: json: button: expected an integer, got 1.5", base::Code::Invalid},
      {R"({"button":100000000000000000000})", "wire: decode: json: button: 1e+20 is out of range for a 64-bit signed integer", base::Code::Invalid},
      {R"({"from":-1})", "wire: decode: json: from: -1 is out of range for a 64-bit unsigned integer", base::Code::Invalid},
      {R"({"x":1e999})", "wire: decode: json: number overflow parsing '1e999'", base::Code::Invalid},
      {R"({"x":"0.5"})", "wire: decode: json: x: expected a number, got a string", base::Code::Invalid},
      {R"({"codecs":"h264"})", "wire: decode: json: codecs: expected an array, got a string", base::Code::Invalid},
      {R"({"entries":[{"name":"a","size":"big"}]})", "wire: decode: json: entries[0].size: expected an integer, got a string", base::Code::Invalid},
      {R"({"viewers":[{"id":-5}]})", "wire: decode: json: viewers[0].id: -5 is out of range for a 64-bit unsigned integer", base::Code::Invalid},
      {R"({"peers":[{"port":"9150"}]})", "wire: decode: json: peers[0].port: expected an integer, got a string", base::Code::Invalid},
      {std::string(100, '[') + std::string(100, ']'), "wire: decode: json: input nested deeper than 64 levels", base::Code::TooLarge},
  };
  for (const Case& c : cases) {
    auto m = wire::decode(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    // A prefix is enough here because the parser may add details of its own after "parse error".
    EXPECT_TRUE(m.error().message().starts_with(c.error)) << c.text << " gave: " << m.error().message();
    EXPECT_EQ(m.error().code(), c.code) << c.text;
  }

  // A payload over the link's own limit is refused before it is parsed.
  std::string big = R"({"kind":"clipboard","text":")" + std::string(wire::kMaxMsgBytes, 'A') + R"("})";
  auto m = wire::decode(big);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().code(), base::Code::TooLarge);
  EXPECT_EQ(m.error().message(),
            "wire: decode: json: input of " + std::to_string(big.size()) + " bytes exceeds the 67108864-byte limit");
  // One just inside the limit is delivered whole.
  std::string fits = R"({"kind":"clipboard","text":")" + std::string(wire::kMaxMsgBytes - 30, 'A') + R"("})";
  // The text is framed by 28 bytes before it and 2 after, hence the 30 taken off: `fits` is
  // exactly 67108864 bytes long, so the limit itself is still allowed. `big` above, with the same
  // frame around a full-size text, is 30 bytes over.
  ASSERT_LE(fits.size(), wire::kMaxMsgBytes);
  auto ok = wire::decode(fits);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->Text.size(), wire::kMaxMsgBytes - 30);
}

// JSON has no notation for NaN or the infinities, so encoding fails as a whole instead of writing
// a substitute. X is finite, which lets the message show that the error names the offending
// member, y, along with the kind.
TEST(Msg, ANumberThatIsNotFiniteCannotBeEncoded) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    auto out = wire::encode(wire::Msg{.Kind = "move", .X = 0.5, .Y = bad});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "wire: encode move: json: y: cannot write a number that is not finite");
  }
}

// Inside a list, a record keeps certain members even at zero, unlike the message around it. For an
// entry the optional ones are mtime, created, items and hidden; for a viewer control, since and
// self; a peer has none.
TEST(Msg, CompanionRecordsWriteTheirFixedMembers) {
  EXPECT_EQ(base::encodeJson(wire::DirEntry{}).value(), R"({"name":"","dir":false,"size":0})");
  EXPECT_EQ(base::encodeJson(wire::Viewer{}).value(), R"({"id":0,"name":""})");
  EXPECT_EQ(base::encodeJson(wire::LANPeer{}).value(), R"({"id":"","name":"","ip":"","port":0,"version":""})");
}

namespace {

// Makes a repeatable text in the base64 alphabet. As 7 shares no factor with 64, each full block
// of 64 characters uses every letter once, and i / 64 shifts the next block by one: position 0
// gives A, position 1 gives H, position 64 gives B. The last two characters become '=' whatever n
// is, so a length such as 4095 is not a whole number of base64 groups; the tests treat it as text
// and never decode it.
std::string bigBase64(std::size_t n) {
  static const char alpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, 'A');
  for (std::size_t i = 0; i < n; ++i) s[i] = alpha[(i * 7 + i / 64) % 64];
  if (n >= 2) s[n - 1] = s[n - 2] = '=';
  return s;
}

// Large data texts skip the JSON library's character walk; the text on the
// wire and the message read back must be exactly what the library gives.
TEST(Wire, LargeDataTextsEncodeAndDecodeAsTheLibraryDoes) {
  // Two neighbouring lengths and one of a mebibyte are plain base64. The other three are long as
  // well, but hold characters outside that alphabet, placed in the middle, near the end or at the
  // very end, so a check of just the first characters would not notice them.
  const std::vector<std::string> datas = {
      bigBase64(4095), bigBase64(4096), bigBase64(1 << 20),
      std::string(5000, 'a') + "\"quoted\\" + std::string(5000, 'b'),  // needs escapes
      std::string(5000, 'x') + "\x01" + std::string(10, 'y'),              // a control character
      std::string(6000, 'z') + "\xc3\xa9",                                // not ASCII
  };
  for (const auto& d : datas) {
    wire::Msg m;
    m.Kind = "fsx-write";
    m.Path = "/a \"quoted\" \\ path";
    m.Text = "\"data\":\"\\u0001\"";  // the stand-in's written form as a plain text
    m.Offset = 1 << 20;
    m.Data = d;
    auto fast = wire::encode(m);
    // The yardstick: the same message written by the plain JSON encoder, with no shortcut for the
    // data.
    auto plain = base::encodeJson(m);
    ASSERT_TRUE(fast && plain);
    // Prints the length on failure, as the data itself can be a megabyte long.
    EXPECT_EQ(*fast, *plain) << d.size();
    auto back = wire::decode(*fast);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->Data, d);
    EXPECT_EQ(back->Path, m.Path);
    // Together with the path, this shows that members around the data survive, even a text that
    // itself reads like a data member.
    EXPECT_EQ(back->Text, m.Text);
    EXPECT_EQ(back->Offset, m.Offset);
  }
}

// Payloads from the peer that look like the fast case but are not: the
// result (message or error text) is the library's in every one.
TEST(Wire, LargeDataPayloadsDecodeAsTheLibraryDoes) {
  const std::string b = bigBase64(8192);
  // The mix holds both valid and refused payloads. Searching for "data" followed by a long text
  // would go wrong on several: the same characters occur inside another text, within a nested
  // entry, in an array, and before a second data member that replaces the first.
  const std::vector<std::string> payloads = {
      "{ \"kind\" : \"fsx-read\" , \"data\" :\n \"" + b + "\" }",
      "{\"kind\":\"x\",\"data\":\"" + b + "\",\"data\":\"\"}",          // the later member wins
      "{\"kind\":\"x\",\"data\":\"\",\"data\":\"" + b + "\"}",
      "{\"kind\":\"x\",\"text\":\"\\\"data\\\":\\\"" + b + "\"}",      // inside a text
      "{\"kind\":\"x\",\"entries\":[{\"data\":\"" + b + "\"}]}",       // nested
      "{\"kind\":\"x\",\"data\":\"" + b + "\"",                         // truncated
      "{\"kind\":\"x\",\"data\":\"" + b + "\"} trailing",
      "{\"kind\":\"x\",\"data\":\"" + b + "\",\"offset\":\"not a number\"}",
      "{\"kind\":\"x\",\"data\":\"" + b + "\\u0041\"}",                 // an escape
      "{\"kind\":\"x\",\"data\":12345,\"text\":\"" + b + "\"}",        // the wrong type
      "[\"data\",\"" + b + "\"]",
  };
  for (const auto& p : payloads) {
    auto fast = wire::decode(p);
    wire::Msg ref;
    // The reference read gets the same byte limit as the message reader, so the two cannot
    // disagree over size.
    auto st = base::decodeJson(p, ref, {.maxBytes = wire::kMaxMsgBytes});
    // Must come first: the values below can be compared only when both reads succeeded, and the
    // errors only when both failed.
    ASSERT_EQ(bool(fast), bool(st)) << p.substr(0, 80);
    if (!fast) {
      // The message reader adds its own prefix and must otherwise pass the error on word for word.
      EXPECT_EQ(fast.error().message(), "wire: decode: " + st.error().message()) << p.substr(0, 80);
      continue;
    }
    EXPECT_EQ(fast->Data, ref.Data) << p.substr(0, 80);
    EXPECT_EQ(fast->Text, ref.Text);
    EXPECT_EQ(fast->Kind, ref.Kind);
  }
}

}  // namespace

namespace {

// A list of n viewers, the one at selfAt marked as the receiving viewer
// (with kEverySelf, every one of them; from selfFrom on, all after it too).
constexpr int kEverySelf = -2;
// Passing -1 for selfAt marks nobody, since no index is negative, and -1 for selfFrom switches the
// range off; that is why kEverySelf needs a value of its own. The two can be combined: selfAt 3
// with selfFrom 200 marks entry 3 and all from 200 on.
std::string viewerListJson(int n, int selfAt, int selfFrom = -1) {
  wire::Msg m;
  m.Kind = "viewer-list";
  for (int i = 0; i < n; ++i) {
    const bool self = i == selfAt || selfAt == kEverySelf || (selfFrom >= 0 && i >= selfFrom);
    // The values go in by position: id, name, control, since, self. Ids start at 1, and the first
    // viewer alone has control.
    m.Viewers.push_back({std::uint64_t(i + 1), "viewer " + std::to_string(i), i == 0, 0, self});
  }
  // With n at 0 the encoder leaves the empty list out, so the reader is given a text with no
  // viewers member at all.
  return *wire::encode(m);
}

}  // namespace

// A viewer list is read as it comes: the first ones are kept, and beyond
// them only the receiving viewer's own entry; the rest are counted. One
// entry at most is that own entry, the first one marked, however many
// entries are marked so. The checks of decode hold for it as a
// whole.
TEST(Wire, AViewerListKeepsTheFirstAndItsOwnAndCountsTheRest) {
  // `kept` can exceed `cap` by one at most, when the first marked entry lies beyond it. For 300
  // entries with the mark at 299, the first 256 and that one make 257, leaving 43 counted. With
  // marks at 3 and from 200 on, entry 3 already is the viewer's own, so nothing past the cap is
  // kept: 256 and 744.
  struct Case {
    int n, selfAt;
    std::size_t cap;
    std::size_t kept, more;
    bool selfKept;
    int selfFrom = -1;
  } cases[] = {
      {3, 1, 256, 3, 0, true},          // all of a short list
      {300, 2, 256, 256, 44, true},     // its own among the first
      {300, 299, 256, 257, 43, true},   // its own after the cap: kept too
      {300, -1, 256, 256, 44, false},   // none of them is this viewer
      {0, -1, 256, 0, 0, false},
      {300, kEverySelf, 256, 256, 44, true},       // every entry "this viewer": the first is, none kept past the cap
      {30000, kEverySelf, 256, 256, 29744, true},  // however long the list
      {1000, -1, 256, 257, 743, true, 600},        // all after the 600th: the first of them kept
      {1000, 3, 256, 256, 744, true, 200},         // within the cap and past it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " at " + std::to_string(c.selfAt) + " from " + std::to_string(c.selfFrom));
    auto l = wire::decodeViewerList(viewerListJson(c.n, c.selfAt, c.selfFrom), c.cap);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_EQ(l->msg.Kind, "viewer-list");
    // The entries are handed over in `viewers` beside the message; its own list stays empty, so
    // callers must not look for them there.
    EXPECT_TRUE(l->msg.Viewers.empty());
    EXPECT_EQ(l->viewers.size(), c.kept);
    EXPECT_EQ(l->more, c.more);
    // No entry is lost without being counted, so the full length of the list can still be told.
    EXPECT_EQ(l->viewers.size() + l->more, std::size_t(c.n));
    // At most one entry is this viewer, however many the host marks.
    const auto selves = std::count_if(l->viewers.begin(), l->viewers.end(), [](const wire::Viewer& v) { return v.Self; });
    // Marks after the first are cleared even on entries that are kept: when all 300 are marked,
    // 256 stay and one of them has Self set.
    EXPECT_EQ(selves, c.selfKept ? 1 : 0);
    // The empty list has no first entry to look at.
    if (!l->viewers.empty()) {
      EXPECT_EQ(l->viewers[0].Name, "viewer 0");
    }
  }
  // Errors read as they do from decode, index included, though the entries are taken one by one. A
  // second viewers member is refused, even when its key differs in case.
  struct Bad {
    std::string text;
    const char* error;
  } bad[] = {
      {R"({"kind":"viewer-list","viewers":[{"id":-5}]})",
       "wire: decode: json: viewers[0].id: -5 is out of range for a 64-bit unsigned integer"},
      {R"({"kind":"viewer-list","viewers":[],"Viewers":[]})", "wire: decode: json: viewers: given twice"},
      {R"({"kind":7,"viewers":[]})", "wire: decode: json: kind: expected a string, got an integer"},
      {R"({"kind":"viewer-list","viewers":[)", "wire: decode: json: parse error"},
  };
  for (const auto& b : bad) {
    auto l = wire::decodeViewerList(b.text, 256);
    ASSERT_FALSE(l) << b.text;
    EXPECT_TRUE(l.error().message().starts_with(b.error)) << l.error().message();
  }
  // Stopped on the way by a newer one.
  auto stopped = wire::decodeViewerList(viewerListJson(10000, 5), 256, [] { return true; });
  // The callback says to stop, so even a well-formed list yields an error, and its code sets it
  // apart from bad input.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), base::Code::Canceled);
}
