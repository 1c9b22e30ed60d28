/*
 * Reads JSON as a pull scanner: next() skips white space, then uses need_, the grammar state left
 * by the token before, to decide which bytes may follow. Opening, closing and scalar tokens each
 * set need_ for the following call, while depth_ and the bits of objects_ stand in for a stack.
 * The cursor p_ runs towards lim_, the point where the stop callback is due, and more() moves that
 * point on until it reaches end_. Errors go through fail(), which keeps the first one, so a helper
 * can simply return and leave its caller to look at failed_.
 */
#include "base/json_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first byte from p on (before lim) that ends a run of plain text: a
// quote, a backslash, a control character or a byte past printable ASCII.
// lim when there is none. This runs over every byte of every text.
const char* plainRun(const char* p, const char* lim) {
  // p may already lie past lim, since an escape or a UTF-8 sequence is read whole across it; p
  // then comes back unchanged and the caller's p_ >= lim_ test still holds.
  if (p >= lim) return p;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), top = _mm_set1_epi8(0x5E), quote = _mm_set1_epi8('"'),
                slash = _mm_set1_epi8('\\'), zero = _mm_setzero_si128();
  while (lim - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The subtraction wraps, so a control byte such as 0x1F becomes 0xFF and one unsigned
    // comparison covers both ends of the range.
    const __m128i off = _mm_sub_epi8(v, space);                           // printable ASCII becomes 0..0x5E
    // SSE2 has no unsigned byte comparison, so the maximum stands in for it: 0x7F gives 0x5F,
    // whose maximum with 0x5E differs from 0x5E, while '~' gives 0x5E and xors to zero.
    const __m128i outside = _mm_xor_si128(_mm_max_epu8(off, top), top);  // non-zero past 0x5E
    const int printable = _mm_movemask_epi8(_mm_cmpeq_epi8(outside, zero));
    const int marks = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
    const unsigned plain = unsigned(printable & ~marks) & 0xFFFFu;
    // Bit i of plain belongs to byte i, so the lowest clear bit is the first byte that ends the
    // run.
    if (plain != 0xFFFFu) return p + __builtin_ctz(~plain);
    p += 16;
  }
#endif
  // Takes the last 15 bytes or fewer, or the whole run without SSE2; it must stop at the same
  // bytes as the vector loop.
  for (; p < lim; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return p;
  }
  return p;
}

// The length of the well-formed UTF-8 sequence at p (its first byte past
// ASCII), 0 when there is none: no overlong forms, no surrogates, nothing
// past U+10FFFF.
std::size_t utf8Length(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const std::size_t left = std::size_t(end - p);
  // Tests a continuation byte, with the bounds check first so that a sequence cut off by the end
  // of the text counts as malformed. The narrower ranges below apply to the second byte: E0 80 80
  // is overlong, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would lie past U+10FFFF.
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && s[i] >= lo && s[i] <= hi;
  };
  const unsigned char c = s[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Appends the code point in one to four bytes, for example U+20AC as E2 82 AC. It checks nothing
// itself: escape() has already refused lone surrogates and joined pairs. Zero is appended as a NUL
// byte, so a decoded text may contain one.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Four hexadecimal digits at p (before end).
bool hex4(const char* p, const char* end, std::uint32_t& v) {
  if (end - p < 4) return false;
  // After a failure v holds only the digits read so far, so it counts only when the result is
  // true.
  v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= std::uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= std::uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= std::uint32_t(c - 'A' + 10);
    else
      return false;
  }
  return true;
}

