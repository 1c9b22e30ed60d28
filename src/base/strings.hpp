#pragma once
// Small text helpers used across packages.
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
// The filter of displaySafe for a text kept whole (no bound), without its
// line breaks.
std::string stripControl(std::string_view s);
// A text another party wrote, kept as written where the text itself is
// handed on (a clipboard): only the C0 controls other than tab, line feed
// and carriage return, DEL and the C1 controls go; every other character
// stays, the marks that set a line's direction and the line and paragraph
// separators among them, and broken UTF-8 becomes U+FFFD. Not for drawing,
// logging or copying from the log: those take displaySafe.
std::string withoutControls(std::string_view s);
// True if s is valid UTF-8.
bool validUtf8(std::string_view s);

// Text that another party chose (a host's name, a viewer's reason, a remote
// file name, a chat line) made fit to draw, log or copy: broken UTF-8
// becomes U+FFFD, control characters (C0, DEL, C1) and the invisible marks
// that reorder a line (bidi embeddings, overrides, isolates, LRM/RLM/ALM)
// go, line breaks, tabs and the line and paragraph separators (U+2028,
// U+2029) become one space each so words stay apart, and at most maxChars
// code points are kept, the last of them "…" when the text was cut. Every
// such text goes through this one filter (or stripControl, its form for a
// text kept whole).
inline constexpr std::size_t kDisplayMaxChars = 256;
std::string displaySafe(std::string_view s, std::size_t maxChars = kDisplayMaxChars);

}  // namespace base
