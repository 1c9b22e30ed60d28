#pragma once
// Texts a host chooses (a note, a chat line, its name, the wording of a
// grant) are kept only up to a bound, so a host cannot fill this viewer's
// memory through them. The cut keeps whole characters; the views make the
// kept text fit to draw.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wire/msg.hpp"

namespace viewerapp {

// One line of a host's text: a note, a chat line, an access line, a folder.
inline constexpr std::size_t kPeerLineBytes = 4096;
// A short text: a name, a version, an ID, a cursor shape.
inline constexpr std::size_t kPeerNameBytes = 256;
// Entries of a list a host sends (capabilities, the viewers of a host).
inline constexpr std::size_t kPeerListItems = 256;
// A token the host hands out for later use (grant, resume); a longer one is
// no token this viewer keeps.
inline constexpr std::size_t kPeerTokenBytes = 4096;

// The text cut to at most maxBytes at a character boundary; a cut text ends
// in "…" (within the bound).
std::string peerText(std::string_view s, std::size_t maxBytes = kPeerLineBytes);
// peerText with the name bound.
inline std::string peerName(std::string_view s) { return peerText(s, kPeerNameBytes); }
// Each entry cut as a name (the list itself is cut where it is read).
std::vector<std::string> peerNames(const std::vector<std::string>& list);

}  // namespace viewerapp
