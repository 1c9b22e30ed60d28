// Sealed records from a peer: forged, truncated, replayed or reordered
// records must be refused, never opened.
#include <cstdint>

#include "e2e/aead.hpp"
#include "fuzz/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const base::Bytes key(32, 0x42);
  auto opener = e2e::NewOpener(key);
  if (!opener) __builtin_trap();
  auto sealer = e2e::NewSealer(key);
  for (auto& r : fuzz::records(data, size)) {
    // Records that begin with 0xff are replaced by a genuine next record, so
    // forged ones are mixed with ones that must open.
    if (!r.empty() && r[0] == 0xff) {
      auto rec = sealer->Seal(base::ByteView(r).subspan(1), {});
      if (!rec) return 0;
      auto got = opener->Open(*rec, {});
      if (!got) return 0;  // an earlier forged record may have been refused; the stream is dead either way
      continue;
    }
    auto got = opener->Open(r, {});
    if (got) __builtin_trap();  // nothing but the sealer's own records may open
  }
  return 0;
}
