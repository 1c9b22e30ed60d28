#pragma once
// Handing things to the desktop: a local file, folder or web address to
// its default application, and the place where opened copies of remote
// files live. The desktop's opener is started with an argument vector (no
// shell) and only ever gets an absolute path or an http(s) address, so no
// name can turn into an option or a command.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace viewerapp {

// Whether the text begins with "https://" or "http://", in lower case.
bool isWebAddress(std::string_view text);

// The name an opened copy of a remote file is saved under: the host's
// name made safe by the same rule and fallback as downloads.
std::string openedCopyName(std::string_view name);

// The folder of opened copies: "VYR/opened" of the user's cache folder,
// made (0700) with every missing parent.
base::Result<std::string> openedCopiesDir();

// Where a new opened copy of a remote file lives: openedCopyName in a
// folder made for it alone (0700, "copy-" and six random characters)
// inside openedCopiesDir.
base::Result<std::string> openedCopyPath(std::string_view name);

// How long an opened copy that nobody changed is kept after it was made.
inline constexpr auto kOpenedCopyKeep = std::chrono::hours(24 * 7);

// Marks the copy at path (made by openedCopyPath) as complete: a mark
// beside its folder records when it arrived, so a later change to the copy
// can be told from the download itself.
void markOpenedCopyMade(const std::string& path);

// Removes the folders of opened copies in dir (as openedCopyPath makes
// them, this user's) that were marked made at least kOpenedCopyKeep before
// now and in which nothing changed since. A copy that was changed after it
// arrived (edited in place, saved anew beside itself, or worked on with a
// file of the editor's) holds the user's work and stays, however old; so
// does a folder without a mark.
void dropStaleOpenedCopies(const std::string& dir, std::chrono::system_clock::time_point now);

// Hands an absolute local path or a web address to the desktop's default
// application without waiting (the child is reaped on a thread of its
// own). Anything else is refused with a quiet-log line. Returns whether it
// was handed over (when not, failed has been called already).
//
// When the target could not be opened, failed (if given) is called with
// the reason as a short lower-case phrase: the target was refused, no
// opener could be started, or the opener ended with a failure of its own
// (then on the thread that reaped it). So a caller can say so where the
// user asked for it.
bool openWithDefaultApp(const std::string& target, std::function<void(std::string)> failed = {});

// Replaces how targets are handed to the desktop (tests); empty restores
// the default. The refusal above still applies.
void setDefaultAppOpener(std::function<void(const std::string&)> opener);
// Replaces the program that targets are handed to, "xdg-open" (tests);
// empty restores it.
void setDefaultAppProgram(std::string program);

}  // namespace viewerapp