// Whether a number whose conversion was out of range is too large (rather
// than too small, which reads as zero): the power of ten of its first
// significant digit is positive. The text is a well-formed JSON number.
bool tooLarge(std::string_view num) {
  std::size_t i = num.starts_with('-') ? 1 : 0;
  long long power = 0;
  bool seen = false;  // a significant digit
  long long intDigits = 0;
  for (; i < num.size() && isDigit(num[i]); ++i) {
    if (num[i] != '0') seen = true;
    if (seen) ++intDigits;
  }
  if (seen) {
    // 1e400 has one integer digit, so its power is 0 + 400, too large; 0.05e-400 has one zero
    // after the point, so its power is -2 - 400, too small.
    power = intDigits - 1;
  } else if (i < num.size() && num[i] == '.') {
    long long zeros = 0;
    for (++i; i < num.size() && isDigit(num[i]); ++i) {
      if (num[i] != '0') {
        seen = true;
        break;
      }
      ++zeros;
    }
    power = -(zeros + 1);
  }
  if (!seen) return false;
  const auto e = num.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t j = e + 1;
    const bool negExp = j < num.size() && num[j] == '-';
    if (j < num.size() && (num[j] == '-' || num[j] == '+')) ++j;
    long long exp = 0;
    // The cap keeps a long run of exponent digits from overflowing the arithmetic.
    for (; j < num.size() && isDigit(num[j]); ++j) exp = std::min(exp * 10 + (num[j] - '0'), 1'000'000'000LL);
    power += negExp ? -exp : exp;
  }
  return power > 0;
}

// A byte as an error message shows it.
std::string shownByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  // A space is shown as byte 0x20, since it would be hard to see between quotes.
  if (u > 0x20 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", unsigned(u));
}

}  // namespace

// The scan keeps pointers to the text and to the stop function, so both must outlive it and its
// look-aheads. An empty function counts as none, because calling it would throw. With stopEvery
// 100, a text of 250 bytes is asked about at 100 and 200, and one of 100 bytes not at all.
JsonScan::JsonScan(std::string_view text, const Options& o)
    : begin_(text.data()),
      end_(text.data() + text.size()),
      p_(text.data()),
      lim_(end_),
      stop_(o.stop && *o.stop ? o.stop : nullptr),
      stopEvery_(o.stopEvery),
      maxDepth_(std::clamp(o.maxDepth, 1, kMaxJsonDepth)) {
  if (stop_ && stopEvery_ != 0 && text.size() > stopEvery_) lim_ = begin_ + stopEvery_;
}

JsonScan JsonScan::lookAhead() const {
  JsonScan a(std::string_view(begin_, std::size_t(end_ - begin_)), Options{maxDepth_, stop_, stopEvery_});
  a.p_ = p_;
  // The constructor set lim_ for a scan starting at the first byte, so it is replaced to match the
  // copied position.
  a.lim_ = lim_;
  a.depth_ = depth_;
  a.objects_ = objects_;
  a.need_ = need_;
  a.tokenAt_ = tokenAt_;
  a.failed_ = failed_;
  a.err_ = err_;
  return a;
}

// The text up to the next place `stop` is asked, once it has said no.
bool JsonScan::more() {
  // False means either the end of the text or a failed scan, so callers that treat the two
  // differently must look at failed_.
  if (failed_ || lim_ >= end_) return false;
  if (stop_ && (*stop_)()) {
    (void)fail(Code::Canceled, "json: stopped");
    return false;
  }
  lim_ = std::size_t(end_ - lim_) > stopEvery_ ? lim_ + stopEvery_ : end_;
  return true;
}

void JsonScan::skipBlank() {
  for (;;) {
    while (p_ < lim_) {
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++p_;
    }
    if (p_ >= end_ || !more()) return;
  }
}

JsonScan::Tok JsonScan::fail(Code code, std::string message) {
  // Later faults are dropped, so a caller that reports a syntax error after a cancellation leaves
  // Canceled in place.
  if (!failed_) {
    failed_ = true;
    err_ = Error(code, std::move(message));
  }
  return Tok::Fail;
}

// A fault of the text where the scan is; the position counts lines from 1
// and bytes within the line from 1.
JsonScan::Tok JsonScan::syntax(std::string_view what) {
  if (failed_) return Tok::Fail;
  // Lines are counted only here, when an error is built, which spares the normal path from
  // tracking them.
  const std::size_t line = 1 + std::size_t(std::count(begin_, p_, '\n'));
  const void* nl = p_ > begin_ ? ::memrchr(begin_, '\n', std::size_t(p_ - begin_)) : nullptr;
  const char* lineStart = nl ? static_cast<const char*>(nl) + 1 : begin_;
  return fail(Code::Invalid,
              fmt::format("json: parse error at line {}, column {}: {}", line, std::size_t(p_ - lineStart) + 1, what));
}

