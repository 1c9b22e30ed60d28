#pragma once
// Files received from a host that the desktop's opener would run rather
// than show: programs, scripts, launchers and the packages an installer
// opens. Such a file is never handed to the opener from a file pane; the
// user can still download it and look at it deliberately.
#include <string>
#include <string_view>

namespace viewerapp {

// True when the name's extension (any letter case) is one of a program,
// script, launcher or installable package.
bool launcherName(std::string_view name);
// True when the file's first bytes mark a program or script whatever its
// name: an ELF or PE program, a "#!" script, a desktop entry. A file that
// cannot be read counts as one (it is not opened).
bool launcherContent(const std::string& path);
// The pane note for a file that was not opened.
std::string notOpenedNote(std::string_view name);

}  // namespace viewerapp
