#pragma once
// A file name as the file views show and copy it: the one rule for showing
// a name, used wherever one is shown (rows, crumbs, path suggestions,
// prompts, dialogs, notes, the shelf) and by the filter, which finds what
// the rows show. Names come from a disk or from a host and may hold
// anything but "/" and NUL: a line break, a tab, a character that draws
// nothing, a space at either end, bytes that are not UTF-8, the same
// letters composed or decomposed. Drawn as they are, "new<line
// break>line.txt" and "new line.txt" are the same row, and "tool.jar " the
// same as "tool.jar"; pasted as they are, a name adds a line to what the
// user pastes into a terminal. So every such character is written as a
// visible escape, in one way that never maps two names to the same text:
//
//   line break, carriage return, tab      \n  \r  \t
//   other control characters (C0, DEL)    \x01 ... \x1F, \x7F
//   a byte that is not UTF-8              \x80 ... \xFF
//   C1 controls, spaces other than the    \u{0085}, \u{00A0}, \u{200B}, ...
//   plain space, characters that draw
//   nothing (the default-ignorables:
//   zero-width, direction marks and
//   overrides, joiners, soft hyphen, byte
//   order mark, variation selectors, tags)
//   what normalization would change: a    \u{0301} in "cafe\u{0301}.txt",
//   character that never stands in        \u{212A} (the Kelvin sign)
//   composed text, a mark that composes
//   with the character it follows
//   a character the program's own faces   \u{65E5} in "\u{65E5}.txt",
//   have no glyph for (each would draw    \u{1F600}
//   as the same box)
//   a plain space at the start or end     ␣ (a blank name is all ␣)
//   the sign ␣ itself                     \u{2423}
//   a backslash                           as it is, but \\ where the text
//                                         after it would read as an escape
//
// A backslash stays single in the usual case ("C:\", a host's drive), so
// the names of the top list look as the host writes them.
#include <cstddef>
#include <string>
#include <string_view>

namespace viewerapp {

// The name with the escapes above. With maxChars, at most that many
// characters of the result are kept, the last of them "…" when it was cut
// (for drawing; a copied path is never cut).
std::string shownName(std::string_view name, std::size_t maxChars = std::string_view::npos);

// A name as a row, a drag or a prompt shows it: shownName, or for the
// empty name (which only a host can list; it names nothing there) the
// words "(no name)" in the user's language, where shownName would draw
// nothing at all. A row draws those words apart from a name (muted).
std::string shownRowName(std::string_view name, std::size_t maxChars = std::string_view::npos);

// How much of a name the prompts that list names (delete, overwrite,
// resume) show: every name of any file system whole, and two names that
// differ anywhere read apart.
inline constexpr std::size_t kPromptNameChars = 1024;
// A name as those prompts list it: shownRowName, whole up to
// kPromptNameChars (a longer one as shownNameWhole keeps it).
std::string shownPromptName(std::string_view name);

// The name with the escapes above, whole up to maxChars characters; a
// longer one keeps its beginning and its end with "…" between them, so
// two names that differ at either end still read apart (for prompts that
// list names; names that long are no file system's).
std::string shownNameWhole(std::string_view name, std::size_t maxChars);

// A text cut to at most maxChars characters in its middle ("…" in place
// of what was cut): its beginning and its end stay, as the cause at the
// end of an error about a long path does.
std::string middleCut(std::string text, std::size_t maxChars);

// Whether the program's own faces draw the character (every face has a
// glyph for it).
bool facesDraw(char32_t c);

// Whether the name shows as it is (printable ASCII without a backslash and
// without a space at either end): the quick test before shownName.
bool shownAsIs(std::string_view name);

// A path as the views show and copy it: the parts between separators
// (sep, "/" or "\") each as shownName, the separators as they are.
std::string shownPath(std::string_view path, std::string_view sep, std::size_t maxChars = std::string_view::npos);

}  // namespace viewerapp
