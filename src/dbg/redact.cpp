/*
 * Masks diagnostic text word by word: a line is split at white space, words that are paths or file
 * names are replaced first, then words that are network addresses, and a teed line is finally cut
 * to its limit. Each pass returns its text as it came, spacing included, unless some word matched.
 * The functions share no state and work on their arguments alone.
 */
#include "dbg/redact.hpp"

#include <arpa/inet.h>

#include <vector>

#include <fmt/format.h>

namespace dbg {

namespace {

// Length of the white-space character that starts at s[i] (ASCII white
// space and the Unicode space characters), 0 when there is none.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  // Past the end this yields 0, which matches no byte tested below, so a sequence cut off by the
  // end of the text is no space.
  auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;                   // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                       // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    unsigned t = b(2);
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// While no word is open, start is npos, so runs of blanks and blanks at either end give no empty
// word. The views point into s, which must outlive them.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    if (std::size_t n = spaceAt(s, i)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string joinWords(const std::vector<std::string>& w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(w[i]);
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool allDigits(std::string_view s, std::size_t minLen, std::size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// Returns the length left once trailing characters from set are taken off, 0 if nothing else is
// there.
std::size_t trailingIn(std::string_view word, std::string_view set) {
  std::size_t end = word.size();
  while (end > 0 && set.find(word[end - 1]) != std::string_view::npos) --end;
  return end;
}

// "report.pdf," becomes "<file>.pdf,"; false when the word is no file name.
bool maskFileName(std::string_view word, std::string& out) {
  std::size_t end = trailingIn(word, ".,;:!?)]}\"'");
  std::string_view core = word.substr(0, end), tail = word.substr(end);
  std::size_t dot = core.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = core.substr(dot + 1);
  if (ext.size() < 2 || ext.size() > 8) return false;
  bool letter = false;
  for (char c : ext) {
    // A colon fails here, so example.com:443 stays whole for the address pass.
    if (!isDigit(c) && !isLetter(c)) return false;
    letter = letter || isLetter(c);
  }
  if (!letter) return false;
  out = "<file>.";
  out.append(ext).append(tail);
  return true;
}

bool isHostName(std::string_view host) {
  bool dot = false, letter = false;
  for (char c : host) {
    if (c == '.')
      dot = true;
    else if (isLetter(c))
      letter = true;
    else if (!isDigit(c) && c != '-')
      return false;
  }
  // Without the dot, a plain word and number such as step:3 would pass for a host with a port.
  return dot && letter;
}

// An IPv6 address without brackets ("2001:db8::1", "fe80::1%eth0").
bool isBareIPv6(std::string_view part) {
  std::size_t pct = part.find('%');
  std::string_view addr = part.substr(0, pct);
  if (pct != std::string_view::npos && pct + 1 >= part.size()) return false;
  // The longest written form, six hex groups and an IPv4 tail, has 45 characters.
  if (addr.size() < 3 || addr.size() > 45) return false;
  bool hex = false;
  for (char c : addr) {
    if (isHex(c))
      hex = true;
    else if (c != ':' && c != '.')
      return false;
  }
  if (!hex) return false;
  char buf[16];
  // inet_pton needs a terminated string, which a view does not promise, and gets the address
  // without its zone.
  std::string a(addr);
  return ::inet_pton(AF_INET6, a.c_str(), buf) == 1;
}

}  // namespace

std::string Redact(std::string_view text) {
  if (text.find_first_of("/\\.") == std::string_view::npos) return std::string(text);
  std::vector<std::string> out;
  bool changed = false;
  for (std::string_view w : words(text)) {
    std::string masked;
    // Tested before the file name, so /tmp/report.pdf loses its extension too. One slash is
    // enough: a date like 2025/03/07 also becomes <path>.
    if (w.find_first_of("/\\") != std::string_view::npos) {
      out.emplace_back("<path>");
      changed = true;
    } else if (maskFileName(w, masked)) {
      out.push_back(std::move(masked));
      changed = true;
    } else {
      out.emplace_back(w);
    }
  }
  return changed ? joinWords(out) : std::string(text);
}

bool isIPv4(std::string_view text) {
  int groups = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view g = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!allDigits(g, 1, 3)) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups == 4;
}

bool isOneAddr(std::string_view part) {
  if (part.empty()) return false;
  if (part.front() == '[') {
    std::size_t close = part.find(']');
    // A close below 2 means empty brackets.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : part.substr(1, close - 1))
      if (!isHex(c) && c != ':' && c != '.') return false;
    std::string_view rest = part.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && allDigits(rest.substr(1), 1, 5));
  }
  // Must come before the split at the last colon, which would take the final group of 2001:db8::1
  // for a port and refuse the rest.
  if (isBareIPv6(part)) return true;
  std::string_view host = part;
  bool port = false;
  if (std::size_t colon = part.rfind(':'); colon != std::string_view::npos) {
    if (!allDigits(part.substr(colon + 1), 1, 5)) return false;
    host = part.substr(0, colon);
    port = true;
  }
  if (host == "localhost" || isIPv4(host)) return true;
  // A dotted name without a port looks the same as a file name, so it is not taken for an address
  // here.
  return port && isHostName(host);
}

bool isAddrToken(std::string_view word) {
  // The set leaves out the closing square bracket, unlike the one for file names, because [::1]
  // needs it.
  std::string_view core = word.substr(0, trailingIn(word, ".,;:!?)\"'"));
  if (core.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t arrow = core.find("->", start);
    std::string_view part = core.substr(start, arrow == std::string_view::npos ? std::string_view::npos : arrow - start);
    if (!isOneAddr(part)) return false;
    if (arrow == std::string_view::npos) return true;
    start = arrow + 2;
  }
}

std::string maskAddrTokens(std::string_view text) {
  if (text.find_first_of(".:") == std::string_view::npos) return std::string(text);
  std::vector<std::string> out;
  bool changed = false;
  for (std::string_view w : words(text)) {
    if (isAddrToken(w)) {
      out.emplace_back("<addr>");
      changed = true;
    } else {
      out.emplace_back(w);
    }
  }
  return changed ? joinWords(out) : std::string(text);
}

std::string redactTeeLine(std::string_view text) {
  constexpr std::size_t kMax = 1000;
  // Masking precedes the cut; otherwise a host name could lose its port at the limit and go
  // through unmasked.
  std::string s = maskAddrTokens(Redact(text));
  if (s.size() <= kMax) return s;
  // Steps back to the start of a UTF-8 character: if one fills bytes 999 to 1001 of 1002, cut
  // becomes 999 and 3 bytes are dropped.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  std::size_t dropped = s.size() - cut;
  s.resize(cut);
  // Added after the cut, so the result can exceed kMax by the length of this note.
  s += fmt::format(" \u2026({} more bytes dropped)", dropped);
  return s;
}

}  // namespace dbg
