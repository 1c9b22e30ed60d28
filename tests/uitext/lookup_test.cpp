// The current language and the lookup: selection by exact code, English as
// the fallback, the order of the language list and readers racing Set.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "uitext/lang_order.hpp"
#include "uitext/table.hpp"
#include "uitext/uitext.hpp"

namespace {

using uitext::Lang;
using uitext::detail::Row;
using uitext::detail::Table;

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override { uitext::Set("en"); }
  void TearDown() override { uitext::Set("en"); }
};

TEST_F(Lookup, UnknownCodesSelectEnglish) {
  for (const char* code : {"de", "", "MK", "Sv", " sv", "sv ", "svenska", "en-US"}) {
    uitext::Set("sv");
    ASSERT_EQ(uitext::T("Connect"), "Anslut");
    uitext::Set(code);
    EXPECT_EQ(uitext::Current(), "en") << '"' << code << '"';
    EXPECT_EQ(uitext::T("Connect"), "Connect") << '"' << code << '"';
  }
}

TEST_F(Lookup, EachCodeSelectsItsTable) {
  struct Case {
    const char* code;
    const char* connect;
    const char* newTab;  // from the other table
  };
  for (const Case& c : {Case{"en", "Connect", "New tab"}, Case{"mk", "Поврзи се", "Ново јазиче"},
                        Case{"sv", "Anslut", "Ny flik"}, Case{"da", "Forbind", "Ny fane"},
                        Case{"es", "Conectar", "Nueva pestaña"}}) {
    uitext::Set(c.code);
    EXPECT_EQ(uitext::Current(), std::string_view(c.code));
    EXPECT_EQ(uitext::T("Connect"), std::string_view(c.connect)) << c.code;
    EXPECT_EQ(uitext::T("New tab"), std::string_view(c.newTab)) << c.code;
  }
}

