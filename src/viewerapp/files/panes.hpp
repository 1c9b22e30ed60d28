#pragma once
// The texts and limits of the two file panes of a session tab, and the
// completion of a typed local path. The operations themselves work on the
// pane state of the session model (App, panes_local.cpp, panes_remote.cpp).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace viewerapp {

// The note of a pane that lists the drives when an operation needs a folder.
inline constexpr std::string_view kNoteDriveList =
    "This PC lists the drives \u2014 open one before creating, renaming or deleting.";
// The local pane's note when a typed path is not a full one: it would name a
// folder relative to wherever the program was started, not one the user
// chose, and no file operation works from there.
inline constexpr std::string_view kNoteRelativePath = "Type a full path \u2014 one that starts with /.";
// The remote pane's error without a connection, and after the wait for a
// listing ran out.
inline constexpr std::string_view kErrPaneNotConnected = "Not connected.";
inline constexpr std::string_view kErrNoListing = "No response from the host (still connected?).";
// The pane's error for a listing from the host that could not be read, with
// why in the user's words, in the interface language.
std::string unreadableListingText(const base::Error& why);
// How long a remote listing may take before the pane says so.
inline constexpr std::chrono::seconds kListingPatience{6};
// The note of either pane when a rename would take a name that something in
// the folder already has: a rename names, it never replaces.
std::string renameTakenNote(std::string_view oldName, std::string_view newName);
// Completions offered under a path editor.
inline constexpr std::size_t kMaxSuggestions = 8;

// Up to kMaxSuggestions local folders that complete the typed text: the
// sub-folders of a text that ends in a separator, else the sub-folders of
// its parent whose names begin with its last element (ignoring case), in
// name order; links are not followed. Nothing for an empty text, a text
// that is not a full path, an unreadable folder, or when the only
// completion is the text itself.
// Reads the disk: never on a window's thread.
std::vector<std::string> computeLocalSuggest(std::string_view text);

}  // namespace viewerapp
