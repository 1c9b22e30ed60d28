#include "base/bytes.hpp"

#include <malloc.h>
#include <sys/random.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace base {

namespace {

// Large buffers (sealed records, file chunks, a drive request of 1 MiB
// and its text) come and go many times a second. By default the C library
// hands each freed one back to the system and the next one is faulted in
// again page by page, which costs more than the work on the bytes. So a
// buffer up to kMmapAbove comes from the allocator's pools, and each pool
// keeps up to kKeepFreed of free memory at its end for the next one. Both
// stay small beside a rare huge block (the text of a listing of 200,000
// entries, the entries themselves): a pool of another thread keeps what
// it kept whatever malloc_trim is asked (that trims the main pool's end
// only), so a pool that a big folder grew and that kept 32 MiB for reuse
// kept the process that much bigger once the folder was left. Above
// kMmapAbove a block is mapped for itself and goes back to the system as
// it is freed. Not lower: the blocks a frame of a big folder's pane takes
// and gives back (some megabytes for 100,000 rows) would then be faulted in
// afresh every frame, which cost such frames half their time again.
constexpr int kMmapAbove = 8 << 20;
constexpr int kKeepFreed = 8 << 20;

[[gnu::constructor]] void keepFreedBuffers() {
  ::mallopt(M_MMAP_THRESHOLD, kMmapAbove);
  ::mallopt(M_TRIM_THRESHOLD, kKeepFreed);
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tight table loops: whole groups are read and written by index into
// buffers sized up front, as the file data of drive requests is large.
// Two characters for every 12 bits, first character in the low byte: a
// six-byte step is four lookups and one eight-byte store.
using PairTable = std::array<std::uint16_t, 4096>;

PairTable makePairs(const char* alpha) {
  PairTable t;
  for (unsigned i = 0; i < 4096; ++i)
    t[i] = std::uint16_t(std::uint8_t(alpha[i >> 6]) | (unsigned(std::uint8_t(alpha[i & 63])) << 8));
  return t;
}

const PairTable& pairsOf(const char* alpha) {
  static const PairTable stdPairs = makePairs(kStd), urlPairs = makePairs(kUrl);
  return alpha == kStd ? stdPairs : urlPairs;
}

#if defined(__x86_64__)
// Sixteen characters a step where the processor has byte shuffles (SSSE3):
// the alphabet's ranges are looked up in registers, four groups at once.
// Both return how many whole groups they did; the table loops finish.
bool haveShuffles() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// Reads 16 bytes for every 12 it encodes: it stops while 16 remain.
[[gnu::target("ssse3")]] std::size_t encodeGroupsSimd(const std::uint8_t* in, std::size_t size, char* o,
                                                      bool url) {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i shift = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, char((url ? '-' : '+') - 62),
                                      char((url ? '_' : '/') - 63), 'A', 0, 0);
  std::size_t g = 0;
  for (; g * 3 + 16 <= size; g += 4, in += 12, o += 16) {
    __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
    // The four six-bit fields of every three bytes, one to a byte.
    const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(x, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i lo = _mm_mullo_epi16(_mm_and_si128(x, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i idx = _mm_or_si128(hi, lo);
    // 0-25 → slot 13, 26-51 → 0, 52-61 → 1-10, 62 → 11, 63 → 12.
    __m128i slot = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    slot = _mm_or_si128(slot, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), idx), _mm_set1_epi8(13)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_add_epi8(_mm_shuffle_epi8(shift, slot), idx));
  }
  return g;
}

// The standard alphabet only. Writes 16 bytes for every 12 it decodes: it
// stops while at least two further groups follow. A character outside the
// alphabet anywhere sets `bad`.
[[gnu::target("ssse3")]] std::size_t decodeGroupsSimd(const unsigned char* in, std::size_t groups, std::uint8_t* o,
                                                      bool& bad) {
  // A character is valid when its low-nibble class and high-nibble class
  // share no bit; the roll table turns it into its six-bit value.
  const __m128i lutLo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                      0x1B, 0x1B, 0x1A);
  const __m128i lutHi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                      0x10, 0x10, 0x10);
  const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i m2f = _mm_set1_epi8(0x2f);
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m128i wrong = _mm_setzero_si128();
  std::size_t g = 0;
  for (; g + 6 <= groups; g += 4, in += 16, o += 12) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hiN = _mm_and_si128(_mm_srli_epi32(x, 4), m2f);
    const __m128i loN = _mm_and_si128(x, m2f);
    wrong = _mm_or_si128(wrong, _mm_and_si128(_mm_shuffle_epi8(lutLo, loN), _mm_shuffle_epi8(lutHi, hiN)));
    const __m128i roll = _mm_shuffle_epi8(lutRoll, _mm_add_epi8(_mm_cmpeq_epi8(x, m2f), hiN));
    x = _mm_add_epi8(x, roll);
    const __m128i pairs = _mm_maddubs_epi16(x, _mm_set1_epi32(0x01400140));
    const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(words, pack));
  }
  bad = _mm_movemask_epi8(_mm_cmpeq_epi8(wrong, _mm_setzero_si128())) != 0xffff;
  return g;
}
#endif