JsonScan::Tok JsonScan::next(bool decode) {
  if (failed_) return Tok::Fail;
  skipBlank();
  if (failed_) return Tok::Fail;
  tokenAt_ = at();
  // The end is good only after a complete value; need_ then stays at done, so further calls give
  // End again.
  if (p_ >= end_) return need_ == need::done ? Tok::End : syntax("unexpected end of input");
  const char c = *p_;
  switch (need_) {
    case need::done:
      return syntax(fmt::format("unexpected {} after the value", shownByte(c)));
    case need::commaOrEnd:
      if (c == ',') {
        ++p_;
        // After a comma only a key or a value will do, not a closing bracket, which is how a
        // trailing comma is refused. Neither state takes this branch again, so the call below
        // nests just once.
        need_ = inObject() ? need::key : need::value;
        return next(decode);
      }
      if (inObject()) return c == '}' ? close(true) : syntax(fmt::format("expected ',' or '}}' after a member, not {}", shownByte(c)));
      return c == ']' ? close(false) : syntax(fmt::format("expected ',' or ']' after an element, not {}", shownByte(c)));
    case need::keyOrObjectEnd:
      if (c == '}') return close(true);
      [[fallthrough]];
    case need::key:
      if (c != '"') return syntax(fmt::format("expected a member name in double quotes, not {}", shownByte(c)));
      // The name, the white space after it and the colon are consumed together, so the following
      // call starts at the member's value.
      if (!string(true)) return Tok::Fail;
      skipBlank();
      if (failed_) return Tok::Fail;
      if (p_ >= end_) return syntax("unexpected end of input");
      if (*p_ != ':') return syntax(fmt::format("expected ':' after a member name, not {}", shownByte(*p_)));
      ++p_;
      need_ = need::value;
      return Tok::Key;
    case need::valueOrArrayEnd:
      if (c == ']') return close(false);
      [[fallthrough]];
    case need::value:
      return value(decode);
  }
  return syntax("unexpected state");
}

JsonScan::Tok JsonScan::value(bool decode) {
  switch (*p_) {
    case '{':
      return open(true);
    case '[':
      return open(false);
    case '"':
      if (!string(decode)) return Tok::Fail;
      return afterValue(Tok::Text);
    case 't':
      return literal("true", Tok::True);
    case 'f':
      return literal("false", Tok::False);
    case 'n':
      return literal("null", Tok::Null);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return number();
    default:
      return syntax(fmt::format("expected a value, not {}", shownByte(*p_)));
  }
}

JsonScan::Tok JsonScan::open(bool object) {
  if (depth_ >= maxDepth_) return tooDeep();
  ++p_;
  // depth_ is below 64 here, since maxDepth_ is clamped to that, so the shift stays in range. An
  // object opened at depth 2 sets bit 2, which inObject() reads once depth_ is 3.
  const std::uint64_t bit = std::uint64_t(1) << depth_;
  objects_ = object ? objects_ | bit : objects_ & ~bit;
  ++depth_;
  need_ = object ? need::keyOrObjectEnd : need::valueOrArrayEnd;
  return object ? Tok::ObjectBegin : Tok::ArrayBegin;
}

// The bit in objects_ may stay as it is: inObject() looks only at open levels, and open() rewrites
// the bit before the level is used again.
JsonScan::Tok JsonScan::close(bool object) {
  ++p_;
  --depth_;
  return afterValue(object ? Tok::ObjectEnd : Tok::ArrayEnd);
}

JsonScan::Tok JsonScan::afterValue(Tok t) {
  // A value that ends at depth 0 is the whole document, so after it only white space may follow.
  need_ = depth_ == 0 ? need::done : need::commaOrEnd;
  return t;
}

// The value that opens too deep is refused for its nesting once it is seen
// to close; a text that ends before is refused as cut short. Past the depth
// only its brackets are counted and its texts checked: nothing is kept.
JsonScan::Tok JsonScan::tooDeep() {
  // p_ is still on the refused bracket, so the first pass makes this 1 and the count cannot go
  // below zero. Strings go through string() so that brackets inside them are not counted.
  std::size_t open = 0;
  for (;;) {
    while (p_ < lim_) {
      const char c = *p_;
      if (c == '"') {
        if (!string(false)) return Tok::Fail;
        continue;
      }
      if (c == '[' || c == '{') {
        ++open;
      } else if ((c == ']' || c == '}') && --open == 0) {
        ++p_;
        return fail(Code::TooLarge, fmt::format("json: input nested deeper than {} levels", maxDepth_));
      }
      ++p_;
    }
    if (p_ >= end_ || !more()) break;
  }
  return syntax("unexpected end of input");
}

