// Integrity of the translation tables: sizes, key sets, and that every
// translation keeps what the caller relies on (placeholders, edge spaces).
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/uitext/foreign_words.hpp"
#include "uitext/table.hpp"

namespace {

using uitext::detail::checksTable;
using uitext::detail::filesTable;
using uitext::detail::homeTable;
using uitext::detail::kColumns;
using uitext::detail::mainTable;
using uitext::detail::Row;
using uitext::detail::sessionTable;
using uitext::detail::Table;

constexpr const char* kColumnNames[] = {"mk", "sv", "da", "es"};

// The printf directives of a text, in order ("%d", "%s", "%%", "%-5.2f" ...).
std::vector<std::string> placeholders(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < s.size() && std::string_view("-+ #0").find(s[j]) != std::string_view::npos) ++j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j < s.size() && s[j] == '.') {
      ++j;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    }
    // A lone '%' at the end (or before a non-letter) is kept as a malformed
    // directive so that it shows up as a difference.
    std::size_t end = (j < s.size()) ? j + 1 : j;
    out.emplace_back(s.substr(i, end - i));
    i = end - 1;
  }
  return out;
}

std::string_view leadingSpaces(std::string_view s) {
  return s.substr(0, s.find_first_not_of(' ') == std::string_view::npos ? s.size()
                                                                         : s.find_first_not_of(' '));
}
std::string_view trailingSpaces(std::string_view s) {
  auto last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? s : s.substr(last + 1);
}

// Fills a format string the way a caller would: %d with 7, %s with "X".
std::string fill(std::string_view format) {
  auto ph = placeholders(format);
  int nd = 0, ns = 0;
  for (const auto& p : ph) {
    if (p.back() == 'd') ++nd;
    if (p.back() == 's') ++ns;
  }
  // Keys filled by printf use at most two directives; build the call for
  // each shape.
  std::string f(format);
  if (ph.empty()) return fmt::sprintf(f);
  if (ph.size() == 1 && nd == 1) return fmt::sprintf(f, 7);
  if (ph.size() == 1 && ns == 1) return fmt::sprintf(f, "X");
  if (ph.size() == 2 && nd == 2) return fmt::sprintf(f, 7, 8);
  if (ph.size() == 2 && ns == 2) return fmt::sprintf(f, "X", "Y");
  // Texts and counts filled by hand (FillTexts, FillCounts): any number of
  // "%s", or of "%d".
  if (ns == int(ph.size()) || nd == int(ph.size())) {
    const char kind = ns == int(ph.size()) ? 's' : 'd';
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == kind) {
        out += kind == 's' ? 'X' : '7';
        ++i;
      } else {
        out += f[i];
      }
    }
    return out;
  }
  ADD_FAILURE() << "unexpected placeholder shape in " << format;
  return {};
}

struct Named {
  const char* name;
  const Table* table;
  std::size_t size;
};
const Named kTables[] = {{"main", &mainTable, uitext::detail::kMainRows},
                         {"session", &sessionTable, uitext::detail::kSessionRows},
                         {"checks", &checksTable, uitext::detail::kChecksRows},
                         {"home", &homeTable, uitext::detail::kHomeRows},
                         {"files", &filesTable, uitext::detail::kFilesRows}};

TEST(Tables, HaveTheirSizesAndShareNoKey) {
  EXPECT_EQ(mainTable.rows.size(), 296u);
  EXPECT_EQ(sessionTable.rows.size(), 491u);
  EXPECT_EQ(checksTable.rows.size(), 115u);
  EXPECT_EQ(homeTable.rows.size(), 63u);
  EXPECT_EQ(filesTable.rows.size(), 24u);
  std::set<std::string_view> all;
  for (const auto& t : kTables) {
    EXPECT_EQ(t.table->rows.size(), t.size) << t.name;
    EXPECT_EQ(t.table->order.size(), t.size) << t.name;
    for (const Row& r : t.table->rows) {
      EXPECT_FALSE(r.en.empty()) << t.name;
      EXPECT_TRUE(all.insert(r.en).second) << t.name << ": key twice: \"" << r.en << "\"";
    }
  }
  EXPECT_EQ(all.size(), 989u);
}

