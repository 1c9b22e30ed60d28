/*
 * Finds the parameter sets in a byte stream and reads just enough of them to learn the coded
 * picture size. checkAnnouncedSize walks the units with forEachNal, gives the parameter sets to
 * parseSpsSize and compares the sizes with the limits. Many fields vary in length, so parseSpsSize
 * must step through all that come before the size, in order, even those whose value it ignores.
 * Running out of bits makes a read return false, which becomes an error.
 */
#include "openh264/sps.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "openh264/image.hpp"

namespace openh264 {
namespace {

// Bit reader over the unit's payload with emulation prevention bytes removed.
class BitReader {
 public:
  explicit BitReader(base::ByteView nal) {
    rbsp_.reserve(nal.size());
    int zeros = 0;
    for (std::uint8_t b : nal) {
      // 00 00 03 01 yields 00 00 01. The count restarts after a dropped 03, so a second 03 needs
      // two new zeros before it.
      if (zeros >= 2 && b == 3) {
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      rbsp_.push_back(b);
    }
  }
  bool bit(std::uint32_t& out) {
    if (pos_ >= rbsp_.size() * 8) return false;
    out = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return true;
  }
  bool bits(int n, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      std::uint32_t b;
      if (!bit(b)) return false;
      out = (out << 1) | b;
    }
    return true;
  }
  // Unsigned Exp-Golomb; values over 32 bits are malformed here.
  bool ue(std::uint32_t& out) {
    int zeros = 0;
    std::uint32_t b = 0;
    while (true) {
      if (!bit(b)) return false;
      if (b) break;
      if (++zeros > 31) return false;
    }
    std::uint32_t rest;
    if (!bits(zeros, rest)) return false;
    // The bits 00101 are two zeros, the marker 1 and rest = 1, giving 4 - 1 + 1 = 4. With at most
    // 31 zeros the largest value is 2^32 - 2, which fits.
    out = std::uint32_t((std::uint64_t(1) << zeros) - 1 + rest);
    return true;
  }
  bool se(std::int32_t& out) {
    std::uint32_t k;
    if (!ue(k)) return false;
    // k = 1, 2, 3, 4 gives 1, -1, 2, -2.
    out = (k & 1) ? std::int32_t((k + 1) / 2) : -std::int32_t(k / 2);
    return true;
  }
  bool skip(int n) {
    std::uint32_t ignored;
    return bits(n, ignored);
  }

