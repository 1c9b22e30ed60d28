#pragma once
// The per-user folders of the program's own small files: the settings
// folder, which holds the appearance file, and the state folder, which
// holds the quiet log. Each is the first of a fixed list of candidate
// folders that can be created and written, worked out anew at every call
// so that it follows the environment. Earlier versions kept both files in
// the user's cache folder, which cleaning tools empty; what is still there
// is taken over once (adoptOld).
#include <string>
#include <string_view>
#include <vector>

namespace appdir {

// The name of the program's folder inside each candidate.
inline constexpr std::string_view kFolderName = "VYR";

// The settings candidates in the order they are tried, each already joined
// with kFolderName; a candidate whose base cannot be determined is left out:
//   1. the user's configuration folder ($XDG_CONFIG_HOME or ~/.config);
//   2. the working folder;
//   3. $TMPDIR, when set.
std::vector<std::string> candidates();
// The state candidates: the user's state folder ($XDG_STATE_HOME or
// ~/.local/state) joined with kFolderName, then candidates().
std::vector<std::string> stateCandidates();

// The first settings (state) candidate that can be created (with its
// parents, mode 0755), is a real folder of this user that others cannot
// write to, and passes the write test; else lastResort() (not tested).
std::string Dir();
std::string StateDir();

// Dir() (StateDir()) joined with name.
std::string Path(std::string_view name);
std::string StatePath(std::string_view name);

// The folder in the user's cache folder where earlier versions kept the
// files; empty when there is no cache folder.
std::string oldDir();

// Moves the file `name` from oldDir() into dir when dir holds nothing of
// that name yet: renamed, or copied with its mode and then removed when the
// two lie on different file systems. Only a regular file is taken (never
// through a link); failures leave both places as they were.
void adoptOld(std::string_view name, const std::string& dir);

// Creates a fresh file in folder (an exclusive create with a random name,
// never through a link, mode 0600), closes and deletes it; true when the
// create succeeded.
bool writable(const std::string& folder);

// The folder of the program file, or "." when it cannot be found.
std::string lastResort();

// folder joined with name by one "/".
std::string join(std::string_view folder, std::string_view name);

}  // namespace appdir
