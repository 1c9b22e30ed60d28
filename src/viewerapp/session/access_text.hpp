#pragma once
// The wording of a grant: what a viewer may do on a host, as one sentence
// for people to read (the access ledger, the session's access notice).
// Pure functions; every fixed piece passes the translation lookup when it
// is used, so a language table can replace it.
#include <string>
#include <string_view>
#include <vector>

namespace viewerapp {

// The sentence for a set of capability keys ("screen", "input", "files",
// "delete", "clipboard", "tunnel"; others are ignored) and the folder that
// file access is limited to (empty: no limit). Empty for an empty list.
std::string accessSentence(const std::vector<std::string>& caps, std::string_view folder);

// The phrases as an English list: "a", "a and b", "a, b and c".
std::string joinAnd(const std::vector<std::string>& phrases);

// The last element of a path for use inside the sentence: "Docs" of
// "D:\Work\Docs\", "C:" of "C:\", "one folder" of "/".
std::string folderName(std::string_view path);

}  // namespace viewerapp
