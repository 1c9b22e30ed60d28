#pragma once
// Whole-file reads and writes for the program's small settings, state and
// log files. None of them follows a symbolic link planted in place of the
// file, so a folder that others can write to cannot redirect a write (or a
// truncation) to another file of the user.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Reads the whole file. Fails with Code::NotFound when it does not exist,
// Code::Refused when it is a symbolic link or not a regular file, and
// Code::TooLarge when it holds more than maxBytes.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes);

// Replaces the file as a whole: the data goes to a new temporary file with a
// random name in the same folder (created exclusively, never through a
// link), is flushed to disk and then renamed over the target, so readers see
// either the old or the new content and a crash leaves no half-written
// file. The file ends with exactly `mode`, whatever the umask. Refuses to
// replace a symbolic link.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Rewrites the file where it is (created when missing) and leaves it with
// exactly `mode`. Refuses a symbolic link or anything but a regular file.
Status writeFileInPlace(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Creates the folder and its missing parents; the folders it creates get
// exactly `mode`. Folders that exist are left as they are. Fails when a
// part of the path exists and is not a folder.
Status makeDirs(const std::filesystem::path& path, mode_t mode = 0755);
// The same for folders the user asked for (a download's folders): the
// folders it creates get 0777 less the process's umask, as any program's.
Status makeDirsUnderUmask(const std::filesystem::path& path);

// A folder in a place others can write to is only this user's when the user
// owns it, it is no link and nobody else may enter it. Code::Refused with
// "folder <path> is not private to this user" otherwise.
Status checkPrivateFolder(const std::filesystem::path& dir);

// Moves a file that could not be read aside to "<name>.broken" (replacing an
// older one), so that defaults can be written in its place without losing
// what was there. Returns the new path.
Result<std::filesystem::path> keepBroken(const std::filesystem::path& path);

}  // namespace base
