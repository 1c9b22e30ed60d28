// The pane keyboard's decisions: cursor moves with and without Shift, the
// keys that stand for buttons, the transfer clipboard, type-ahead with its
// one-second rule and wrap-round, the filters a pane registers, the
// copied paths of a selection, and names as the panes show and copy them.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "gui/vyr_sans.hpp"
#include "viewerapp/views/files/crumbs.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/views/files/pane_keys.hpp"
#include "viewerapp/views/files/sort.hpp"

namespace viewerapp {
namespace {

using gui::Key;
using namespace std::chrono_literals;

std::vector<wire::DirEntry> rowsNamed(std::initializer_list<const char*> names) {
  std::vector<wire::DirEntry> out;
  for (const char* n : names) {
    wire::DirEntry e;
    e.Name = n;
    e.IsDir = std::string_view(n).ends_with('/');
    if (e.IsDir) e.Name.pop_back();
    out.push_back(e);
  }
  return out;
}

gui::KeyEvent key(Key k, gui::Mods m = gui::ModNone, char32_t ch = 0, bool press = true) {
  gui::KeyEvent e;
  e.key = k;
  e.mods = m;
  e.ch = ch;
  e.press = press;
  return e;
}

paneKeyAction moveTo(int target, bool extend = false) {
  paneKeyAction a;
  a.handled = true;
  a.target = target;
  a.extend = extend;
  return a;
}
paneKeyAction flag(bool paneKeyAction::*f) {
  paneKeyAction a;
  a.handled = true;
  a.*f = true;
  return a;
}

TEST(PaneKeys, MovesButtonsAndClipboardKeys) {
  std::vector<wire::DirEntry> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(rowsNamed({"x"})[0]);
  const auto five = rowsNamed({"a", "b", "c", "d", "e"});
  const gui::Time now{};
  struct Case {
    const char* what;
    gui::KeyEvent ev;
    int anchor;
    const std::vector<wire::DirEntry>* rows;
    paneKeyAction want;
  } cases[] = {
      {"down with no anchor", key(Key::Down), -1, &twenty, moveTo(0)},
      {"up with no anchor", key(Key::Up), -1, &twenty, moveTo(0)},
      {"down", key(Key::Down), 3, &twenty, moveTo(4)},
      {"down at the end", key(Key::Down), 19, &twenty, moveTo(19)},
      {"up on the first row", key(Key::Up), 0, &twenty, moveTo(0)},
      {"anchor past the rows counts as 0", key(Key::Down), 40, &twenty, moveTo(1)},
      {"page down with no anchor", key(Key::PageDown), -1, &twenty, moveTo(12)},
      {"page down in a short list", key(Key::PageDown), -1, &five, moveTo(4)},
      {"page up", key(Key::PageUp), 15, &twenty, moveTo(3)},
      {"page up clamps", key(Key::PageUp), 5, &twenty, moveTo(0)},
      {"home", key(Key::Home), 7, &twenty, moveTo(0)},
      {"end", key(Key::End), 2, &twenty, moveTo(19)},
      {"shift extends", key(Key::Down, gui::ModShift), 3, &twenty, moveTo(4, true)},
      {"shift end", key(Key::End, gui::ModShift), 3, &twenty, moveTo(19, true)},
      {"alt is ignored", key(Key::Down, gui::ModAlt), 3, &twenty, moveTo(4)},
      {"return", key(Key::Return), 1, &five, flag(&paneKeyAction::open)},
      {"keypad enter", key(Key::KeypadEnter), 1, &five, flag(&paneKeyAction::open)},
      {"backspace", key(Key::Backspace), 1, &five, flag(&paneKeyAction::up)},
      {"delete", key(Key::Delete), 1, &five, flag(&paneKeyAction::del)},
      {"F2", key(Key::F2), 1, &five, flag(&paneKeyAction::rename)},
      {"F5", key(Key::F5), 1, &five, flag(&paneKeyAction::refresh)},
      {"ctrl A", key(Key::A, gui::ModCtrl), 1, &five, flag(&paneKeyAction::selectAll)},
      {"ctrl shift A", key(Key::A, gui::ModCtrl | gui::ModShift), 1, &five, flag(&paneKeyAction::selectAll)},
      {"ctrl C", key(Key::C, gui::ModCtrl), 1, &five, flag(&paneKeyAction::copy)},
      {"ctrl shift C", key(Key::C, gui::ModCtrl | gui::ModShift), 1, &five, flag(&paneKeyAction::copyPaths)},
      {"ctrl X", key(Key::X, gui::ModCtrl | gui::ModShift), 1, &five, flag(&paneKeyAction::cut)},
      {"ctrl V", key(Key::V, gui::ModCtrl), 1, &five, flag(&paneKeyAction::paste)},
      {"ctrl with another letter", key(Key::B, gui::ModCtrl, U'b'), 1, &five, {}},
      {"ctrl down", key(Key::Down, gui::ModCtrl), 1, &five, {}},
      {"a release", key(Key::Down, gui::ModNone, 0, false), 1, &five, {}},
      {"a key without a character", key(Key::F7), 1, &five, {}},
      {"escape", key(Key::Escape, gui::ModNone, 0x1b), 1, &five, {}},
      {"space", key(Key::Space, gui::ModNone, U' '), 1, &five, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    paneKeys k;
    EXPECT_EQ(k.decidePaneKey(c.ev, c.anchor, *c.rows, now), c.want);
  }
  // With no rows no key does anything: not F5, not Backspace, not Ctrl+V.
  for (const auto& ev : {key(Key::F5), key(Key::Backspace), key(Key::V, gui::ModCtrl), key(Key::Down)}) {
    paneKeys k;
    EXPECT_FALSE(k.decidePaneKey(ev, -1, {}, now).handled);
  }
}

TEST(PaneKeys, TypeAhead) {
  const auto rows = rowsNamed({"alpha", "Report.pdf", "beta", "readme", "remote/", "Zeta"});
  paneKeys k;
  gui::Time t{};
  auto type = [&](char c, int anchor, std::chrono::milliseconds after) {
    t += after;
    const char32_t ch = char32_t(c);
    const Key named = *gui::keyFromName(std::string(1, char(std::toupper(c))));
    return k.decidePaneKey(key(named, gui::ModNone, ch), anchor, rows, t);
  };
  // A letter searches from the row after the cursor, ignoring case.
  EXPECT_EQ(type('r', -1, 5s), moveTo(1));
  // The same letter after a pause moves on to the next row with it, and wraps.
  EXPECT_EQ(type('r', 1, 2s), moveTo(3));
  EXPECT_EQ(type('r', 3, 2s), moveTo(4));
  EXPECT_EQ(type('r', 4, 2s), moveTo(1));
  // Letters typed quickly build a prefix, searched from the cursor itself.
  EXPECT_EQ(type('r', 0, 2s), moveTo(1));
  EXPECT_EQ(type('e', 1, 300ms), moveTo(1));
  EXPECT_EQ(type('m', 1, 300ms), moveTo(4));
  EXPECT_EQ(k.typed, "rem");
  // No match leaves the key unhandled, but the letter stays typed.
  EXPECT_FALSE(type('x', 4, 300ms).handled);
  EXPECT_EQ(k.typed, "remx");
  // Shift does not extend a type-ahead jump; the character is lower-cased.
  t += 2s;
  EXPECT_EQ(k.decidePaneKey(key(Key::Z, gui::ModShift, U'z'), 0, rows, t), moveTo(5));
  // The layout's character wins over the key's name: a Cyrillic layout.
  const auto cyr = rowsNamed({"abc", "Журнал", "жара"});
  paneKeys c;
  EXPECT_EQ(c.decidePaneKey(key(Key::Semicolon, gui::ModNone, U'ж'), 1, cyr, t), moveTo(2));
  EXPECT_EQ(c.decidePaneKey(key(Key::Semicolon, gui::ModNone, U'Ж'), 2, cyr, t + 3s), moveTo(1));
  // Digits type ahead by their names too.
  paneKeys d;
  const auto numbered = rowsNamed({"a", "2024 taxes", "b"});
  EXPECT_EQ(d.decidePaneKey(key(Key::D2), 0, numbered, t), moveTo(1));
}

TEST(PaneKeys, MatchPrefixAndFilters) {
  const auto rows = rowsNamed({"Straße", "strasse", "\u212aelvin", "kilo", "ÉTÉ"});
  EXPECT_EQ(matchPrefix(rows, "STRA", 0, false), 0);
  EXPECT_EQ(matchPrefix(rows, "STRA", 0, true), 1);
  EXPECT_EQ(matchPrefix(rows, "straß", 1, false), 0) << "wraps round";
  EXPECT_EQ(matchPrefix(rows, "k", 0, false), 3) << "the Kelvin sign is three bytes, the prefix one";
  EXPECT_EQ(matchPrefix(rows, "\u212a", 0, false), 2);
  EXPECT_EQ(matchPrefix(rows, "été", 4, true), 4) << "skipping round to itself";
  EXPECT_EQ(matchPrefix(rows, "x", 0, false), -1);
  EXPECT_EQ(matchPrefix(rows, "", 0, false), -1);
  EXPECT_EQ(matchPrefix({}, "a", 0, false), -1);
  EXPECT_EQ(matchPrefix(rows, "kilo", -7, false), 3) << "a negative start is taken round";
  EXPECT_EQ(matchPrefix(rows, "kilogram", 0, false), -1);

  int tag = 0;
  const auto f = paneKeyFilters(&tag);
  ASSERT_EQ(f.size(), 12u + 4u + 1u);
  for (const auto& k : f) EXPECT_EQ(k.focus, &tag);
  EXPECT_EQ(f[0].key, Key::Up);
  EXPECT_EQ(f[7].key, Key::KeypadEnter);
  EXPECT_EQ(f[11].key, Key::F5);
  // Shift+Down reaches the pane through its named filter; Ctrl+A through its own.
  EXPECT_TRUE(f[1].matches(key(Key::Down, gui::ModShift)));
  EXPECT_FALSE(f[1].matches(key(Key::Down, gui::ModCtrl)));
  EXPECT_EQ(f[12].key, Key::A);
  EXPECT_TRUE(f[12].matches(key(Key::A, gui::ModCtrl | gui::ModShift)));
  EXPECT_FALSE(f[12].matches(key(Key::A)));
  EXPECT_EQ(f[15].key, Key::X);
  EXPECT_TRUE(f[16].matches(key(Key::Q)));
  EXPECT_TRUE(f[16].matches(key(Key::Q, gui::ModShift)));
  // Keys with Ctrl, Alt or the system key held stay the window's shortcuts.
  EXPECT_FALSE(f[16].matches(key(Key::Q, gui::ModAlt)));
  EXPECT_FALSE(f[16].matches(key(Key::D0, gui::ModCtrl | gui::ModShift)));
}

TEST(CopiedPaths, SelectionFolderAndRoots) {
  const auto rows = rowsNamed({"a.txt", "b/", "c.txt", "d.txt"});
  struct Case {
    const char* folder;
    bool remote;
    std::set<std::string> sel;
    const char* want;
  } cases[] = {
      {"/home/me/Data", false, {"a.txt", "b", "d.txt"}, "/home/me/Data/a.txt\n/home/me/Data/b\n/home/me/Data/d.txt"},
      {"/", false, {"c.txt"}, "/c.txt"},
      {"/home/me", false, {}, "/home/me"},
      {"/home/me", false, {"gone.txt"}, "/home/me"},  // a selected name the filter hides is left out
      {"C:\\Data", true, {"a.txt", "b", "d.txt"}, "C:\\Data\\a.txt\nC:\\Data\\b\nC:\\Data\\d.txt"},
      {"C:\\", true, {"a.txt"}, "C:\\a.txt"},
      {"/srv/files/", true, {"c.txt", "a.txt"}, "/srv/files/a.txt\n/srv/files/c.txt"},
      {"\\\\srv\\docs", true, {"b"}, "\\\\srv\\docs\\b"},
      {"", true, {"a.txt", "c.txt"}, "a.txt\nc.txt"},  // the remote root list gives bare names
      {"", true, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(pathsToCopy(c.folder, c.remote, rows, c.sel), c.want);
  }
  // The local top list holds absolute paths: they are copied as they are.
  const auto roots = rowsNamed({"/home/me", "/media/usb"});
  EXPECT_EQ(pathsToCopy("", false, roots, {"/media/usb", "/home/me"}), "/home/me\n/media/usb");
}

// Names that differ only in what does not show are written apart.
TEST(ShownNames, EscapesWhatDoesNotShow) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Поврзи се.txt", "Поврзи се.txt"},
      {"new line.txt", "new line.txt"},
      {"new\nline.txt", "new\\nline.txt"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"bell\x07\x1b[31m", "bell\\x07\\x1B[31m"},
      {"del\x7f", "del\\x7F"},
      {"bad\xff\xfe", "bad\\xFF\\xFE"},
      {"c1\u0085", "c1\\u{0085}"},
      {"no\u00a0break", "no\\u{00A0}break"},
      {"zero\u200bwidth", "zero\\u{200B}width"},
      {"txt.\u202eexe", "txt.\\u{202E}exe"},
      {"bom\ufeff", "bom\\u{FEFF}"},
      {"tool.jar ", "tool.jar\u2423"},
      {"  lead", "\u2423\u2423lead"},
      {" both ", "\u2423both\u2423"},
      {"   ", "\u2423\u2423\u2423"},
      {"in side", "in side"},
      {"box\u2423", "box\\u{2423}"},
      // A backslash stays single unless what follows would read as an escape.
      {"C:\\", "C:\\"},
      {"a\\b", "a\\b"},
      {"a\\n", "a\\\\n"},
      {"a\\x41", "a\\\\x41"},
      {"a\\u{41}", "a\\\\u{41}"},
      {"a\\\\b", "a\\\\\\b"},
      {"a\\\n", "a\\\\\\n"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownName(c.name), c.shown);
    EXPECT_TRUE(seen.insert(shownName(c.name)).second) << "two names look alike";
  }
  // Pairs that differ only in what does not show never look alike.
  const std::pair<std::string, std::string> pairs[] = {
      {"new\nline.txt", "new line.txt"}, {"tool.jar ", "tool.jar"},   {"a\u200bb", "ab"},
      {"x\xff", "x\xfe"},               {"a\\nb", "a\nb"},         {"   ", "  "},
      {"a\u00a0b", "a b"},               {"a\u2423", "a "},          {"a\\", "a\\\\"},
  };
  for (const auto& [a, b] : pairs) EXPECT_NE(shownName(a), shownName(b)) << a << " / " << b;
  // Cut for drawing: the last kept character is "…".
  EXPECT_EQ(shownName("new\nline.txt", 6), "new\\n\u2026");
  EXPECT_EQ(shownName("abc", 3), "abc");
  // A path: each part as a name, the separators as they are.
  EXPECT_EQ(shownPath("/srv/new\nfolder/ end ", "/"), "/srv/new\\nfolder/\u2423end\u2423");
  EXPECT_EQ(shownPath("C:\\new\\tabs", "\\"), "C:\\new\\tabs");
  EXPECT_EQ(shownPath("\\\\srv\\docs", "\\"), "\\\\srv\\docs");
  // The crumbs of a path show their names so.
  const auto crumbs = splitCrumbs("/srv/new\nfolder", "/");
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[2].Name, "new\\nfolder");
  EXPECT_EQ(crumbs[2].Path, "/srv/new\nfolder");
}

// Names that draw alike because of a character that draws nothing of its
// own, or because normalization would make them one, are written apart; a
// character that composes with nothing is left as it is.
TEST(ShownNames, VariationSelectorsAndNormalizationAreWrittenApart) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"v\uFE0F.txt", "v\\u{FE0F}.txt"},                    // variation selector 16
      {"v\U000E0100.txt", "v\\u{E0100}.txt"},               // variation selector 17
      {"a\u034Fb", "a\\u{034F}b"},                          // combining grapheme joiner
      {"tag\U000E0041", "tag\\u{E0041}"},                   // a tag character
      {"caf\u00E9.txt", "caf\u00E9.txt"},                    // composed: as it is
      {"cafe\u0301.txt", "cafe\\u{0301}.txt"},              // decomposed: the mark that composes
      {"n\u0303o", "n\\u{0303}o"},
      {"Temp\u212A", "Temp\\u{212A}"},                      // the Kelvin sign, never in composed text
      {"\u212Bngstr\u00F6m", "\\u{212B}ngstr\u00F6m"},    // the Angstrom sign
      // Scripts the program's own faces do not draw are escaped whole
      // (a Hangul syllable in jamo, the same syllable composed, a letter
      // excluded from composition), and still read apart.
      {"\u1112\u1161\u11AB", "\\u{1112}\\u{1161}\\u{11AB}"},
      {"\uD55C", "\\u{D55C}"},
      {"x\u0301", "x\u0301"},                                // no composed x with acute: as it is
      {"\u0915\u093C", "\\u{0915}\\u{093C}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownName(c.name), c.shown);
  }
  const std::pair<std::string, std::string> pairs[] = {
      {"v\uFE0F.txt", "v.txt"},
      {"v\uFE0E.txt", "v\uFE0F.txt"},
      {"caf\u00E9.txt", "cafe\u0301.txt"},
      {"K", "\u212A"},
      {"\u00C5", "\u212B"},
      {"\uD55C", "\u1112\u1161\u11AB"},
  };
  for (const auto& [a, b] : pairs) EXPECT_NE(shownName(a), shownName(b)) << a << " / " << b;
  EXPECT_TRUE(shownAsIs("report.pdf"));
  EXPECT_FALSE(shownAsIs("report.pdf "));
  EXPECT_FALSE(shownAsIs("a\\b"));
  EXPECT_FALSE(shownAsIs("caf\u00E9"));
  // The crumbs keep the spaces at a path's ends: "dirA " is not "dirA", and
  // its crumb opens "dirA ".
  const auto crumbs = splitCrumbs("/srv/dirA ", "/");
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[2].Name, "dirA\u2423");
  EXPECT_EQ(crumbs[2].Path, "/srv/dirA ");
  EXPECT_TRUE(splitCrumbs("  ", "/").empty());
}