 private:
  base::Bytes rbsp_;
  std::size_t pos_ = 8;  // after the NAL header byte
};

bool skipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // Once next is 0 the stream holds no more deltas for this list, so the values must be followed
    // to know how many bits to skip. From last = 8, a delta of -8 ends the reading.
    if (next != 0) {
      std::int32_t delta;
      if (!r.se(delta)) return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// The profiles whose parameter set carries the extra chroma and scaling fields; a wrong answer
// here would make parseSpsSize read all later fields from the wrong bits.
bool highProfile(std::uint32_t p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

void forEachNal(base::ByteView s, const std::function<void(base::ByteView)>& fn) {
  // Every unit of every picture is scanned, so the scan looks for the 01 of
  // a start code with memchr and checks the two zeros before it, instead
  // of testing each byte for a whole start code.
  std::optional<std::size_t> begin;
  std::size_t i = 0;  // no start code begins before i
  while (i + 3 <= s.size()) {
    // The 01 is the third byte of a start code, hence the offset of 2, which also keeps j - 2 from
    // going below i.
    const auto* one = static_cast<const std::uint8_t*>(std::memchr(s.data() + i + 2, 1, s.size() - i - 2));
    if (!one) break;
    const std::size_t j = std::size_t(one - s.data());
    if (s[j - 1] != 0 || s[j - 2] != 0) {
      i = j + 1;  // neither j - 1 nor j (the 01) can begin one
      continue;
    }
    const std::size_t at = j - 2;  // a start code 00 00 01 at `at`
    if (begin) {
      std::size_t end = at;
      if (end > *begin && s[end - 1] == 0) --end;  // the fourth byte of 00 00 00 01
      // Empty units are not reported; checkAnnouncedSize relies on that when it reads nal[0].
      if (end > *begin) fn(s.subspan(*begin, end - *begin));
    }
    begin = j + 1;
    i = j + 1;
  }
  // The last unit runs to the end of the data. Without a start code begin is unset and fn is not
  // called.
  if (begin && *begin < s.size()) fn(s.subspan(*begin));
}

base::Result<SpsSize> parseSpsSize(base::ByteView nal) {
  auto bad = [] { return base::fail(base::Code::Invalid, "openh264: unreadable sequence parameter set"); };
  if (nal.empty() || ((nal[0] & 0x1f) != 7 && (nal[0] & 0x1f) != 15)) return bad();
  BitReader r(nal);
  std::uint32_t profile, v;
  if (!r.bits(8, profile) || !r.skip(16) || !r.ue(v)) return bad();
  if (highProfile(profile)) {
    std::uint32_t chroma, flag;
    if (!r.ue(chroma) || chroma > 3) return bad();
    if (chroma == 3 && !r.skip(1)) return bad();
    if (!r.ue(v) || !r.ue(v) || !r.skip(1) || !r.bit(flag)) return bad();
    if (flag) {
      // The first six lists have 16 entries (4x4), the others 64 (8x8).
      int lists = chroma != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        std::uint32_t present;
        if (!r.bit(present)) return bad();
        if (present && !skipScalingList(r, i < 6 ? 16 : 64)) return bad();
      }
    }
  }
  std::uint32_t pocType;
  if (!r.ue(v) || !r.ue(pocType)) return bad();
  if (pocType == 0) {
    if (!r.ue(v)) return bad();
  } else if (pocType == 1) {
    std::int32_t s;
    std::uint32_t cycle;
    // The bound on cycle also limits how long the loop below can run.
    if (!r.skip(1) || !r.se(s) || !r.se(s) || !r.ue(cycle) || cycle > 255) return bad();
    for (std::uint32_t i = 0; i < cycle; ++i)
      if (!r.se(s)) return bad();
  } else if (pocType != 2) {
    return bad();
  }
  std::uint32_t widthMbs, heightUnits, frameMbsOnly;
  if (!r.ue(v) || !r.skip(1) || !r.ue(widthMbs) || !r.ue(heightUnits) || !r.bit(frameMbsOnly)) return bad();
  // widthMbs = 119 gives 120 * 16 = 1920. The sum is done in 64 bits so that adding 1 cannot wrap.
  std::uint64_t w = (std::uint64_t(widthMbs) + 1) * 16;
  // Without frameMbsOnly a height unit covers two macroblock rows: 33 gives 34 * 16 * 2 = 1088,
  // the same as 67 with it.
  std::uint64_t h = (std::uint64_t(heightUnits) + 1) * 16 * (frameMbsOnly ? 1 : 2);
  // Saturate instead of overflowing: the caller only compares with limits.
  constexpr std::uint64_t cap = 1u << 30;
  return SpsSize{int(w > cap ? cap : w), int(h > cap ? cap : h)};
}

base::Status checkAnnouncedSize(base::ByteView annexB) {
  base::Status result;
  forEachNal(annexB, [&](base::ByteView nal) {
    // forEachNal cannot be stopped early, so later units are passed over and the first error is
    // kept.
    if (!result) return;
    int type = nal[0] & 0x1f;
    if (type != 7 && type != 15) return;
    auto size = parseSpsSize(nal);
    if (!size) {
      result = std::unexpected(size.error());
      return;
    }
    // The area has its own limit: 16384x16384 fits both sides but makes 1048576 macroblocks, while
    // 8192x4352 makes exactly 139264 and passes.
    std::int64_t mbs = std::int64_t(size->width / 16) * std::int64_t(size->height / 16);
    if (size->width > kMaxSide || size->height > kMaxSide || mbs > kMaxMacroblocks)
      result = base::fail(base::Code::TooLarge,
                          fmt::format("openh264: stream announces {}x{} pixels, over the limit of {} on a side "
                                      "and {} macroblocks",
                                      size->width, size->height, kMaxSide, kMaxMacroblocks));
  });
  return result;
}

}  // namespace openh264