// A string, from its opening quote to past its closing one.
bool JsonScan::string(bool decode) {
  const char* start = ++p_;
  const char* run = start;  // the bytes from here on are not yet in buf_
  bool escaped = false, plain = true;
  for (;;) {
    p_ = plainRun(p_, lim_);
    if (p_ >= lim_) {
      // When more() was refused by stop, the syntax error below changes nothing, as the scan has
      // already failed.
      if (p_ >= end_ || !more()) {
        (void)syntax("unexpected end of input in a string");
        return false;
      }
      continue;
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (!escaped) {
        // Without escapes the text is a view into the input, even when decoding was not asked for.
        text_ = std::string_view(start, std::size_t(p_ - start));
      } else if (decode) {
        buf_.append(run, p_);
        text_ = buf_;
      } else {
        text_ = {};
      }
      plain_ = plain && !escaped;
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (decode) {
        // The buffer is cleared only at the first escape, then filled run by run: for a\nb it
        // takes "a", then the newline from escape(), then "b" at the closing quote.
        if (!escaped) buf_.clear();
        buf_.append(run, p_);
      }
      escaped = true;
      if (!escape(decode)) return false;
      run = p_;
      continue;
    }
    if (c < 0x20) {
      (void)syntax(fmt::format("control character U+{:04X} in a string (it must be escaped)", unsigned(c)));
      return false;
    }
    plain = false;
    if (c == 0x7F) {
      ++p_;
      continue;
    }
    // Given end_ rather than lim_, so a sequence that straddles a stop point is not taken for a
    // broken one.
    const std::size_t n = utf8Length(p_, end_);
    if (n == 0) {
      (void)syntax("invalid UTF-8 in a string");
      return false;
    }
    p_ += n;
  }
}

// An escape, from its backslash on.
bool JsonScan::escape(bool decode) {
  if (end_ - p_ < 2) {
    // Moves to the end so that the error gives the position where the text breaks off.
    p_ = end_;
    (void)syntax("unexpected end of input in a string");
    return false;
  }
  char out = 0;
  switch (p_[1]) {
    case '"':
    case '\\':
    case '/':
      out = p_[1];
      break;
    case 'b':
      out = '\b';
      break;
    case 'f':
      out = '\f';
      break;
    case 'n':
      out = '\n';
      break;
    case 'r':
      out = '\r';
      break;
    case 't':
      out = '\t';
      break;
    case 'u': {
      std::uint32_t cp = 0;
      if (!hex4(p_ + 2, end_, cp)) {
        (void)syntax("a \\u escape needs four hexadecimal digits");
        return false;
      }
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        (void)syntax("a \\u escape of a low surrogate without a high one before it");
        return false;
      }
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        std::uint32_t low = 0;
        const char* q = p_ + 6;
        if (!(end_ - q >= 6 && q[0] == '\\' && q[1] == 'u' && hex4(q + 2, end_, low) && low >= 0xDC00 &&
              low <= 0xDFFF)) {
          (void)syntax("a \\u escape of a high surrogate without a low one after it");
          return false;
        }
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. p_
        // then moves by 6 twice, once for each escape.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        p_ += 6;
      }
      p_ += 6;
      if (decode) appendUtf8(buf_, cp);
      return true;
    }
    default:
      // Steps past the backslash so that the error points at the byte that is wrong; the length
      // check above ensures there is one.
      ++p_;
      if (const auto e = static_cast<unsigned char>(*p_); e > 0x20 && e < 0x7F)
        (void)syntax(fmt::format("invalid escape '\\{}' in a string", *p_));
      else
        (void)syntax("invalid escape in a string");
      return false;
  }
  p_ += 2;
  if (decode) buf_ += out;
  return true;
}

