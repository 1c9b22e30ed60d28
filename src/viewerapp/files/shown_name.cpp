#include "viewerapp/files/shown_name.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "gui/vyr_sans.hpp"
#include "ucd/ucd.hpp"
#include "uitext/uitext.hpp"

namespace viewerapp {

namespace {

constexpr char32_t kOpenBox = 0x2423;  // ␣

// Characters that draw nothing, or nothing of their own, in a name: the
// default-ignorables (joiners, direction marks, variation selectors, tags,
// fillers) and the interlinear annotation marks.
bool drawsNothing(char32_t c) { return ucd::isDefaultIgnorable(c) || (c >= 0xFFF9 && c <= 0xFFFB); }

// Whether every face has a glyph for the character.
bool everyFaceHas(char32_t c) {
  const auto fonts = gui::vyrsans::Collection();
  for (const auto& face : fonts->faces())
    if (!face->hasGlyph(c)) return false;
  return true;
}

// What the faces were found to draw in the basic plane, looked up once per
// character as names show it: 0 not yet known, 1 drawn, 2 not.
std::array<std::atomic<std::uint8_t>, 0x10000> drawnInPlane{};

// One character of the name as it is written.
struct piece {
  std::string text;
  bool backslash = false;  // a literal backslash, written once the next piece is known
};

// Whether a backslash before this text would read as an escape.
bool readsAsEscape(std::string_view next) {
  if (next.empty()) return false;
  switch (next.front()) {
    case 'n':
    case 'r':
    case 't':
    case 'x':
    case 'u':
    case '\\': return true;
    default: return false;
  }
}

std::string cut(std::string s, std::size_t maxChars) {
  if (maxChars == std::string_view::npos) return s;
  if (maxChars == 0) return {};
  std::size_t i = 0, n = 0, keep = 0;
  while (i < s.size()) {
    if (n == maxChars - 1) keep = i;
    (void)ucd::decodeAt(s, i);
    if (++n > maxChars) {
      s.resize(keep);
      s += "\u2026";
      return s;
    }
  }
  return s;
}

}  // namespace

std::string shownName(std::string_view name, std::size_t maxChars) {
  // The plain spaces at either end; a blank name is all of them.
  std::size_t lead = 0;
  while (lead < name.size() && name[lead] == ' ') ++lead;
  std::size_t trail = name.size();
  while (trail > lead && name[trail - 1] == ' ') --trail;

  std::vector<piece> pieces;
  pieces.reserve(name.size());
  std::size_t i = 0;
  char32_t starter = 0;  // the last character that starts a cluster, as composition would leave it
  while (i < name.size()) {
    const std::size_t at = i;
    bool invalid = false;
    const char32_t c = ucd::decodeAt(name, i, &invalid);
    // A character that normalization would change: one that never stands
    // in composed text, or a mark that composes with the character it
    // follows. Shown as it is, "cafe" with a combining acute looks like
    // "café" with its precomposed letter.
    bool uncomposed = false;
    if (!invalid) {
      const ucd::nfcCheck q = ucd::nfcQuickCheck(c);
      if (q == ucd::nfcCheck::No) {
        uncomposed = true;
      } else if (q == ucd::nfcCheck::Maybe && starter != 0) {
        if (const char32_t composite = ucd::composePair(starter, c)) {
          uncomposed = true;
          starter = composite;
        }
      }
      if (!uncomposed && ucd::isStarter(c)) starter = c;
    } else {
      starter = 0;
    }
    piece p;
    if (invalid) {
      p.text = fmt::format("\\x{:02X}", static_cast<unsigned char>(name[at]));
    } else if (c == ' ' && (at < lead || at >= trail)) {
      ucd::appendUtf8(p.text, kOpenBox);
    } else if (c == '\\') {
      p.backslash = true;
    } else if (c == '\n') {
      p.text = "\\n";
    } else if (c == '\r') {
      p.text = "\\r";
    } else if (c == '\t') {
      p.text = "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      p.text = fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || (c != ' ' && ucd::isWhiteSpace(c)) || drawsNothing(c) || uncomposed ||
               c == kOpenBox || !facesDraw(c)) {
      p.text = fmt::format("\\u{{{:04X}}}", static_cast<unsigned>(c));
    } else {
      p.text.assign(name.substr(at, i - at));
    }
    pieces.push_back(std::move(p));
  }

  // Backslashes last, from the end: each one looks at what follows it as
  // it is finally written.
  for (std::size_t k = pieces.size(); k-- > 0;) {
    if (!pieces[k].backslash) continue;
    const std::string_view next = k + 1 < pieces.size() ? std::string_view(pieces[k + 1].text) : std::string_view();
    pieces[k].text = readsAsEscape(next) ? "\\\\" : "\\";
  }
  std::string out;
  out.reserve(name.size());
  for (const auto& p : pieces) out += p.text;
  return cut(std::move(out), maxChars);
}

bool facesDraw(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;  // every face draws printable ASCII
  if (c >= 0x10000) return everyFaceHas(c);
  std::atomic<std::uint8_t>& known = drawnInPlane[c];
  std::uint8_t v = known.load(std::memory_order_relaxed);
  if (v == 0) {
    v = everyFaceHas(c) ? 1 : 2;
    known.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

std::string middleCut(std::string text, std::size_t maxChars) {
  if (maxChars == std::string_view::npos) return text;
  // The start of every character, to cut between characters.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    (void)ucd::decodeAt(text, i);
  }
  if (starts.size() <= maxChars) return text;
  if (maxChars == 0) return {};
  const std::size_t head = (maxChars - 1) / 2 + (maxChars - 1) % 2, tail = (maxChars - 1) / 2;
  std::string out = text.substr(0, starts[head]);
  out += "\u2026";
  if (tail > 0) out += text.substr(starts[starts.size() - tail]);
  return out;
}

std::string shownNameWhole(std::string_view name, std::size_t maxChars) { return middleCut(shownName(name), maxChars); }

std::string shownRowName(std::string_view name, std::size_t maxChars) {
  if (name.empty()) return std::string(uitext::T("(no name)"));
  return shownName(name, maxChars);
}

std::string shownPromptName(std::string_view name) {
  return name.empty() ? shownRowName(name) : shownNameWhole(name, kPromptNameChars);
}

bool shownAsIs(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (const char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F || b == '\\') return false;
  }
  return true;
}

std::string shownPath(std::string_view path, std::string_view sep, std::size_t maxChars) {
  const char s = sep == "\\" ? '\\' : '/';
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = path.find(s, from);
    out += shownName(path.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    out += s;
    from = at + 1;
  }
  return cut(std::move(out), maxChars);
}

}  // namespace viewerapp
