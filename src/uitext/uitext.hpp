#pragma once
// The interface language: the selectable languages, the current choice and
// the lookup every drawn text goes through. The English text is the key; a
// text without a translation shows in English.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace uitext {

// One selectable language: its code and its name written in that language.
struct Lang {
  std::string_view Code;
  std::string_view Name;
  bool operator==(const Lang&) const = default;
};

// A fresh copy of the five languages: "en" first, the others by code.
std::vector<Lang> Langs();

// Selects the interface language. Codes are compared exactly; an unknown code
// selects English. Safe to call from any thread while others call T.
void Set(std::string_view code);

// The code of the current language ("en" until Set picks another).
std::string_view Current() noexcept;

// Calls fn after every Set that changes the language, on the thread that
// called Set (windows pass their redraw request, so that every open window
// shows the new language at once). The returned function unregisters it;
// it may be called any number of times, also from within a callback.
std::function<void()> Watch(std::function<void()> fn);

// The text in the current language: the translation when the current table
// has a non-empty entry for it, else the text itself. One atomic load, no
// lock, no allocation; called for every label on every frame.
//
// The result either points into static tables or is the argument itself, so
// it lives as long as the argument does. A temporary std::string would leave
// it dangling, hence the deleted overload.
std::string_view T(std::string_view text) noexcept;
inline std::string_view T(const char* text) noexcept {
  return text ? T(std::string_view(text)) : std::string_view();
}
std::string_view T(std::string&& text) = delete;

// A format with its "%d" places filled, in order, by the numbers; "%%"
// gives "%". A place without a number stays as written and a number
// without a place is dropped. Used for a format looked up with T before it
// is filled ("%d left"), so a translation may move its number about;
// filled by hand, never by printf, whatever a table holds.
std::string FillCounts(std::string_view format, std::initializer_list<std::int64_t> values);

// A count with its thousands grouped as the current language writes them:
// "250,000" in English, "250.000" in Danish, Spanish and Macedonian, and
// with a no-break space ("250 000") in Swedish.
std::string Grouped(std::int64_t n);
// FillCounts with each number grouped so ("and %d more" as "and 99,745 more").
std::string FillGrouped(std::string_view format, std::initializer_list<std::int64_t> values);

// The same with texts for its "%s" places ("Nothing answered at %s — …"):
// a text put in is never read again for places, so a name holding "%s"
// stays as it is.
std::string FillTexts(std::string_view format, std::initializer_list<std::string_view> values);

}  // namespace uitext
