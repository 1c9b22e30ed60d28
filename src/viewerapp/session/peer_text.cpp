#include "viewerapp/session/peer_text.hpp"
#include "wire/keep.hpp"

#include <algorithm>

namespace viewerapp {

namespace {

constexpr std::string_view kEllipsis = "…";

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string peerText(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return std::string(s);
  if (maxBytes < kEllipsis.size()) return {};
  std::size_t cut = maxBytes - kEllipsis.size();
  // Back to the start of a character, so no sequence is split.
  while (cut > 0 && continuation(s[cut])) --cut;
  std::string out(s.substr(0, cut));
  out += kEllipsis;
  return out;
}

std::vector<std::string> peerNames(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(std::min(list.size(), kPeerListItems));
  for (std::size_t i = 0; i < list.size() && i < kPeerListItems; ++i) out.push_back(peerName(list[i]));
  return out;
}

peerViewerList peerViewers(const std::vector<wire::Viewer>& list) {
  peerViewerList out;
  out.viewers.reserve(std::min(list.size(), kPeerListItems));
  bool ownSeen = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const bool own = wire::ownEntry(list[i].Self, ownSeen);
    if (i >= kPeerListItems && !own) {
      ++out.more;
      continue;
    }
    wire::Viewer v = list[i];
    v.Self = own;
    v.Name = peerName(v.Name);
    out.viewers.push_back(std::move(v));
  }
  return out;
}

}  // namespace viewerapp
