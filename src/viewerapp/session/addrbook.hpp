#pragma once
// The address book of the viewer preferences: the targets the viewer has
// reached, with their names and the kind of the last path that worked. It
// keeps every favourite and the most recently seen of the others. Each
// writer reads the file and writes it under the prefs-file lock, and hands
// back the book as written for the session model's copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "viewerapp/session/prefs.hpp"

namespace viewerapp {

// How many entries that are not favourites the book keeps.
inline constexpr std::size_t kRecentBookEntries = 20;

// Kinds of direct WebSocket paths: "public-IP", "UPnP-port", "IPv6", "LAN".
bool isDirectPathKind(std::string_view kind);
// Kinds of punched paths that can be dialled again: "hole-punch",
// "hole-punch (LAN)", "reverse", "IPv6-punch", "birthday-punch".
bool isPunchPathKind(std::string_view kind);

// Keeps every favourite and the `keep` most recently seen other entries
// (ties in book order); the entries that stay keep their order.
std::vector<bookEntry> pruneRecent(std::vector<bookEntry> book, std::size_t keep);

// Notes that the host (the session's host text, compared exactly) was
// reached now: its entry is refreshed, or one is added with the remote
// computer's name, then the book is pruned and written. The host-nickname
// cache is dropped. Fails on an empty host or a failed write; the book is
// then not to be taken as saved.
base::Result<std::vector<bookEntry>> rememberHostInBook(std::string_view host, std::string_view remoteName,
                                                        std::int64_t nowUnix);

// Notes the kind of path that worked for a remote ID; a kind outside the
// two sets is stored empty, so nothing is re-tried next time. Only an
// existing entry is changed, except that a new ID with a kept kind gets an
// entry. Returns the book (changed or not); fails on an empty ID or a
// failed write.
base::Result<std::vector<bookEntry>> rememberPathInBook(std::string_view id, std::string_view kind);

// The last path kind of the first entry whose address is the ID; empty
// when there is none.
std::string recalledPathIn(const std::vector<bookEntry>& book, std::string_view id);

}  // namespace viewerapp
