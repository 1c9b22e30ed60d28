/*
 * Shortens text that came from a host to a byte bound, backing up over UTF-8 continuation bytes so
 * the cut never lands inside a character.
 */
#include "viewerapp/session/peer_text.hpp"

#include <algorithm>

namespace viewerapp {

namespace {

constexpr std::string_view kEllipsis = "…";

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string peerText(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return std::string(s);
  if (maxBytes < kEllipsis.size()) return {};
  // The marker takes 3 bytes, so a bound of 256 leaves at most 253 for text. s is longer than
  // maxBytes here, so s[cut] below is in range.
  std::size_t cut = maxBytes - kEllipsis.size();
  // Back to the start of a character, so no sequence is split.
  while (cut > 0 && continuation(s[cut])) --cut;
  std::string out(s.substr(0, cut));
  out += kEllipsis;
  return out;
}

std::vector<std::string> peerNames(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(peerName(s));
  return out;
}

}  // namespace viewerapp
