#pragma once
// The wording of a grant: what a viewer may do on a host, as one sentence
// for people to read. The session's access notice and the Home's access
// ledger both word grants with it. Pure text in, text out; every fixed
// piece passes the translation lookup, so a language table can replace it
// and a missing entry leaves the English text.
#include <string>
#include <string_view>
#include <vector>

namespace viewerapp {

// "This session can " + the phrases of the capability keys present (in the
// fixed order screen, input, files, clipboard, tunnel; "delete" widens
// files, a folder limits them) + "."; " It cannot see the screen." when
// "screen" is absent; "This session opens nothing at all." when no key has
// a phrase; the empty text for an empty list. Unknown keys are ignored.
std::string accessSentence(const std::vector<std::string>& caps, std::string_view folder);

// The phrases as an English list: one unchanged, else all but the last
// joined by ", ", then " and " and the last (no comma before "and").
std::string joinAnd(const std::vector<std::string>& phrases);

// The last element of a path, after trailing separators ("\" and "/") are
// dropped; the remaining text when no element follows a separator (a drive
// such as "C:"); "one folder" for a root.
std::string folderName(std::string_view path);

}  // namespace viewerapp