std::string b64enc(ByteView b, const char* alpha, bool pad) {
  const std::size_t full = b.size() / 3, rest = b.size() % 3;
  const std::size_t size = full * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  std::string out;
  // Every character is written below: no zero-fill first.
  out.resize_and_overwrite(size, [&](char* o, std::size_t) {
    const std::uint8_t* in = b.data();
    std::size_t g = 0;
#if defined(__x86_64__)
    if (haveShuffles()) {
      g = encodeGroupsSimd(in, b.size(), o, alpha == kUrl);
      in += g * 3;
      o += g * 4;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      const PairTable& pairs = pairsOf(alpha);
      // Eight bytes are loaded for six: the step stops while eight remain.
      for (; (g + 2) * 3 + 2 <= b.size(); g += 2, in += 6, o += 8) {
        std::uint64_t x;
        std::memcpy(&x, in, 8);
        x = __builtin_bswap64(x);
        const std::uint64_t w = std::uint64_t(pairs[(x >> 52) & 0xfff]) | (std::uint64_t(pairs[(x >> 40) & 0xfff]) << 16) |
                                (std::uint64_t(pairs[(x >> 28) & 0xfff]) << 32) |
                                (std::uint64_t(pairs[(x >> 16) & 0xfff]) << 48);
        std::memcpy(o, &w, 8);
      }
    }
    for (; g < full; ++g, in += 3, o += 4) {
      const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
      o[0] = alpha[v >> 18];
      o[1] = alpha[(v >> 12) & 63];
      o[2] = alpha[(v >> 6) & 63];
      o[3] = alpha[v & 63];
    }
    if (rest == 1) {
      const std::uint32_t v = std::uint32_t(in[0]) << 16;
      o[0] = alpha[v >> 18];
      o[1] = alpha[(v >> 12) & 63];
      if (pad) o[2] = o[3] = '=';
    } else if (rest == 2) {
      const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8);
      o[0] = alpha[v >> 18];
      o[1] = alpha[(v >> 12) & 63];
      o[2] = alpha[(v >> 6) & 63];
      if (pad) o[3] = '=';
    }
    return size;
  });
  return out;
}

using RevTable = std::array<std::int8_t, 256>;

RevTable makeRev(const char* alpha) {
  RevTable rev;
  rev.fill(-1);
  for (int i = 0; i < 64; ++i) rev[static_cast<unsigned char>(alpha[i])] = std::int8_t(i);
  return rev;
}

const RevTable& revOf(const char* alpha) {
  static const RevTable stdRev = makeRev(kStd), urlRev = makeRev(kUrl);
  return alpha == kStd ? stdRev : urlRev;
}

// The 12 bits of every pair of characters, indexed by the two bytes as
// they lie in memory (first character low); a pair holding a character
// outside the alphabet has bit 15 set instead.
using PairValues = std::array<std::uint16_t, 65536>;

std::unique_ptr<PairValues> makePairValues(const char* alpha) {
  auto t = std::make_unique<PairValues>();
  t->fill(0x8000);
  for (unsigned i = 0; i < 64; ++i)
    for (unsigned j = 0; j < 64; ++j)
      (*t)[unsigned(std::uint8_t(alpha[i])) | (unsigned(std::uint8_t(alpha[j])) << 8)] = std::uint16_t(i << 6 | j);
  return t;
}