// A character the program's own faces have no glyph for would draw as the
// same box as any other: it is written as an escape, so "日.txt" and
// "本.txt" read apart. What the faces draw (Latin, Greek, Cyrillic) stays
// as it is.
TEST(ShownNames, ACharacterTheFacesCannotDrawIsEscaped) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"\u65E5.txt", "\\u{65E5}.txt"},
      {"\u672C.txt", "\\u{672C}.txt"},
      {"\U0001F600.txt", "\\u{1F600}.txt"},
      {"\uFF21.txt", "\\u{FF21}.txt"},
      {"\u65E5\u672C\u8A9E", "\\u{65E5}\\u{672C}\\u{8A9E}"},
      {"caf\u00E9 \u00FC\u00DF", "caf\u00E9 \u00FC\u00DF"},
      {"\u03B1\u03B2\u03B3.txt", "\u03B1\u03B2\u03B3.txt"},
      {"\u041F\u043E\u0432\u0440\u0437\u0438.txt", "\u041F\u043E\u0432\u0440\u0437\u0438.txt"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(shownName(c.name), c.shown);
    EXPECT_TRUE(seen.insert(shownName(c.name)).second) << "two names look alike";
  }
  EXPECT_TRUE(facesDraw(U'a'));
  EXPECT_TRUE(facesDraw(U'\u00E9'));
  EXPECT_FALSE(facesDraw(U'\u65E5'));
  EXPECT_FALSE(facesDraw(U'\U0001F600'));
  // Printable ASCII is taken as drawn without a look: every face has it.
  const auto fonts = gui::vyrsans::Collection();
  for (char32_t c = 0x20; c < 0x7F; ++c)
    for (const auto& face : fonts->faces()) EXPECT_TRUE(face->hasGlyph(c)) << int(c);
}