TEST_F(Lookup, SwedishFallsBackAndKeepsFragments) {
  uitext::Set("sv");
  EXPECT_EQ(uitext::T("Connect"), "Anslut");
  std::string untranslated = "Now serving ";
  EXPECT_EQ(uitext::T(untranslated).data(), untranslated.data());  // the argument itself
  EXPECT_EQ(uitext::T(""), "");
  EXPECT_EQ(uitext::T(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(uitext::T(" viewers"), " klienter");
  EXPECT_EQ(uitext::T("connect"), "connect");  // keys are exact: case matters
  EXPECT_EQ(uitext::T("Connect "), "Connect ");  // and so do spaces
  EXPECT_EQ(uitext::T("%d selected"), "%d markerade");
}

TEST_F(Lookup, EnglishReturnsTheArgumentUnchanged) {
  for (const Table* t : {&uitext::detail::mainTable, &uitext::detail::sessionTable, &uitext::detail::checksTable,
          &uitext::detail::homeTable, &uitext::detail::filesTable})
    for (const Row& r : t->rows) EXPECT_EQ(uitext::T(r.en).data(), r.en.data());
}

TEST_F(Lookup, EveryKeyOfEveryTableInEveryLanguage) {
  const char* codes[] = {"mk", "sv", "da", "es"};
  for (int c = 0; c < uitext::detail::kColumns; ++c) {
    uitext::Set(codes[c]);
    for (const Table* t : {&uitext::detail::mainTable, &uitext::detail::sessionTable, &uitext::detail::checksTable,
          &uitext::detail::homeTable, &uitext::detail::filesTable})
      for (const Row& r : t->rows)
        EXPECT_EQ(uitext::T(r.en), r.tr[static_cast<std::size_t>(c)]) << codes[c] << ": " << r.en;
  }
}

// The table that holds a key decides, as in a map where session rows replace
// main rows: an empty entry there shows English even if a later table has one.
TEST(TableLookup, FirstTableHoldingTheKeyDecides) {
  static constexpr Row base[] = {
      {"Open", {"Отвори", "Öppna", "Åbn", "Abrir"}},
      {"Close", {"Затвори", "Stäng", "Luk", "Cerrar"}},
      {"Send", {"", "Skicka", "", "Enviar"}},
  };
  static constexpr Row overlay[] = {
      {"Open", {"ОТВОРИ", "", "ÅBN", "ABRIR"}},
      {"Zoom", {"Зум", "Zooma", "Zoom", "Zoom"}},
  };
  static constexpr auto baseOrder = uitext::detail::sortedOrder(base);
  static constexpr auto overlayOrder = uitext::detail::sortedOrder(overlay);
  const Table b{base, baseOrder}, o{overlay, overlayOrder};
  const Table* tables[] = {&o, &b};
  using uitext::detail::lookup;
  EXPECT_EQ(lookup(tables, uitext::detail::kDa, "Open"), "ÅBN");
  EXPECT_EQ(lookup(tables, uitext::detail::kSv, "Open"), "Open");  // empty overlay entry
  EXPECT_EQ(lookup(tables, uitext::detail::kSv, "Close"), "Stäng");
  EXPECT_EQ(lookup(tables, uitext::detail::kMk, "Send"), "Send");  // empty entry
  EXPECT_EQ(lookup(tables, uitext::detail::kEs, "Zoom"), "Zoom");
  EXPECT_EQ(lookup(tables, uitext::detail::kSv, "Zoom"), "Zooma");
  EXPECT_EQ(lookup(tables, uitext::detail::kSv, "Missing"), "Missing");
  EXPECT_EQ(lookup(tables, -1, "Close"), "Close");
  EXPECT_EQ(lookup(tables, uitext::detail::kColumns, "Close"), "Close");
}

TEST(Langs, EnglishFirstThenByCode) {
  const std::vector<Lang> want = {{"en", "English"},
                                  {"da", "Dansk"},
                                  {"es", "Español"},
                                  {"mk", "Македонски"},
                                  {"sv", "Svenska"}};
  auto got = uitext::Langs();
  EXPECT_EQ(got, want);
  got[0].Name = "changed";
  got.pop_back();
  EXPECT_EQ(uitext::Langs(), want);  // a fresh copy each time

  std::vector<Lang> shuffled = {want[4], want[2], want[0], want[3], want[1]};
  EXPECT_EQ(uitext::detail::orderLangs(shuffled), want);
  // Stable: equal codes keep their relative order.
  std::vector<Lang> dup = {{"sv", "b"}, {"en", "x"}, {"sv", "a"}};
  EXPECT_EQ(uitext::detail::orderLangs(dup),
            (std::vector<Lang>{{"en", "x"}, {"sv", "b"}, {"sv", "a"}}));
}

// Readers on several window threads see one whole language at a time while
// another thread switches: never a code from one and a text from another.
TEST_F(Lookup, ReadersRaceSet) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        auto a = uitext::T("Connect");
        auto b = uitext::T("New tab");
        bool aOk = a == "Anslut" || a == "Forbind" || a == "Connect";
        bool bOk = b == "Ny flik" || b == "Ny fane" || b == "New tab";
        if (!aOk || !bOk) bad.fetch_add(1);
      }
    });
  }
  const char* codes[] = {"sv", "da", "en"};
  for (int i = 0; i < 20000; ++i) uitext::Set(codes[i % 3]);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