const PairValues& pairValuesOf(const char* alpha) {
  if (alpha == kStd) {
    static const auto stdT = makePairValues(kStd);
    return *stdT;
  }
  static const auto urlT = makePairValues(kUrl);
  return *urlT;
}

std::optional<Bytes> b64dec(std::string_view s, const char* alpha, bool pad) {
  const RevTable& rev = revOf(alpha);
  if (pad) {
    if (s.size() % 4 != 0) return std::nullopt;
    std::size_t n = 0;
    while (n < 2 && !s.empty() && s.back() == '=') {
      s.remove_suffix(1);
      ++n;
    }
  }
  const std::size_t full = s.size() / 4, rest = s.size() % 4;
  if (rest == 1) return std::nullopt;
  Bytes out(full * 3 + (rest == 0 ? 0 : rest - 1));
  std::uint8_t* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  auto at = [&](std::size_t i) { return std::int32_t(rev[in[i]]); };
  std::size_t g = 0;
#if defined(__x86_64__)
  if (alpha == kStd && haveShuffles()) {
    bool bad = false;
    g = decodeGroupsSimd(in, full, o, bad);
    if (bad) return std::nullopt;
    in += g * 4;
    o += g * 3;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Two lookups a group; a bad character anywhere is found once after
    // the loop.
    const PairValues& t = pairValuesOf(alpha);
    unsigned bad = 0;
    // Eight bytes are stored for six: the step stops while a further group's
    // bytes follow.
    for (; g + 2 < full; g += 2, in += 8, o += 6) {
      std::uint64_t x;
      std::memcpy(&x, in, 8);
      const unsigned p0 = t[x & 0xffff], p1 = t[(x >> 16) & 0xffff], p2 = t[(x >> 32) & 0xffff], p3 = t[x >> 48];
      bad |= p0 | p1 | p2 | p3;
      const std::uint64_t v = (std::uint64_t(p0) << 52) | (std::uint64_t(p1) << 40) | (std::uint64_t(p2) << 28) |
                              (std::uint64_t(p3) << 16);
      const std::uint64_t be = __builtin_bswap64(v);
      std::memcpy(o, &be, 8);
    }
    if (bad & 0x8000) return std::nullopt;
  }
  for (; g < full; ++g, in += 4, o += 3) {
    const std::int32_t a = at(0), b = at(1), c = at(2), d = at(3);
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    o[0] = std::uint8_t(v >> 16);
    o[1] = std::uint8_t(v >> 8);
    o[2] = std::uint8_t(v);
  }
  // Non-canonical trailing bits mean the text was not produced by an encoder.
  if (rest == 2) {
    const std::int32_t a = at(0), b = at(1);
    if ((a | b) < 0 || (b & 15) != 0) return std::nullopt;
    o[0] = std::uint8_t((a << 2) | (b >> 4));
  } else if (rest == 3) {
    const std::int32_t a = at(0), b = at(1), c = at(2);
    if ((a | b | c) < 0 || (c & 3) != 0) return std::nullopt;
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
    o[0] = std::uint8_t(v >> 16);
    o[1] = std::uint8_t(v >> 8);
  }
  return out;
}
}  // namespace

std::string hexEncode(ByteView b) {
  std::string out;
  out.reserve(b.size() * 2);
  for (auto c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::optional<Bytes> hexDecode(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  Bytes out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hexVal(s[2 * i]), lo = hexVal(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = std::uint8_t(hi << 4 | lo);
  }
  return out;
}

std::string base64Encode(ByteView b) { return b64enc(b, kStd, true); }
std::optional<Bytes> base64Decode(std::string_view s) { return b64dec(s, kStd, true); }
std::string base64UrlEncode(ByteView b) { return b64enc(b, kUrl, false); }
std::optional<Bytes> base64UrlDecode(std::string_view s) { return b64dec(s, kUrl, false); }

void randomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("fatal: getrandom failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

Bytes randomBytes(std::size_t n) {
  Bytes b(n);
  randomBytes(b);
  return b;
}

std::uint64_t randomBelow(std::uint64_t n) {
  // Rejection sampling keeps every value equally likely.
  std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    std::uint64_t v;
    randomBytes(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v));
    if (v < limit) return v % n;
  }
}

}  // namespace base