// The filter finds what the rows show: the escape of a character that
// draws nothing, and not the plain name it looks like.
TEST(ShownNames, TheFilterMatchesWhatIsShown) {
  std::vector<wire::DirEntry> rows(3);
  rows[0].Name = "v\uFE0F.txt";
  rows[1].Name = "v.txt";
  rows[2].Name = "new\nline.txt";
  auto found = [&](std::string_view filter) {
    std::vector<std::string> out;
    for (const auto& e : filterEntries(rows, filter)) out.push_back(e.Name);
    return out;
  };
  EXPECT_EQ(found("\\n"), (std::vector<std::string>{"new\nline.txt"}));
  EXPECT_EQ(found("u{fe0f}"), (std::vector<std::string>{"v\uFE0F.txt"}));
  EXPECT_EQ(found("v."), (std::vector<std::string>{"v.txt"}));
  EXPECT_EQ(found("line"), (std::vector<std::string>{"new\nline.txt"}));
  visCache vis;
  const dirList listed(rows);
  EXPECT_EQ(vis.get(listed, 1, sortByName, true, true, "\\n").size(), 1u);
}

// Copy path writes what the pane shows: no name adds a line or hides a
// character in what the user pastes.
TEST(CopiedPaths, NamesAreCopiedAsTheyAreShown) {
  const auto rows = rowsNamed({"new\nline.txt", "new line.txt", "tool.jar ", "C:\\"});
  EXPECT_EQ(pathsToCopy("/srv/files", true, rows, {"new\nline.txt", "new line.txt", "tool.jar "}),
            "/srv/files/new\\nline.txt\n/srv/files/new line.txt\n/srv/files/tool.jar\u2423");
  EXPECT_EQ(pathsToCopy("/tmp/evil\ndir", false, rows, {"new line.txt"}), "/tmp/evil\\ndir/new line.txt");
  EXPECT_EQ(pathsToCopy("/tmp/evil\ndir", false, rows, {}), "/tmp/evil\\ndir");
  EXPECT_EQ(pathsToCopy("C:\\Users\\me", true, rows, {"tool.jar "}), "C:\\Users\\me\\tool.jar\u2423");
  EXPECT_EQ(pathsToCopy("", true, rows, {"C:\\"}), "C:\\");
  for (const auto& r : rows) {
    const std::string text = pathsToCopy("/srv", true, rows, {r.Name});
    EXPECT_EQ(text.find_first_of("\n\r\t"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace viewerapp
