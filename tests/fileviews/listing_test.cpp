// A pane's listing in display order and its visible rows: the natural,
// case-folded name order, folders first in both directions, the sort keys
// and their ties, the caches, the hidden rule and the name filter, and the
// TYPE, SIZE and DATE texts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/tasks.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/views/files/natsort.hpp"
#include "viewerapp/views/files/sort.hpp"
#include "vyrkit/human_text.hpp"

namespace viewerapp {
namespace {

wire::DirEntry file(std::string name, std::int64_t size = 0, std::int64_t mtime = 0) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.Size = size;
  e.Mtime = mtime;
  return e;
}
wire::DirEntry folder(std::string name, std::int64_t items = 0) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = true;
  e.Items = items;
  return e;
}
std::vector<std::string> names(const std::vector<wire::DirEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.Name);
  return out;
}

TEST(NaturalOrder, DigitsCaseAndAccents) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"file9", "file10", -1},
      {"a1", "a01", -1},
      {"x7z", "x007a", -1},      // the zeros decide before the letters are seen
      {"0", "00", -1},
      {"abc", "abcd", -1},
      {"File2", "file2", 0},
      {"", "", 0},
      {"", "a", -1},
      {"2", "a", -1},            // digits before letters
      {"_", "a", -1},
      {"a", "B", -1},            // case does not count
      {"Z", "a", 1},
      {"ÉTÉ", "été", 0},         // accents fold their case too
      {"éa", "eb", 1},           // é is after every ASCII letter
      {"ÄPFEL", "äpfel2", -1},
      {"Straße", "STRASSE", 1},  // ß has no one-letter lower case: compared as itself
      {"ΣΟΦΙΑ", "σοφια", 0},
      {"v1.10", "v1.9", 1},
      {"img 12", "img 012", -1},
      {"12345678901234567890", "9", 1},      // longer than any integer type
      {"99999999999999999999", "100000000000000000000", -1},
      {"report\u0663", "report\u0662", 1},    // Arabic-Indic digits are numbers
      {"a\u0661\u0660", "a9", 1},             // ١٠ (ten) after 9
      {"a\u0660\u0665", "a5", 1},             // only "0" is skipped: an Arabic zero makes the run longer
      {"a\u00b2", "a1", 1},                   // superscript two is below U+0100: a letter, after digits
      {"x\xff", "x\xfe", 0},                  // broken bytes both read as U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(naturalFoldCompare(c.a, c.b), c.want);
    EXPECT_EQ(naturalFoldCompare(c.b, c.a), -c.want);
  }
  EXPECT_EQ(cmpInt64(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()), -1);
  EXPECT_EQ(cmpInt64(5, 5), 0);
  EXPECT_EQ(cmpInt64(6, 5), 1);
}