// First walks the JSON grammar to find where the number ends, then converts that span. The walk is
// needed because from_chars follows its own syntax, and it also gives stop its turns within a very
// long number.
JsonScan::Tok JsonScan::number() {
  const char* start = p_;
  // Past the digits from p_, across the places stop is asked; how many.
  auto digits = [this] {
    std::size_t n = 0;
    for (;;) {
      while (p_ < lim_ && isDigit(*p_)) {
        ++p_;
        ++n;
      }
      if (p_ < lim_ || p_ >= end_ || !more()) return n;
    }
  };
  // Whether the next byte is c.
  auto nextIs = [this](auto pred) {
    while (p_ >= lim_)
      if (p_ >= end_ || !more()) return false;
    return bool(pred(*p_));
  };
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (!nextIs(isDigit)) return failed_ ? Tok::Fail : syntax("a number needs a digit after its '-'");
  // A leading zero stands alone: in 01 the number ends after the 0, and the following call to
  // next() refuses the 1.
  if (*p_ == '0')
    ++p_;
  else
    (void)digits();
  bool integer = true;
  if (nextIs([](char c) { return c == '.'; })) {
    ++p_;
    integer = false;
    if (digits() == 0) return failed_ ? Tok::Fail : syntax("a number needs a digit after its '.'");
  }
  if (nextIs([](char c) { return c == 'e' || c == 'E'; })) {
    ++p_;
    integer = false;
    if (nextIs([](char c) { return c == '+' || c == '-'; })) ++p_;
    if (digits() == 0) return failed_ ? Tok::Fail : syntax("a number needs a digit in its exponent");
  }
  // A stop in the middle of the digits looks like the end of the number, so without this test a
  // number cut short would be returned.
  if (failed_) return Tok::Fail;
  const std::string_view num(start, std::size_t(p_ - start));
  const char* const numEnd = num.data() + num.size();
  if (integer) {
    // Past 64 bits an integer reads as a double.
    if (negative) {
      std::int64_t v = 0;
      if (auto r = std::from_chars(num.data(), numEnd, v); r.ec == std::errc() && r.ptr == numEnd) {
        i64_ = v;
        return afterValue(Tok::Int);
      }
    } else {
      std::uint64_t v = 0;
      // 18446744073709551615 still fits; one more is out of range and falls through to the double
      // below.
      if (auto r = std::from_chars(num.data(), numEnd, v); r.ec == std::errc() && r.ptr == numEnd) {
        u64_ = v;
        return afterValue(Tok::Uint);
      }
    }
  }
  double d = 0;
  const auto r = std::from_chars(num.data(), numEnd, d);
  if (r.ec == std::errc::result_out_of_range) {
    if (tooLarge(num)) {
      constexpr std::size_t kShown = 40;
      const std::string shown = num.size() > kShown ? std::string(num.substr(0, kShown)) + "..." : std::string(num);
      return fail(Code::Invalid, fmt::format("json: number overflow parsing '{}'", shown));
    }
    // Too small for a double reads as zero with its sign kept, so -1e-400 gives -0.0.
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != numEnd) {
    return syntax("a number that cannot be read");
  }
  f64_ = d;
  return afterValue(Tok::Float);
}

JsonScan::Tok JsonScan::literal(std::string_view word, Tok t) {
  // Compares against end_, so a word may cross lim_. What follows the word is left to the next
  // call, which refuses the x in truex.
  if (std::size_t(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
    p_ += word.size();
    return afterValue(t);
  }
  return syntax(fmt::format("expected a value: {} begins no literal (true, false, null)", shownByte(*p_)));
}

// Since this is next() underneath, it returns a closing token, End or a Key as such when that
// comes next; after a Key the member's value is still unread.
JsonScan::Tok JsonScan::skipValue() {
  const Tok t = next(false);
  if (t == Tok::ObjectBegin || t == Tok::ArrayBegin) return skipRest() == Tok::Fail ? Tok::Fail : t;
  return t;
}

JsonScan::Tok JsonScan::skipRest() {
  // Nested values raise depth_ and bring it back to d; only the close of the innermost container
  // open at the call takes it below. At least one must therefore be open, as depth_ does not go
  // below 0.
  const int d = depth_;
  for (;;) {
    const Tok t = next(false);
    if (t == Tok::Fail || depth_ < d) return t;
  }
}

}  // namespace base
