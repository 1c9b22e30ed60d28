// JSON read token by token: every token and value a text holds, the faults
// of a text found wherever they lie (passed over or not) with where they
// are, nesting bounded, and a stop asked all along the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json_scan.hpp"

namespace {

using Tok = base::JsonScan::Tok;

// The tokens of a text as words: "{", "key:a", "text:b", "int:-1",
// "uint:1", "float:0.5", "true", ... "end", or "fail:<message>".
std::vector<std::string> tokens(std::string_view text, bool decode = true) {
  base::JsonScan s(text);
  std::vector<std::string> out;
  for (;;) {
    const Tok t = s.next(decode);
    switch (t) {
      case Tok::ObjectBegin:
        out.push_back("{");
        break;
      case Tok::ObjectEnd:
        out.push_back("}");
        break;
      case Tok::ArrayBegin:
        out.push_back("[");
        break;
      case Tok::ArrayEnd:
        out.push_back("]");
        break;
      case Tok::Key:
        out.push_back("key:" + std::string(s.text()));
        break;
      case Tok::Text:
        out.push_back("text:" + std::string(s.text()));
        break;
      case Tok::Int:
        out.push_back("int:" + std::to_string(s.int64()));
        break;
      case Tok::Uint:
        out.push_back("uint:" + std::to_string(s.uint64()));
        break;
      case Tok::Float: {
        char b[40];
        std::snprintf(b, sizeof b, "float:%.17g", s.real());
        out.push_back(b);
        break;
      }
      case Tok::True:
        out.push_back("true");
        break;
      case Tok::False:
        out.push_back("false");
        break;
      case Tok::Null:
        out.push_back("null");
        break;
      case Tok::End:
        out.push_back("end");
        return out;
      case Tok::Fail:
        out.push_back("fail:" + s.error().message());
        return out;
    }
  }
}

std::string last(std::string_view text) { return tokens(text).back(); }

}  // namespace

TEST(JsonScan, ReadsEveryTokenOfAText) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tokens(R"( {"a" : [1, -2, 0.5, true, false, null, "x", {}, []], "b\u00e9":{"c":""}} )"),
            (V{"{", "key:a", "[", "uint:1", "int:-2", "float:0.5", "true", "false", "null", "text:x", "{", "}", "[", "]",
               "]", "key:b\u00e9", "{", "key:c", "text:", "}", "}", "end"}));
  EXPECT_EQ(tokens("7"), (V{"uint:7", "end"}));
  EXPECT_EQ(tokens("\"top\"\n"), (V{"text:top", "end"}));
}

TEST(JsonScan, NumbersReadAsTheirKind) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"0", "uint:0"},
      {"-0", "int:0"},
      {"18446744073709551615", "uint:18446744073709551615"},
      {"18446744073709551616", "float:1.8446744073709552e+19"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"-9223372036854775809", "float:-9.2233720368547758e+18"},
      {"1.5", "float:1.5"},
      {"-1.5e2", "float:-150"},
      {"1E+2", "float:100"},
      {"1e-2", "float:0.01"},
      {"0.1", "float:0.10000000000000001"},
      {"1e-400", "float:0"},
      {"4.9e-324", "float:4.9406564584124654e-324"},
      {"1e999", "fail:json: number overflow parsing '1e999'"},
      {"-1e400", "fail:json: number overflow parsing '-1e400'"},
      {"01", "fail:json: parse error at line 1, column 2: unexpected '1' after the value"},
      {"1.", "fail:json: parse error at line 1, column 3: a number needs a digit after its '.'"},
      {"1e", "fail:json: parse error at line 1, column 3: a number needs a digit in its exponent"},
      {"-", "fail:json: parse error at line 1, column 2: a number needs a digit after its '-'"},
      {"+1", "fail:json: parse error at line 1, column 1: expected a value, not '+'"},
      {".5", "fail:json: parse error at line 1, column 1: expected a value, not '.'"},
  };
  for (const auto& c : cases) {
    const auto got = tokens(c.text);
    EXPECT_EQ(std::string_view(c.want).starts_with("fail:") ? got.back() : got.front(), c.want) << c.text;
  }
}

