// Control messages from a peer: decoding any bytes, and the decoded message
// written out and read back the same way. Listings and viewer lists, read
// as their text goes by, say what decode says of the same bytes.
#include <cstdint>
#include <string_view>
#include <vector>

#include "wire/keep.hpp"
#include "wire/msg.hpp"

namespace {

// The message as a capped read gives it: without the lists it does not read.
wire::Msg withoutLists(wire::Msg m) {
  m.Entries.clear();
  m.Viewers.clear();
  m.Peers.clear();
  m.Codecs.clear();
  m.Caps.clear();
  return m;
}

// Whenever decode reads the bytes, a capped read with no cap reads them
// too (unless the list's name comes twice, which it refuses) and finds the
// same members and elements.
void sameAsDecode(std::string_view in, const wire::Msg& whole) {
  constexpr std::size_t kAll = std::size_t(-1);
  auto twice = [](const base::Error& e, std::string_view list) {
    return e.message() == "wire: decode: json: " + std::string(list) + ": given twice";
  };
  if (auto l = wire::decodeListing(in, kAll)) {
    if (l->more != 0 || l->entries != whole.Entries || l->msg != withoutLists(whole)) __builtin_trap();
  } else if (!twice(l.error(), "entries")) {
    __builtin_trap();
  }
  if (auto v = wire::decodeViewerList(in, kAll)) {
    // Of the entries marked as the viewer's own, only the first keeps it.
    std::vector<wire::Viewer> marked = whole.Viewers;
    bool ownSeen = false;
    for (auto& e : marked) e.Self = wire::ownEntry(e.Self, ownSeen);
    if (v->more != 0 || v->viewers != marked || v->msg != withoutLists(whole)) __builtin_trap();
  } else if (!twice(v.error(), "viewers")) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto m = wire::decode(in);
  if (!m) {
    // Nothing to compare with; a capped read must still end cleanly.
    (void)wire::decodeListing(in, 2);
    (void)wire::decodeViewerList(in, 2);
    return 0;
  }
  sameAsDecode(in, *m);
  auto once = wire::encode(*m);
  if (!once) return 0;
  auto back = wire::decode(*once);
  if (!back) __builtin_trap();  // what we write we must be able to read
  auto twice = wire::encode(*back);
  if (!twice || *twice != *once) __builtin_trap();
  return 0;
}
