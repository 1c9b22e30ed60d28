#pragma once
// Finds what a frame shows that did not come through the translation
// tables. In Macedonian every word of the program is written in Cyrillic,
// so a word of Latin letters on screen is one of three things: a word the
// Macedonian table itself keeps in Latin letters (VYR, ID, LAN, host:port,
// Ctrl+Alt+Del), a symbol or name written alike in every language (a unit,
// a language's code, the product's and its maker's names), or a text
// someone else chose (a host's name, a file name), which the test names. Anything else is English that
// bypassed the tables: a text never looked up, one looked up with no row
// ("6 items"), or one put together from English pieces ("5.0 MB of 1.0 GB on
// this computer").
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "uitext/table.hpp"

namespace uitexttest {

// The words of Latin letters in the Macedonian column of every table.
inline std::set<std::string> latinWordsOfMacedonian() {
  std::set<std::string> out;
  for (const uitext::detail::Table* t :
       {&uitext::detail::mainTable, &uitext::detail::sessionTable, &uitext::detail::checksTable,
          &uitext::detail::homeTable, &uitext::detail::filesTable}) {
    for (const auto& row : t->rows) {
      const std::string_view mk = row.tr[uitext::detail::kMk];
      std::string word;
      for (std::size_t i = 0; i < mk.size(); ++i) {
        const char c = mk[i];
        if (c == '%' && i + 1 < mk.size()) {
          ++i;  // a place ("%d", "%s") is no word
          continue;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
          word += c;
        } else if (!word.empty()) {
          out.insert(word);
          word.clear();
        }
      }
      if (!word.empty()) out.insert(word);
    }
  }
  return out;
}

// The drawn texts that hold a word of Latin letters Macedonian does not
// have: neither one of the table's own Latin words, nor a unit symbol, nor
// one of `theirs` (words of the texts other parties chose, as the test set
// them), nor a word of `theirPhrases` (whole texts of another party's, such
// as a host's, taken out of a drawn text wherever they stand in it). Each
// text once, with those words after it.
inline std::vector<std::string> foreignWords(const std::vector<std::string>& drawn,
                                             const std::set<std::string>& theirs = {},
                                             const std::vector<std::string>& theirPhrases = {}) {
  static const std::set<std::string> kept = latinWordsOfMacedonian();
  // Unit symbols, the letter that stands for text size, the languages'
  // codes and the names of the product and its maker: written the same in
  // every language.
  static const std::set<std::string> units = {"B",  "KB", "MB", "GB", "TB", "A",     "EN",
                                              "MK", "SV", "DA", "ES", "Combo", "Vyrantis"};
  std::vector<std::string> out;
  std::set<std::string> said;
  for (const std::string& shown : drawn) {
    std::string text = shown;
    for (const std::string& p : theirPhrases)
      for (std::size_t at; !p.empty() && (at = text.find(p)) != std::string::npos;) text.replace(at, p.size(), " ");
    std::string word, words;
    auto judge = [&] {
      if (!word.empty() && !kept.count(word) && !units.count(word) && !theirs.count(word))
        words += (words.empty() ? "" : " ") + word;
      word.clear();
    };
    for (char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        word += c;
      else
        judge();
    }
    judge();
    if (!words.empty() && said.insert(shown).second) out.push_back("\u00ab" + shown + "\u00bb: " + words);
  }
  return out;
}

// The texts found, one to a line, for a failure's message.
inline std::string listed(const std::vector<std::string>& found) {
  std::string out;
  for (const auto& f : found) out += "\n  " + f;
  return out;
}

}  // namespace uitexttest
