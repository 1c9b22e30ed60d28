#pragma once
// The local machine's folders as the file panes and the transfer engine
// see them: the top list of places to browse ("This PC"), the rows of one
// folder with the attributes a pane shows, and a safe local name for a name
// that arrives from the other machine. Nothing here keeps state; every call
// reads the disk afresh on the caller's task, so callers keep it off a
// window's thread.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "wire/msg.hpp"

namespace transfer {

// How long counting the entries of sub-folders may take before a listing
// gives up on counts altogether.
inline constexpr std::chrono::milliseconds kCountBudget{120};

// One folder read: the cleaned path (also on failure), the rows and the
// failure, if any (then there are no rows).
struct Listing {
  std::string path;
  std::vector<wire::DirEntry> entries;
  std::optional<base::Error> err;
};

// Reads one folder. The empty path gives the top list (roots()), an empty
// path and no error. Otherwise the path is cleaned, every name of the folder
// is read at once, and each name gets a row from its own attributes (links
// are not followed: a link to a folder is not a folder); a name that
// vanished meanwhile is left out. Sub-folders get their entry counts within
// kCountBudget (clock: the system clock when null). Rows come back folders
// first, each group by lower-cased name.
Listing ListDir(std::string_view path, const base::Clock* clock = nullptr);

// The top list: folder rows whose names are complete paths that ListDir
// accepts — the user's home, "/" and the mounted file systems a person
// browses (removable media, other disks, network shares). Each must answer
// when asked for its attributes; only Name and IsDir are set.
std::vector<wire::DirEntry> roots();

// The same over a given mount table (the text of /proc/self/mountinfo) and
// home folder; exists(path) tells whether a place answers as a folder.
std::vector<wire::DirEntry> rootsFrom(std::string_view mountinfo, const std::optional<std::string>& home,
                                      bool (*exists)(const std::string& path));

// Fills Items of the folder rows with the number of names inside each,
// hidden ones included, within kCountBudget from the call: when the budget
// runs out before a folder is started, no row is changed at all (a pane
// shows either every count or none). Unreadable folders count 0.
void countChildren(std::string_view dir, std::span<wire::DirEntry> entries, const base::Clock& clock);

// A single harmless file name for a name from the other machine: both
// separators count, a volume ("C:", "\\server\share") is dropped, the last
// element is taken and trimmed. An empty result, ".", "..", a bare
// separator, or a name holding a NUL gives the fallback.
std::string SafeBaseName(std::string_view name, std::string_view fallback);

}  // namespace transfer
