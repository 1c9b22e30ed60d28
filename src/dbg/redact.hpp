#pragma once
// Masking of what a diagnostic line must not give away: paths, file names
// and network addresses. Used on every line the standard logger tees into
// the quiet log, and by callers that log texts holding file names.
#include <string>
#include <string_view>

namespace dbg {

// Replaces each word that holds "/" or "\" by "<path>", and each word that
// looks like a file name (a base and an extension of 2 to 8 ASCII letters
// and digits with at least one letter) by "<file>." and the extension;
// punctuation after a file name is kept. A text with nothing to mask is
// returned unchanged; otherwise its words are joined with single blanks.
std::string Redact(std::string_view text);

// Replaces each word that is a network address by "<addr>": IPv4 addresses
// with or without a port, bracketed IPv6 addresses with or without a port,
// bare IPv6 addresses, "localhost" with or without a port, and dotted host
// names with a port; also "a->b" pairs of them. Trailing punctuation goes
// with the word.
std::string maskAddrTokens(std::string_view text);

// The masking a teed line gets: maskAddrTokens(Redact(text)), cut to 1000
// bytes (on a UTF-8 character boundary) with a note of how much was dropped.
std::string redactTeeLine(std::string_view text);

bool isAddrToken(std::string_view word);
bool isOneAddr(std::string_view part);
bool isIPv4(std::string_view text);

}  // namespace dbg
