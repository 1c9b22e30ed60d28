#pragma once
// The rules of this machine's paths, done on the text alone (nothing is
// asked of the disk): cleaning, joining, the parent and the root test. The
// listings, the panes and the transfers all use these, so a folder the
// pane shows, the path it joins for an operation and the root it refuses
// to touch always agree.
#include <string>
#include <string_view>

namespace transfer {

// The shortest path naming the same place by lexical rules: one "/"
// between elements, "." elements removed, ".." resolved against the
// element before it ("/.." stays "/"), no trailing "/" except at the root.
// The empty text gives ".".
std::string cleanPath(std::string_view path);

// The folder and the name joined by "/" and cleaned; an empty side is left
// out (both empty: the empty text).
std::string joinPath(std::string_view dir, std::string_view name);

// The path without its last element, cleaned; "/" for "/" and for a
// top-level element, "." for a relative path of one element.
std::string parentPath(std::string_view path);

// The last element of a path after cleaning ("/" for the root).
std::string baseName(std::string_view path);

// Whether the cleaned path is its own parent: the root, nothing above it.
bool isFSRoot(std::string_view path);

}  // namespace transfer