namespace {

TEST(FillCounts, PlacesFilledInOrderWithoutPrintf) {
  struct Case {
    const char* format;
    std::vector<std::int64_t> values;
    const char* want;
  } cases[] = {
      {"%d left", {3}, "3 left"},
      {"%d done \u00b7 %d left", {1, 2}, "1 done \u00b7 2 left"},
      {"%d%%", {99}, "99%"},
      {"%d / %d", {-5, 9223372036854775807}, "-5 / 9223372036854775807"},
      {"%d and %d", {7}, "7 and %d"},          // a place without a number stays
      {"just text", {1, 2}, "just text"},      // numbers without a place are dropped
      {"%s %n %x %", {4}, "%s %n %x %"},       // nothing else is a place
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    std::initializer_list<std::int64_t> none{};
    std::string got;
    switch (c.values.size()) {
      case 0: got = uitext::FillCounts(c.format, none); break;
      case 1: got = uitext::FillCounts(c.format, {c.values[0]}); break;
      default: got = uitext::FillCounts(c.format, {c.values[0], c.values[1]}); break;
    }
    EXPECT_EQ(got, c.want) << c.format;
  }
  // A translation may move its number about.
  uitext::Set("sv");
  EXPECT_EQ(uitext::FillCounts(uitext::T("%d done \u00b7 %d left"), {1, 2}).find("1"), 0u);
  uitext::Set("en");
}

// Counts read as the language writes them, thousands grouped.
TEST_F(Lookup, CountsAreGroupedAsTheLanguageWritesThem) {
  struct Case {
    const char* lang;
    std::int64_t n;
    const char* grouped;
  } cases[] = {
      {"en", 0, "0"},
      {"en", 999, "999"},
      {"en", 1000, "1,000"},
      {"en", 100002, "100,002"},
      {"en", 1234567, "1,234,567"},
      {"en", -1234567, "-1,234,567"},
      {"da", 99747, "99.747"},
      {"es", 100002, "100.002"},
      {"mk", 1000000, "1.000.000"},
      {"sv", 99747, "99\u00a0747"},
      {"sv", 12, "12"},
  };
  for (const auto& c : cases) {
    uitext::Set(c.lang);
    EXPECT_EQ(uitext::Grouped(c.n), c.grouped) << c.lang << " " << c.n;
  }
  uitext::Set("en");
  EXPECT_EQ(uitext::FillGrouped("and %d more of %d, %d%%", {99747, 100002, 5}), "and 99,747 more of 100,002, 5%");
  uitext::Set("da");
  EXPECT_EQ(uitext::FillGrouped("+%d", {100002}), "+100.002");
}

TEST(FillTexts, PlacesFilledInOrderAndTextsPutInAreNotReadAgain) {
  EXPECT_EQ(uitext::FillTexts("%s/%s checks passed.", {"2", "3"}), "2/3 checks passed.");
  EXPECT_EQ(uitext::FillTexts("at %s — %s%%", {"10.0.0.5:9150", "5"}), "at 10.0.0.5:9150 — 5%");
  EXPECT_EQ(uitext::FillTexts("%s and %s", {"%s"}), "%s and %s") << "a name holding a place stays as it is";
  EXPECT_EQ(uitext::FillTexts("just text", {"x"}), "just text");
  EXPECT_EQ(uitext::FillTexts("%d %s", {"x"}), "%d x");
  EXPECT_EQ(uitext::FillTexts("", {}), "");
  // The Macedonian line of a target that did not answer: translated, then
  // filled with the address.
  uitext::Set("mk");
  EXPECT_EQ(uitext::FillTexts(uitext::T("Nothing answered at %s — check the address, and that VYR is running and "
                                        "sharing on that machine."),
                              {"10.0.0.5:9150"}),
            "Ништо не одговори на 10.0.0.5:9150 — проверете ја адресата и дали VYR работи и споделува на таа машина.");
  uitext::Set("en");
}

}  // namespace

// Windows redraw through a watcher when the language changes: it is called
// once per change, not for the same language again, and no more once
// unregistered (also when it unregisters itself while being called).
TEST_F(Lookup, WatchersHearEveryChangeOnce) {
  int a = 0, b = 0;
  std::string seen;
  auto cancelA = uitext::Watch([&] {
    ++a;
    seen = std::string(uitext::Current());
  });
  std::function<void()> cancelB;
  cancelB = uitext::Watch([&] {
    ++b;
    cancelB();
  });
  auto none = uitext::Watch(nullptr);
  none();
  uitext::Set("mk");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(seen, "mk");  // the new language is in force when it is called
  EXPECT_EQ(b, 1);
  uitext::Set("mk");
  uitext::Set("MK");  // unknown: English, a change
  EXPECT_EQ(a, 2);
  EXPECT_EQ(seen, "en");
  uitext::Set("de");  // English again: no change
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  cancelA();
  cancelA();
  uitext::Set("sv");
  EXPECT_EQ(a, 2);
}
