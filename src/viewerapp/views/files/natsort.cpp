#include "viewerapp/views/files/natsort.hpp"

#include "ucd/ucd.hpp"

namespace viewerapp {

namespace {

// Latin-1 holds superscripts and fractions that Unicode does not call
// decimal digits anyway; above it any decimal digit counts.
bool isDigit(char32_t c) { return (c >= '0' && c <= '9') || (c > 0xFF && ucd::isDecimalDigit(c)); }

// A run of digits from byte i: where it ends and how many digits it holds.
struct digitRun {
  std::size_t end;
  std::size_t count;
};
digitRun scanDigits(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!isDigit(ucd::decodeAt(s, j))) break;
    i = j;
    ++n;
  }
  return {i, n};
}

std::size_t skipZeros(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] == '0') ++i;
  return i;
}

}  // namespace

int cmpInt64(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int naturalFoldCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size()) return j < b.size() ? -1 : 0;
    if (j >= b.size()) return 1;
    std::size_t ni = i, nj = j;
    char32_t ca = ucd::decodeAt(a, ni);
    char32_t cb = ucd::decodeAt(b, nj);
    if (isDigit(ca) && isDigit(cb)) {
      const std::size_t za = skipZeros(a, i), zb = skipZeros(b, j);
      const digitRun ra = scanDigits(a, za), rb = scanDigits(b, zb);
      if (ra.count != rb.count) return ra.count < rb.count ? -1 : 1;
      std::size_t pa = za, pb = zb;
      for (std::size_t k = 0; k < ra.count; ++k) {
        const char32_t da = ucd::decodeAt(a, pa), db = ucd::decodeAt(b, pb);
        if (da != db) return da < db ? -1 : 1;
      }
      // Zeros are one byte each, so their counts are byte distances.
      if (za - i != zb - j) return za - i < zb - j ? -1 : 1;
      i = ra.end;
      j = rb.end;
      continue;
    }
    ca = ucd::simpleLower(ca);
    cb = ucd::simpleLower(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
    i = ni;
    j = nj;
  }
}

bool containsFold(std::string_view name, std::string_view needle) {
  if (name.size() < needle.size()) return false;
  for (std::size_t k = 0; k + needle.size() <= name.size(); ++k)
    if (ucd::equalFold(name.substr(k, needle.size()), needle)) return true;
  return false;
}

}  // namespace viewerapp
