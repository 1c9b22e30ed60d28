#pragma once
// Files received from a host that the desktop's opener would run rather
// than show: programs, scripts, launchers and the packages an installer
// opens. Such a file is never handed to the opener from a file pane; the
// user can still download it and look at it deliberately.
#include <optional>
#include <string>
#include <string_view>

namespace viewerapp {

// True when the name's extension (any letter case) is one of a program,
// script, launcher or installable package: a quick first look at the name
// a copy will be saved under, before anything is downloaded.
bool launcherName(std::string_view name);
// The decision on the saved copy itself, by its final name and its content
// as the system's file-type databases see them (filetypes.hpp): the pane
// note when it must not be opened, none when it may. Refused are files the
// opener would run, files that carry an execute permission, anything but a
// regular file, and files whose type cannot be told (it fails closed).
std::optional<std::string> refuseToOpen(const std::string& path);
// The pane note for a file that was not opened because it could run.
std::string notOpenedNote(std::string_view name);
// The pane note for a file that was not opened because its type could not
// be told.
std::string unknownTypeNote(std::string_view name);

}  // namespace viewerapp
