#include "viewerapp/files/dirlist.hpp"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "ucd/ucd.hpp"

namespace viewerapp {

namespace {

// Latin-1 holds superscripts and fractions that Unicode does not call
// decimal digits anyway; above it any decimal digit counts.
bool isNaturalDigit(char32_t c) { return (c >= '0' && c <= '9') || (c > 0xFF && ucd::isDecimalDigit(c)); }

// A run of digits from byte i: where it ends and how many digits it holds.
struct digitRun {
  std::size_t end;
  std::size_t count;
};
digitRun scanDigits(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!isNaturalDigit(ucd::decodeAt(s, j))) break;
    i = j;
    ++n;
  }
  return {i, n};
}

std::size_t skipZeros(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] == '0') ++i;
  return i;
}

// From this many entries a list is big: its end hands the freed memory back
// to the system. The allocator keeps freed blocks for reuse, and the many
// small ones of a big listing (its names) would otherwise keep the process
// at the size the listing gave it long after the pane moved on.
constexpr std::size_t kBigList = 4096;

void releaseBody(std::size_t entries);

}  // namespace

int naturalFoldCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size()) return j < b.size() ? -1 : 0;
    if (j >= b.size()) return 1;
    std::size_t ni = i, nj = j;
    char32_t ca = ucd::decodeAt(a, ni);
    char32_t cb = ucd::decodeAt(b, nj);
    if (isNaturalDigit(ca) && isNaturalDigit(cb)) {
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

dirList::dirList(std::vector<wire::DirEntry> entries, std::size_t notShown)
    : p_(make({std::move(entries), false, notShown})) {}

dirList::dirList(std::initializer_list<wire::DirEntry> entries)
    : p_(make({std::vector<wire::DirEntry>(entries), false, 0})) {}

dirList dirList::inNameOrder(std::vector<wire::DirEntry> entries, std::size_t notShown) {
  std::stable_sort(entries.begin(), entries.end(), [](const wire::DirEntry& a, const wire::DirEntry& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    return naturalFoldCompare(a.Name, b.Name) < 0;
  });
  dirList l;
  l.p_ = make({std::move(entries), true, notShown});
  return l;
}

const std::vector<wire::DirEntry>& dirList::v() const {
  static const std::vector<wire::DirEntry> none;
  return p_ ? p_->entries : none;
}

std::shared_ptr<const dirList::body> dirList::make(body b) {
  const std::size_t n = b.entries.size();
  return std::shared_ptr<const body>(new body(std::move(b)), [n](const body* p) {
    delete p;
    releaseBody(n);
  });
}

namespace {

void releaseBody(std::size_t entries) {
  if (entries >= kBigList) handBackFreedMemory();
}

}  // namespace

void handBackFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace viewerapp
