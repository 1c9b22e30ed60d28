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

// The one check of a name the host lists: whether it names an item of
// the folder it is listed in. "" names nothing, "." the folder itself,
// ".." the folder above; a name holding a separator of the folder's paths
// ("/" always, "\" too in a "\" folder: "x/..", "a/b") or a NUL names
// another place once joined onto the folder. The top list (an empty
// folder) lists whole paths, so there only "" and a NUL are no names. A
// listed name becomes a path only when it passes: it is not opened,
// listed, fetched, deleted, renamed or moved otherwise. Empty when the
// name is an item's; else why not, in the user's words (translated).
std::string listedNameProblem(std::string_view folder, std::string_view name);
// The note of a pane's operation that such a name refused: "<name> was
// not opened: <why>." (deleted, renamed); empty when the name passes.
enum class refusedOp { open, remove, rename };
std::string refusedNameNote(std::string_view folder, std::string_view name, refusedOp op);
// The same for a name inside a folder whose separators are "/" and, when
// backslash is set, "\" too (both: a name that must be an item's name
// on either machine).
std::string itemNameProblem(std::string_view name, bool backslash);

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
