#pragma once
// Paths on the host, which may be a Windows machine ("C:\Users\ann") or
// another system ("/home/ann"): each path is taken apart by its own
// separator, never by this machine's, and the viewer never cleans them.
#include <string>
#include <string_view>

namespace viewerapp {

// The separator of a remote path: "\" for a bare drive designator ("C:"),
// a drive designator with its backslash ("c:\..."), a path that begins with
// two backslashes, or a path with backslashes and no slash; "/" otherwise
// (also for the empty path and for "C:/...").
std::string_view remoteSep(std::string_view path);

// A folder and a name joined: folder + name when the folder ends in a
// separator, folder + remoteSep(folder) + name otherwise, the name alone
// when the folder is empty.
std::string remoteJoin(std::string_view folder, std::string_view name);

// Whether a name listed in a folder holds a separator of that folder's
// paths ("/" always, "\" too in a "\" folder): no item of a folder is
// named so, and joined onto the folder such a name ("x/..", "a/../b")
// names another place. The top list (an empty folder) lists whole paths.
bool holdsRemoteSeparator(std::string_view folder, std::string_view name);
// The reason of a download row refused for such a name.
inline constexpr std::string_view kErrNameWithSeparator =
    "the host listed this name with a path separator in it, which no file or folder name can hold \u2014 not "
    "downloaded";

// The parent of a remote path: trailing separators trimmed, then the text
// up to the last separator. A drive's first-level folder gives the drive
// root ("C:\"), a top-level folder of a "/" path gives "/", and a path
// without a separator, a drive root and "/" give the empty text, which
// lists the host's top list.
std::string parentOfRemotePath(std::string_view path);

// A typed path split at its last "/" or "\": the folder (the separator alone
// when it stands first; with the separator added when it is a drive
// designator), what follows, and the separator found. Without a separator:
// an empty folder, the text and "/".
struct splitPath {
  std::string folder;
  std::string rest;
  std::string sep;
  bool operator==(const splitPath&) const = default;
};
splitPath splitPathAny(std::string_view text);

}  // namespace viewerapp