TEST(JsonScan, TextsAreDecodedAndChecked) {
  struct Case {
    std::string text;
    std::string want;  // "text:..." or "fail:..."
  } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "text:a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20ac\ud83d\ude00")", "text:A\u00e9\u20ac\U0001F600"},
      {R"("\u0000")", std::string("text:") + '\0'},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "text:\u00e9\u20ac\U0001F600\x7f"},
      {R"("\ud800")", "fail:json: parse error at line 1, column 2: a \\u escape of a high surrogate without a low one after it"},
      {R"("\ud800\u0041")", "fail:json: parse error at line 1, column 2: a \\u escape of a high surrogate without a low one after it"},
      {R"("\udc00")", "fail:json: parse error at line 1, column 2: a \\u escape of a low surrogate without a high one before it"},
      {R"("\u12")", "fail:json: parse error at line 1, column 2: a \\u escape needs four hexadecimal digits"},
      {R"("\x")", "fail:json: parse error at line 1, column 3: invalid escape '\\x' in a string"},
      {"\"a\tb\"", "fail:json: parse error at line 1, column 3: control character U+0009 in a string (it must be escaped)"},
      {"\"ab", "fail:json: parse error at line 1, column 4: unexpected end of input in a string"},
      {"\"ab\\", "fail:json: parse error at line 1, column 5: unexpected end of input in a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text).front(), c.want) << c.text;
  // Malformed UTF-8: a stray continuation, a lead without its follower,
  // overlong forms, surrogates, past U+10FFFF, bytes no UTF-8 has.
  for (const char* bad : {"\x80", "\xc3", "\xc3(", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xf5\x80\x80\x80", "\xff", "\xe2\x82", "\xf0\x9f\x98"}) {
    const std::string text = std::string("\"ok ") + bad + "\"";
    EXPECT_EQ(last(text), "fail:json: parse error at line 1, column 5: invalid UTF-8 in a string") << text;
    // Passed over, a text is checked all the same.
    EXPECT_EQ(tokens(text, false).back(), last(text));
  }
}

// A text taken as a string of its own is the text read, plain or with
// escapes; one with escapes hands over its decoded buffer, so a large one
// is held once.
TEST(JsonScan, ATakenTextIsTheTextRead) {
  std::string escaped = "[\"";
  for (int i = 0; i < 1000; ++i) escaped += "line\\n";
  escaped += "\", \"plain\", \"a\\u00e9\"]";
  base::JsonScan s(escaped);
  ASSERT_EQ(s.next(), Tok::ArrayBegin);
  ASSERT_EQ(s.next(), Tok::Text);
  const char* decoded = s.text().data();
  std::string first = s.takeText();
  EXPECT_EQ(first.size(), 5000u);
  EXPECT_EQ(first.substr(0, 10), "line\nline\n");
  EXPECT_EQ(first.data(), decoded) << "the decoded buffer itself, not a copy";
  EXPECT_TRUE(s.text().empty());
  ASSERT_EQ(s.next(), Tok::Text);
  EXPECT_EQ(s.takeText(), "plain");
  ASSERT_EQ(s.next(), Tok::Text);
  EXPECT_EQ(s.takeText(), "a\u00e9") << "a text decoded again after one was taken";
  EXPECT_EQ(s.next(), Tok::ArrayEnd);
}

TEST(JsonScan, AFaultIsFoundWhereItIs) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"", "json: parse error at line 1, column 1: unexpected end of input"},
      {"  \n ", "json: parse error at line 2, column 2: unexpected end of input"},
      {"{\"a\":1}\n{\"b\":2}", "json: parse error at line 2, column 1: unexpected '{' after the value"},
      {"{\"a\":1,}", "json: parse error at line 1, column 8: expected a member name in double quotes, not '}'"},
      {"{'a':1}", "json: parse error at line 1, column 2: expected a member name in double quotes, not '''"},
      {"{\"a\" 1}", "json: parse error at line 1, column 6: expected ':' after a member name, not '1'"},
      {"{\"a\":1 \"b\":2}", "json: parse error at line 1, column 8: expected ',' or '}' after a member, not '\"'"},
      {"[1 2]", "json: parse error at line 1, column 4: expected ',' or ']' after an element, not '2'"},
      {"[1,]", "json: parse error at line 1, column 4: expected a value, not ']'"},
      {"[1}", "json: parse error at line 1, column 3: expected ',' or ']' after an element, not '}'"},
      {"{\"a\":nul}", "json: parse error at line 1, column 6: expected a value: 'n' begins no literal (true, false, null)"},
      {"{\"a\":NaN}", "json: parse error at line 1, column 6: expected a value, not 'N'"},
      {"[\n\n  \xff]", "json: parse error at line 3, column 3: expected a value, not byte 0xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last(c.text), std::string("fail:") + c.want) << c.text;
    base::JsonScan s(c.text);
    while (s.next() != Tok::Fail) {
    }
    EXPECT_EQ(s.error().code(), base::Code::Invalid);
    EXPECT_EQ(s.next(), Tok::Fail) << "a failure stays";
  }
}