// A listing in name order holds the empty name once: a host that lists it
// twice gets one row for it, a folder before a file, else the one it listed
// first. Any other name a host lists twice stays twice (each is a file to
// fetch).
TEST(NameOrder, TheEmptyNameOnce) {
  struct Case {
    const char* what;
    std::vector<wire::DirEntry> listed;
    std::vector<std::string> rows;
    std::vector<bool> dirs;
    std::size_t repeated;
  } cases[] = {
      {"the empty name twice", {file(""), file("b"), file("", 7)}, {"", "b"}, {false, false}, 1},
      {"a folder and a file of it", {file(""), folder("a"), folder(""), file("")}, {"", "a"}, {true, true}, 2},
      {"another name twice", {file("x"), file("y"), file("x")}, {"x", "x", "y"}, {false, false, false}, 0},
      {"nothing twice", {file("b"), folder("a"), file("c")}, {"a", "b", "c"}, {true, false, false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const dirList l = dirList::inNameOrder(c.listed);
    EXPECT_EQ(names(l), c.rows);
    std::vector<bool> dirs;
    for (const auto& e : l) dirs.push_back(e.IsDir);
    EXPECT_EQ(dirs, c.dirs);
    EXPECT_EQ(l.repeated(), c.repeated);
  }
  const dirList l = dirList::inNameOrder({file("", 1), file("", 2)});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Size, 1) << "the one kept is the first listed";
}

// A big listing is put in name order in steps, each asking whether it is
// still wanted: the order is the stable one, equal names keeping the
// host's order, and a no ends the work where it is.
TEST(NameOrder, ABigListingIsOrderedInStepsThatCanBeCalledOff) {
  std::vector<wire::DirEntry> many;
  std::uint32_t x = 7;
  for (int i = 0; i < 50'000; ++i) {
    x = x * 1664525u + 1013904223u;
    // Few distinct names, in two letter cases, so that many compare equal.
    std::string name = (x >> 28) % 2 ? "File" : "file";
    name += std::to_string((x >> 8) % 997);
    auto e = (x >> 20) % 9 == 0 ? folder(name) : file(name);
    e.Size = i;  // the host's order, to tell equal names apart
    many.push_back(e);
  }
  std::vector<wire::DirEntry> want = many;
  std::stable_sort(want.begin(), want.end(), [](const wire::DirEntry& a, const wire::DirEntry& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    return naturalFoldCompare(a.Name, b.Name) < 0;
  });
  int looks = 0;
  auto all = dirList::inNameOrder(many, 3, [&] {
    ++looks;
    return false;
  });
  ASSERT_TRUE(all);
  EXPECT_EQ(all->entries(), want);
  EXPECT_EQ(all->notShown(), 3u);
  EXPECT_TRUE(all->nameOrdered());
  EXPECT_GE(looks, 50'000 / 4096) << "asked too seldom";
  EXPECT_EQ(dirList::inNameOrder(many).entries(), want);

  int asked = 0;
  EXPECT_FALSE(dirList::inNameOrder(many, 0, [&] { return ++asked >= 5; }));
  EXPECT_EQ(asked, 5);
}

TEST(DisplayOrder, FoldersFirstKeysTiesAndDirection) {
  const std::vector<wire::DirEntry> listing{
      file("report.txt", 300, 30), file("Report.TXT", 300, 30), folder("zeta"), file("file10.gz", 100, 50),
      file("Makefile", 200, 10), file("notes.", 50, 40), folder("Alpha"), file("file9.docx", 100, 20),
      file(".profile", 10, 60)};
  struct Case {
    int key;
    bool asc;
    std::vector<std::string> want;
  } cases[] = {
      {sortByName, true,
       {"Alpha", "zeta", ".profile", "file9.docx", "file10.gz", "Makefile", "notes.", "report.txt", "Report.TXT"}},
      // Descending reverses the key and the name tie-break together; folders stay first and ties keep
      // the listing's order.
      {sortByName, false,
       {"zeta", "Alpha", "report.txt", "Report.TXT", "notes.", "Makefile", "file10.gz", "file9.docx", ".profile"}},
      {sortBySize, true,
       {"Alpha", "zeta", ".profile", "notes.", "file9.docx", "file10.gz", "Makefile", "report.txt", "Report.TXT"}},
      {sortBySize, false,
       {"zeta", "Alpha", "report.txt", "Report.TXT", "Makefile", "file10.gz", "file9.docx", "notes.", ".profile"}},
      {sortByDate, true,
       {"Alpha", "zeta", "Makefile", "file9.docx", "report.txt", "Report.TXT", "notes.", "file10.gz", ".profile"}},
      // By type: "DOCX" < "File" < "GZ" < "PROFILE" < "TXT" in bytes.
      {sortByType, true,
       {"Alpha", "zeta", "file9.docx", "Makefile", "notes.", "file10.gz", ".profile", "report.txt", "Report.TXT"}},
      // A stored key outside 0-3: folders first, then by name.
      {7, true,
       {"Alpha", "zeta", ".profile", "file9.docx", "file10.gz", "Makefile", "notes.", "report.txt", "Report.TXT"}},
      {-1, false,
       {"zeta", "Alpha", "report.txt", "Report.TXT", "notes.", "Makefile", "file10.gz", "file9.docx", ".profile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << (c.asc ? " asc" : " desc"));
    sortedCache cache;
    EXPECT_EQ(names(cache.sorted(listing, 1, c.key, c.asc)), c.want);
  }
  // Reversing the listing keeps equal names in their new listing order.
  std::vector<wire::DirEntry> swapped{file("Report.TXT"), file("report.txt")};
  sortedCache cache;
  EXPECT_EQ(names(cache.sorted(swapped, 1, sortByName, true)), (std::vector<std::string>{"Report.TXT", "report.txt"}));
  EXPECT_TRUE(displayBefore(folder("b"), file("a"), {sortByName, false}));
  EXPECT_FALSE(displayBefore(file("a"), folder("b"), {sortByName, true}));
}

TEST(DisplayOrder, CachesRebuildOnlyWhenAnInputChanges) {
  std::vector<wire::DirEntry> listing{file("b"), file("a")};
  sortedCache sorted;
  EXPECT_FALSE(sorted.valid);
  EXPECT_EQ(names(sorted.sorted(listing, 1, sortByName, true)), (std::vector<std::string>{"a", "b"}));
  // A listing changed without a new version is not sorted again.
  listing.push_back(file("0"));
  EXPECT_EQ(names(sorted.sorted(listing, 1, sortByName, true)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(sorted.sorted(listing, 2, sortByName, true)), (std::vector<std::string>{"0", "a", "b"}));
  EXPECT_EQ(names(sorted.sorted(listing, 2, sortByName, false)), (std::vector<std::string>{"b", "a", "0"}));
  EXPECT_EQ(names(sorted.sorted(listing, 2, sortBySize, false)), (std::vector<std::string>{"b", "a", "0"}));
  EXPECT_EQ(sorted.ver, 2);
  EXPECT_EQ(sorted.sort, (paneSort{sortBySize, false}));

  visCache vis;
  std::vector<wire::DirEntry> rows{file("alpha"), file(".hidden"), file("beta")};
  rows[2].Hidden = true;
  EXPECT_EQ(names(vis.get(rows, 1, 0, true, false, "")), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(names(vis.get(rows, 1, 0, true, true, "")), (std::vector<std::string>{"alpha", ".hidden", "beta"}));
  EXPECT_EQ(names(vis.get(rows, 1, 0, true, true, "ta")), (std::vector<std::string>{"beta"}));
  // Unchanged inputs give the stored rows, even when the rows changed under them.
  rows[0].Name = "delta";
  EXPECT_EQ(names(vis.get(rows, 1, 0, true, true, "ta")), (std::vector<std::string>{"beta"}));
  // The filter is compared as typed: a trailing space rebuilds, but filters the same.
  EXPECT_EQ(names(vis.get(rows, 1, 0, true, true, "ta ")), (std::vector<std::string>{"delta", "beta"}));
  rows.push_back(file("theta"));
  EXPECT_EQ(names(vis.get(rows, 1, 0, true, true, "ta ")), (std::vector<std::string>{"delta", "beta", "theta"}));
  EXPECT_EQ(names(vis.get(rows, 1, sortBySize, true, true, "ta ")).size(), 3u);
  EXPECT_EQ(vis.srcLen, 4u);
  EXPECT_EQ(vis.filter, "ta ");
}

// The rows of a big listing are made apart from the frame: the pane keeps
// showing the rows it had until the new ones are ready, then shows them;
// an input changed meanwhile makes the rows of what it now is.
TEST(VisibleRows, ABigListingsRowsAreMadeApart) {
  std::vector<wire::DirEntry> many;
  for (int i = 0; i < int(visCache::kVisApart) * 2; ++i)
    many.push_back(file((i % 2 ? "odd-" : "even-") + std::to_string(i)));
  const dirList listing(std::move(many));
  visCache vis;
  // The first rows a pane shows are made at once.
  EXPECT_EQ(vis.get(listing, 1, 0, true, false, "odd").size(), visCache::kVisApart);
  EXPECT_FALSE(vis.pending());
  auto waitRows = [&](std::string_view filter) {
    for (int i = 0; i < 5000 && (vis.get(listing, 1, 0, true, false, filter), vis.pending()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return vis.get(listing, 1, 0, true, false, filter);
  };
  // A new filter: the rows shown stay those of "odd" until the new ones
  // come, which is at a later call whenever they are made.
  const dirList& meanwhile = vis.get(listing, 1, 0, true, false, "even-1");
  ASSERT_TRUE(vis.pending());
  EXPECT_EQ(meanwhile.size(), visCache::kVisApart);
  EXPECT_EQ(vis.filter, "odd");
  // Typed on before they came: the rows are those of the last filter.
  (void)vis.get(listing, 1, 0, true, false, "even-12");
  const dirList& rows = waitRows("even-12");
  EXPECT_FALSE(vis.pending());
  EXPECT_EQ(vis.filter, "even-12");
  ASSERT_FALSE(rows.empty());
  for (const auto& e : rows) EXPECT_TRUE(e.Name.starts_with("even-12")) << e.Name;
  // Nothing left out: the listing itself, at once.
  EXPECT_TRUE(vis.get(listing, 1, 0, true, false, "").sameAs(listing));
  EXPECT_FALSE(vis.pending());
}

// Big lists dropped one after the other, on this thread, while a window
// draws: each is freed on another thread, and the allocator is trimmed
// there too, once for the whole burst and only after the window rested.
std::mutex handBackMu;
std::vector<std::thread::id> trimmedOn, freedOn;

TEST(HandBack, BigListsGoAndTheAllocatorIsTrimmedOnceOffTheDroppersThread) {
  using namespace std::chrono_literals;
  auto until = [](auto done) {
    const auto by = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(2ms);
    return done();
  };
  auto handBackRuns = [] {
    const auto names = base::runningTasks();
    return std::find(names.begin(), names.end(), "memory hand-back") != names.end();
  };
  // What an earlier test left to the hand-back goes first, on the
  // machine's clock: its trim is not this test's.
  ASSERT_TRUE(until([&] { return !handBackRuns(); })) << "the hand-back of an earlier test never ended";
  {
    std::lock_guard lk(handBackMu);
    trimmedOn.clear();
    freedOn.clear();
  }
  base::FakeClock clock;
  setHandBackHooks({.trim =
                        [] {
                          std::lock_guard lk(handBackMu);
                          trimmedOn.push_back(std::this_thread::get_id());
                        },
                    .freed =
                        [] {
                          std::lock_guard lk(handBackMu);
                          freedOn.push_back(std::this_thread::get_id());
                        },
                    // The rest is what this test looks at: a wait for it
                    // that never runs out.
                    .mostWait = std::chrono::hours(1),
                    .clock = &clock});
  auto counts = [] {
    std::lock_guard lk(handBackMu);
    return std::pair{trimmedOn.size(), freedOn.size()};
  };
  const auto me = std::this_thread::get_id();
  constexpr int kLists = 12;
  std::vector<wire::DirEntry> many;
  for (int i = 0; i < 5000; ++i) many.push_back(file("entry-" + std::to_string(i)));
  // A window drawing at 60 a second, dropping a big list (a filter typed,
  // a folder listed again) and asking for the memory back every few frames,
  // then drawing on for half a second.
  for (int i = 0; i < kLists * 3 + 30; ++i) {
    noteWindowFrame();
    if (i % 3 == 0 && i < kLists * 3) {
      { const dirList l = dirList::inNameOrder(many); }
      handBackFreedMemory();
    }
    clock.advance(16ms);
  }
  // Every list is freed at once, off this thread; no trim while it draws.
  ASSERT_TRUE(until([&] { return counts().second >= std::size_t(kLists); })) << counts().second << " lists freed";
  ASSERT_TRUE(clock.awaitSleepers(1, 20s)) << "the hand-back does not wait";
  EXPECT_EQ(counts().first, 0u) << "trimmed while the window drew";
  // The window rests: one trim follows.
  clock.advance(kHandBackQuiet);
  ASSERT_TRUE(until([&] { return counts().first > 0; })) << "no trim once the window rested";
  // And no more: with nothing more asked, the hand-back ends.
  ASSERT_TRUE(until([&] { return !handBackRuns(); })) << "the hand-back did not end once nothing more came";
  setHandBackHooks({});
  std::lock_guard lk(handBackMu);
  EXPECT_EQ(trimmedOn.size(), 1u);
  EXPECT_GE(freedOn.size(), std::size_t(kLists));
  for (const auto& t : trimmedOn) EXPECT_NE(t, me) << "trimmed on the thread that dropped the lists";
  for (const auto& t : freedOn) EXPECT_NE(t, me) << "a big list freed on the thread that dropped it";
}

// A window that never rests (a live picture draws frame after frame for
// the whole session) still gets the memory of a big list back: the trim
// waits for a rest only so long, then goes ahead off the window's thread.
TEST(HandBack, AWindowThatNeverRestsStillGetsTheMemoryBack) {
  {
    std::lock_guard lk(handBackMu);
    trimmedOn.clear();
  }
  setHandBackHooks({.trim =
                        [] {
                          std::lock_guard lk(handBackMu);
                          trimmedOn.push_back(std::this_thread::get_id());
                        },
                    .mostWait = std::chrono::milliseconds(200)});
  auto trims = [] {
    std::lock_guard lk(handBackMu);
    return trimmedOn.size();
  };
  std::vector<wire::DirEntry> many;
  for (int i = 0; i < 5000; ++i) many.push_back(file("entry-" + std::to_string(i)));
  noteWindowFrame();
  { const dirList l = dirList::inNameOrder(many); }
  handBackFreedMemory();
  // Frames keep coming, a few milliseconds apart, until the trim came (or
  // the patience ran out).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (trims() == 0 && std::chrono::steady_clock::now() < limit) {
    noteWindowFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  setHandBackHooks({});
  std::lock_guard lk(handBackMu);
  ASSERT_FALSE(trimmedOn.empty()) << "no trim while the window kept drawing";
  EXPECT_NE(trimmedOn.front(), std::this_thread::get_id()) << "trimmed on the window's thread";
}

TEST(VisibleRows, HiddenRuleAndFilter) {
  std::vector<wire::DirEntry> rows{file("Temp\u212a.txt"), file(".profile"), file("Straße.pdf"), file("Report.md"),
                                   file("ÉTÉ 2024"),        file("notes")};
  rows[5].Hidden = true;
  struct Case {
    const char* filter;
    bool hidden;
    std::vector<std::string> want;
  } cases[] = {
      {"", false, {"Temp\u212a.txt", "Straße.pdf", "Report.md", "ÉTÉ 2024"}},
      {"   ", false, {"Temp\u212a.txt", "Straße.pdf", "Report.md", "ÉTÉ 2024"}},  // only spaces: all
      {"\u3000\t", true, {"Temp\u212a.txt", ".profile", "Straße.pdf", "Report.md", "ÉTÉ 2024", "notes"}},
      {"REPORT", false, {"Report.md"}},
      {"  report\u00a0", false, {"Report.md"}},  // trimmed by Unicode white space
      {"été", false, {"ÉTÉ 2024"}},
      {"STRASSE", false, {}},                       // no one-to-one folding makes ß two letters
      {"strasse", false, {}},
      {"ße", false, {"Straße.pdf"}},
      {"k", false, {}},                             // the Kelvin sign is three bytes, the needle one
      {"\u212a", false, {}},                      // shown as \u{212A}: what the row shows finds it
      {"u{212a}", false, {"Temp\u212a.txt"}},
      {"prof", false, {}},                          // hidden by its leading dot
      {"prof", true, {".profile"}},
      {"notes", false, {}},                         // hidden by its flag
      {"notes", true, {"notes"}},
      {"x", true, {"Temp\u212a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("filter '") + c.filter + "'");
    visCache vis;
    EXPECT_EQ(names(vis.get(rows, 1, 0, true, c.hidden, c.filter)), c.want);
  }
  EXPECT_TRUE(containsFold("abc", ""));
  EXPECT_FALSE(containsFold("ab", "abc"));
  EXPECT_TRUE(containsFold("xxÅngström", "åNG"));
  EXPECT_TRUE(containsFold("Σοφία", "ΦΊ"));
  EXPECT_FALSE(containsFold("Σοφία", "φια"));  // ί and ι are different letters
  EXPECT_EQ(names(filterEntries(rows, "t")), (std::vector<std::string>{"Temp\u212a.txt", "Straße.pdf", "Report.md",
                                                                       "ÉTÉ 2024", "notes"}));
}

TEST(RowTexts, TypeAndItemCount) {
  struct Type {
    wire::DirEntry e;
    const char* want;
  } types[] = {{folder("photos.2020"), "Folder"}, {file("photo.jpeg"), "JPEG"}, {file("archive.tar.gz"), "GZ"},
               {file(".bashrc"), "BASHRC"},         {file("Makefile"), "File"},  {file("notes."), "File"},
               {file("a.b\\c"), "File"},            {file("a.b/c"), "File"},     {file("straße.größe"), "GRÖßE"},
               {file("x.\xff"), "\uFFFD"}};
  for (const auto& t : types) EXPECT_EQ(fileType(t.e), t.want) << t.e.Name;

  struct Count {
    wire::DirEntry e;
    const char* want;
  } counts[] = {{folder("a", 0), "\u2014"},  {folder("a", -3), "\u2014"},       {folder("a", 1), "1 item"},
                {folder("a", 2), "2 items"}, {folder("a", 123456), "123456 items"}, {file("f", 1023), "1023 B"},
                {file("f", 1048576), "1.0 MB"}, {file("f", 0), "0 B"}};
  for (const auto& c : counts) EXPECT_EQ(fileItemCount(c.e), c.want) << c.e.Items << " " << c.e.Size;
}

// Runs the body in a time zone, restoring the process's own afterwards.
template <class F>
void inZone(const char* tz, F body) {
  const char* old = ::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  body();
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(RowTexts, FileDatesInTwoZones) {
  const std::int64_t t = 1710425100;  // 2024-03-14 14:05 UTC
  inZone("UTC0", [&] {
    EXPECT_EQ(vyrkit::vyrFileDate(t), "14 Mar 14:05");
    EXPECT_EQ(vyrkit::vyrFileDate(1), "01 Jan 00:00");
    EXPECT_EQ(vyrkit::vyrFileDate(1704067199), "31 Dec 23:59");
  });
  inZone("ART+3", [&] {  // three hours behind UTC, no summer time
    EXPECT_EQ(vyrkit::vyrFileDate(t), "14 Mar 11:05");
    EXPECT_EQ(vyrkit::vyrFileDate(1), "31 Dec 21:00");
  });
  for (const char* tz : {"UTC0", "ART+3"}) {
    inZone(tz, [&] {
      for (std::int64_t bad : {std::int64_t(0), std::int64_t(-1), std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max(), std::int64_t(1) << 62})
        EXPECT_EQ(vyrkit::vyrFileDate(bad), "\u2014") << bad;
    });
  }
}

}  // namespace
}  // namespace viewerapp
