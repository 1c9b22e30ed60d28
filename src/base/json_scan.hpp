#pragma once
// JSON text read one token at a time, keeping nothing but its nesting (a
// bit per open array or object, 64 at most) and the one text being read:
// whatever a text's shape or size, a reading costs no memory beyond that.
// Every reader of JSON text in the program goes through it: the parser of
// whole documents (parseJson), the message readers that keep only what
// their kind uses, and the quick looks at a message (its kind, where its
// data lies, how long a list is).
//
// The text is checked as it goes by, wherever it is passed over too: the
// grammar, UTF-8 in texts, escapes (surrogate pairs whole), numbers. A
// caller may pass over a value without its texts being decoded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// The deepest nesting a scan can follow: arrays and objects open at once,
// the outermost counted.
inline constexpr int kMaxJsonDepth = 64;

class JsonScan {
 public:
  enum class Tok : std::uint8_t {
    ObjectBegin,
    ObjectEnd,
    ArrayBegin,
    ArrayEnd,
    Key,    // a member's name, text() holds it
    Text,   // a string value, text() holds it (when decoded)
    Int,    // a negative integer: int64()
    Uint,   // a non-negative integer: uint64()
    Float,  // a number with a fraction or an exponent, or an integer past 64 bits: real()
    True,
    False,
    Null,
    End,   // the one value and the white space after it are read
    Fail,  // error() says why; every later call fails the same way
  };

  struct Options {
    // Nesting past this fails with Code::TooLarge; at most kMaxJsonDepth.
    int maxDepth = kMaxJsonDepth;
    // Asked each time `stopEvery` more bytes of text have been read (never
    // when null or 0); a yes fails the scan with Code::Canceled.
    const std::function<bool()>* stop = nullptr;
    std::size_t stopEvery = 0;
  };

  explicit JsonScan(std::string_view text) : JsonScan(text, Options{}) {}
  JsonScan(std::string_view text, const Options& o);

  // The next token. A string value is decoded into text() unless `decode`
  // is false: then it is only checked (plainText() and the span still
  // tell of it). Names are always decoded.
  Tok next(bool decode = true);
  // Passes over the value that comes next, decoding no text: its first
  // token (ObjectBegin for a whole object...), or Fail.
  Tok skipValue();
  // Passes over the rest of the array or object open innermost, up to and
  // including its closing token, which it returns (or Fail).
  Tok skipRest();

  // A scan that goes on from where this one is, on its own (to look ahead
  // without moving this one); it holds no copy of the last text.
  JsonScan lookAhead() const;

  // The last Key or Text, valid until the next call.
  std::string_view text() const { return text_; }
  // The same as a string of its own; text() is empty after. A text with
  // escapes hands over the buffer it was decoded into instead of being
  // copied: a large text (a clipboard of many lines) is then held once,
  // not twice.
  std::string takeText() {
    std::string out;
    if (!text_.empty() && text_.data() == buf_.data()) {
      out = std::move(buf_);
      out.resize(text_.size());
      buf_ = std::string();
    } else {
      out.assign(text_);
    }
    text_ = {};
    return out;
  }
  std::int64_t int64() const { return i64_; }
  std::uint64_t uint64() const { return u64_; }
  double real() const { return f64_; }
  // Whether the last string was written with no escape and of printable
  // ASCII only: its text is then the bytes between its quotes.
  bool plainText() const { return plain_; }

  // Where the last token began in the text, and the byte after its end.
  std::size_t tokenAt() const { return tokenAt_; }
  std::size_t at() const { return std::size_t(p_ - begin_); }
  // Arrays and objects open; whether the innermost is an object.
  int depth() const { return depth_; }
  bool inObject() const { return depth_ > 0 && ((objects_ >> (depth_ - 1)) & 1) != 0; }

  const Error& error() const { return err_; }
  bool failed() const { return failed_; }

 private:
  enum class need : std::uint8_t { value, valueOrArrayEnd, keyOrObjectEnd, key, commaOrEnd, done };

  bool more();
  void skipBlank();
  Tok fail(Code code, std::string message);
  Tok syntax(std::string_view what);
  Tok value(bool decode);
  Tok open(bool object);
  Tok close(bool object);
  Tok afterValue(Tok t);
  bool string(bool decode);
  bool escape(bool decode);
  Tok number();
  Tok literal(std::string_view word, Tok t);
  Tok tooDeep();

  const char* begin_;
  const char* end_;
  const char* p_;
  const char* lim_;  // where `stop` is next asked (end_ when never)
  const std::function<bool()>* stop_;
  std::size_t stopEvery_;
  int maxDepth_;

  int depth_ = 0;
  std::uint64_t objects_ = 0;  // bit d: the array or object at depth d+1 is an object
  need need_ = need::value;

  std::size_t tokenAt_ = 0;
  std::string_view text_;
  std::string buf_;  // a text with escapes, decoded
  bool plain_ = false;
  std::int64_t i64_ = 0;
  std::uint64_t u64_ = 0;
  double f64_ = 0;

  bool failed_ = false;
  Error err_;
};

}  // namespace base