// 64 arrays and objects open at once are read, 65 refused, whether read or
// passed over; a value too deep is refused for its depth once it closes,
// and as cut short when it never does. Nothing past the depth is kept: a
// million levels cost the same as one.
TEST(JsonScan, NestingIsBounded) {
  auto nested = [](int levels, bool closed) {
    std::string t;
    for (int i = 0; i < levels; ++i) t += i % 2 ? "{\"k\":" : "[";
    if (!closed) return t;
    t += "1";
    for (int i = levels - 1; i >= 0; --i) t += i % 2 ? "}" : "]";
    return t;
  };
  EXPECT_EQ(last(nested(64, true)), "end");
  EXPECT_EQ(last(nested(65, true)), "fail:json: input nested deeper than 64 levels");
  EXPECT_EQ(last(nested(1'000'000, true)), "fail:json: input nested deeper than 64 levels");
  EXPECT_TRUE(last(nested(1'000'000, false)).starts_with("fail:json: parse error at line 1, column"));
  for (int levels : {64, 65}) {
    const std::string text = nested(levels, true);
    base::JsonScan s(text);
    EXPECT_EQ(s.skipValue(), levels == 64 ? Tok::ArrayBegin : Tok::Fail);
    if (levels == 65) {
      EXPECT_EQ(s.error().code(), base::Code::TooLarge);
    }
  }
  base::JsonScan shallow("[[[1]]]", {.maxDepth = 2});
  EXPECT_EQ(shallow.skipValue(), Tok::Fail);
  EXPECT_EQ(shallow.error().message(), "json: input nested deeper than 2 levels");
  EXPECT_TRUE(base::JsonScan(R"({"s":"[[[[[[\"[[["})", {.maxDepth = 1}).skipValue() == Tok::ObjectBegin);
}

// What a reader passing values over learns: the value's kind, where it
// lies, and whether a text is plain; what is passed over is still checked.
TEST(JsonScan, ValuesArePassedOverWithWhereTheyLie) {
  const std::string text = R"({"a":{"b":[1,{"c":"]}"}]},"d":"plain text","e":"esc\naped","f":[1,2 3]})";
  base::JsonScan s(text);
  ASSERT_EQ(s.next(), Tok::ObjectBegin);
  ASSERT_EQ(s.next(), Tok::Key);
  EXPECT_EQ(s.skipValue(), Tok::ObjectBegin);
  EXPECT_EQ(s.depth(), 1);
  EXPECT_TRUE(s.inObject());
  ASSERT_EQ(s.next(), Tok::Key);
  EXPECT_EQ(s.text(), "d");
  ASSERT_EQ(s.next(false), Tok::Text);
  EXPECT_TRUE(s.plainText());
  EXPECT_EQ(text.substr(s.tokenAt(), s.at() - s.tokenAt()), "\"plain text\"");
  ASSERT_EQ(s.next(), Tok::Key);
  ASSERT_EQ(s.next(false), Tok::Text);
  EXPECT_FALSE(s.plainText());
  ASSERT_EQ(s.next(), Tok::Key);
  ASSERT_EQ(s.next(), Tok::ArrayBegin);
  EXPECT_EQ(s.skipRest(), Tok::Fail);
  EXPECT_EQ(s.error().message(), "json: parse error at line 1, column " + std::to_string(text.find("2 3") + 3) +
                                     ": expected ',' or ']' after an element, not '3'");
}

// The stop is asked each time the given number of bytes more has been
// read, inside a long text or a long run of anything as well, and a yes
// ends the scan there.
TEST(JsonScan, TheStopIsAskedAllAlongTheText) {
  const std::vector<std::string> texts = {
      "[" + std::string(100'000, ' ') + "]",
      "\"" + std::string(100'000, 'x') + "\"",
      "\"" + std::string(50'000, '\\') + std::string(50'000, '\\') + "\"",
      "[" + std::string(100'000, '1') + "]",
      std::string(50'000, '[') + std::string(50'000, ']'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 12));
    int asked = 0;
    std::function<bool()> never = [&] {
      ++asked;
      return false;
    };
    base::JsonScan s(text, {.stop = &never, .stopEvery = 1000});
    while (true) {
      const Tok t = s.next(false);
      if (t == Tok::End || t == Tok::Fail) break;
    }
    EXPECT_GE(asked, int(text.size() / 1000) - 1);
    EXPECT_LE(asked, int(text.size() / 1000));
    asked = 0;
    std::function<bool()> third = [&] { return ++asked >= 3; };
    base::JsonScan t(text, {.stop = &third, .stopEvery = 1000});
    EXPECT_EQ(t.skipValue(), Tok::Fail);
    EXPECT_EQ(t.error().code(), base::Code::Canceled);
    EXPECT_EQ(asked, 3);
    EXPECT_LT(t.at(), 3100u);
  }
}