TEST(Tables, EveryTranslationKeepsPlaceholdersAndEdgeSpaces) {
  int checked = 0;
  for (const auto& t : kTables) {
    for (const Row& r : t.table->rows) {
      const auto keyPh = placeholders(r.en);
      for (int c = 0; c < kColumns; ++c) {
        std::string_view tr = r.tr[static_cast<std::size_t>(c)];
        SCOPED_TRACE(std::string(t.name) + " " + kColumnNames[c] + " \"" + std::string(r.en) +
                     "\" -> \"" + std::string(tr) + "\"");
        EXPECT_FALSE(tr.empty());
        EXPECT_EQ(placeholders(tr), keyPh);
        EXPECT_EQ(leadingSpaces(tr), leadingSpaces(r.en));
        EXPECT_EQ(trailingSpaces(tr), trailingSpaces(r.en));
        // The filled translation must take the caller's arguments like the
        // key does: no stray '%' that the formatter would reject or eat.
        std::string filled;
        EXPECT_NO_THROW(filled = fill(tr));
        if (!keyPh.empty()) {
          EXPECT_NE(filled.find(keyPh[0].back() == 'd' ? "7" : "X"), std::string::npos);
        }
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 989 * 4);
}

TEST(Tables, SortedIndexCoversEveryRowOnce) {
  for (const auto& t : kTables) {
    std::set<std::uint16_t> seen(t.table->order.begin(), t.table->order.end());
    EXPECT_EQ(seen.size(), t.size) << t.name;
    for (std::size_t i = 1; i < t.table->order.size(); ++i)
      EXPECT_LT(t.table->rows[t.table->order[i - 1]].en, t.table->rows[t.table->order[i]].en);
    for (const Row& r : t.table->rows) EXPECT_EQ(t.table->find(r.en), &r) << r.en;
    EXPECT_EQ(t.table->find("no such text"), nullptr);
    EXPECT_EQ(t.table->find(""), nullptr);
  }
}

// Keys at fixed places of each table: its ends, the months in order, and the
// rows whose text is composed rather than quoted.
TEST(Tables, KeysSitInTableOrder) {
  EXPECT_EQ(mainTable.rows.front().en, "Enter a remote ID or LAN address.");
  EXPECT_EQ(mainTable.rows.back().en, "expired");
  EXPECT_EQ(sessionTable.rows.front().en, "Screen");
  EXPECT_EQ(sessionTable.rows.back().en, "Nick");

  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  const Row* jan = mainTable.find("January");
  ASSERT_NE(jan, nullptr);
  for (int m = 0; m < 12; ++m) EXPECT_EQ(jan[m].en, months[m]);
  EXPECT_EQ(jan[-1].en, "yesterday");

  for (const char* key : {"Could not reach %s.", "Using default %s.",
                          "Not signed in — sign in so the machines you ask for land in your "
                          "portal list"})
    EXPECT_NE(mainTable.find(key), nullptr) << key;
  EXPECT_NE(sessionTable.find("Here: v%s   ·   there: v%s."), nullptr);
  EXPECT_NE(mainTable.find("  ·  ID "), nullptr);
}

// Rows whose translations are fixed word for word.
TEST(Tables, FixedRowsMatch) {
  struct Fixed {
    const char* en;
    const char* mk;
    const char* sv;
    const char* da;
    const char* es;
  };
  const Fixed fixed[] = {
      {"Connect", "Поврзи се", "Anslut", "Forbind", "Conectar"},
      {"Session ended.", "Сесијата заврши.", "Sessionen avslutades.", "Sessionen er afsluttet.",
       "La sesión ha terminado."},
      {"%d done · %d left", "%d готови · %d преостануваат", "%d klara · %d kvar",
       "%d færdige · %d tilbage", "%d hechos · %d restantes"},
      {"New tab", "Ново јазиче", "Ny flik", "Ny fane", "Nueva pestaña"},
      {"January", "јануари", "januari", "januar", "enero"},
  };
  for (const Fixed& f : fixed) {
    const Row* r = mainTable.find(f.en);
    if (!r) r = sessionTable.find(f.en);
    ASSERT_NE(r, nullptr) << f.en;
    EXPECT_EQ(r->tr[uitext::detail::kMk], std::string_view(f.mk));
    EXPECT_EQ(r->tr[uitext::detail::kSv], std::string_view(f.sv));
    EXPECT_EQ(r->tr[uitext::detail::kDa], std::string_view(f.da));
    EXPECT_EQ(r->tr[uitext::detail::kEs], std::string_view(f.es));
  }
  const Row* viewers = mainTable.find(" viewers");
  ASSERT_NE(viewers, nullptr);
  EXPECT_EQ(viewers->tr[uitext::detail::kSv], " klienter");
}

// The check the session and Home tests make of what a frame draws in
// Macedonian: a word of Latin letters that is not the table's own, a symbol,
// or one of another party's, is English that went round the tables.
TEST(ForeignWords, FindsEnglishThatWentRoundTheTables) {
  struct Case {
    std::string drawn;
    bool foreign;
  } const cases[] = {
      {"Папка", false},
      {"6 ставки", false},
      {"14 ное 22:13", false},
      {"Folder", true},                      // never looked up
      {"6 items", true},                     // looked up with no row
      {"5.0 MB of 1.0 GB on this computer", true},  // put together from English pieces
      {"5.0 MB од 1.0 GB на овој компјутер", false},
      {"VYR Combo", false},                  // the product's name
      {"host:port (на пр. 127.0.0.1:3389)", false},  // Latin words the table keeps
      {"Ctrl+Alt+Del", false},
      {"MK", false},
      {"report.txt", true},                  // another party's word, unless the test names it
  };
  for (const auto& c : cases)
    EXPECT_EQ(uitexttest::foreignWords({c.drawn}).size(), c.foreign ? 1u : 0u) << c.drawn;
  EXPECT_TRUE(uitexttest::foreignWords({"report.txt"}, {"report", "txt"}).empty());
  EXPECT_TRUE(uitexttest::foreignWords({"Здраво, Ann's laptop"}, {}, {"Ann's laptop"}).empty());
  EXPECT_EQ(uitexttest::foreignWords({"items", "items", "Go"}).size(), 2u) << "each text once";
}

TEST(Placeholders, ParserSeesWhatPrintfSees) {
  EXPECT_EQ(placeholders("%d done · %d left"), (std::vector<std::string>{"%d", "%d"}));
  EXPECT_EQ(placeholders("Here: v%s · %-5.2f %%"),
            (std::vector<std::string>{"%s", "%-5.2f", "%%"}));
  EXPECT_EQ(placeholders("100%"), (std::vector<std::string>{"%"}));
  EXPECT_TRUE(placeholders("none").empty());
  EXPECT_EQ(leadingSpaces("  ·  ID "), "  ");
  EXPECT_EQ(trailingSpaces("  ·  ID "), " ");
  EXPECT_EQ(trailingSpaces("   "), "   ");
}

}  // namespace
