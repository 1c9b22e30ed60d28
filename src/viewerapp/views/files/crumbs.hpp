#pragma once
// A pane's folder as breadcrumbs: one crumb per level, each with the text
// shown and the folder it opens. The local pane uses "/" (this machine's
// separator; the top list's entries are absolute paths); the remote pane
// its path's own separator, so a Windows host's "C:\Users" and "\\srv\share"
// paths split as the host writes them.
#include <string>
#include <string_view>
#include <vector>

namespace viewerapp {

// This machine's separator: the local pane's crumbs and copied paths use it.
inline constexpr std::string_view kLocalSep = "/";

struct crumb {
  std::string Name;  // shown (shownName of each part), drawn as it is (never translated)
  std::string Path;  // opened when the crumb is clicked: exactly the host's text
  bool operator==(const crumb&) const = default;
};

// The parts of text between separators, empty parts dropped.
std::vector<std::string> splitNonEmpty(std::string_view text, std::string_view sep);

// The crumbs of a path (not trimmed: spaces at its ends belong to its
// names; an empty separator counts as "/"): a "\\server\share" path starts with that share; a "/" path with "/";
// a drive's first crumb "C:" opens "C:\"; a path of separators only is one
// crumb of itself; an empty or blank path has none.
std::vector<crumb> splitCrumbs(std::string_view path, std::string_view sep);

}  // namespace viewerapp
