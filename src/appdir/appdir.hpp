#pragma once
// The per-user data folder, which holds the quiet log and the appearance
// file: the first of a fixed list of candidate folders that can be created
// and written, worked out anew at every call so that it follows the
// environment.
#include <string>
#include <string_view>
#include <vector>

namespace appdir {

// The name of the program's folder inside each candidate.
inline constexpr std::string_view kFolderName = "VYR";

// The candidates in the order they are tried, each already joined with
// kFolderName; a candidate whose base cannot be determined is left out:
//   1. the user's cache folder ($XDG_CACHE_HOME or ~/.cache): the local,
//      non-roaming application-data folder of this platform;
//   2. the user's configuration folder ($XDG_CONFIG_HOME or ~/.config);
//   3. the working folder;
//   4. $TMPDIR, when set.
std::vector<std::string> candidates();

// The first candidate that can be created (with its parents, mode 0755),
// is a real folder of this user that others cannot write to, and passes
// the write test; else lastResort() (not tested).
std::string Dir();

// Dir() joined with name.
std::string Path(std::string_view name);

// Creates a fresh file in folder (an exclusive create with a random name,
// never through a link, mode 0600), closes and deletes it; true when the
// create succeeded.
bool writable(const std::string& folder);

// The folder of the program file, or "." when it cannot be found.
std::string lastResort();

}  // namespace appdir
