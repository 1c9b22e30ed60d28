/*
 * Checks which path kinds count as direct or punched, how the book is pruned, and how hosts and
 * paths are remembered in it. The fixture tests run against a preferences file: writeText seeds
 * it, a remember call returns the updated book or an error, and readPrefsRaw shows what reached
 * the disk. Entries are matched by exact address, and pruning happens as hosts are added, so the
 * order of the calls within a test decides what is left.
 */
#include "viewerapp/session/addrbook.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/viewerapp/prefs_home.hpp"

namespace viewerapp {
namespace {

using prefstest::PrefsHome;

TEST(PathKinds, Sets) {
  for (const char* k : {"public-IP", "UPnP-port", "IPv6", "LAN"}) {
    EXPECT_TRUE(isDirectPathKind(k)) << k;
    EXPECT_FALSE(isPunchPathKind(k)) << k;
  }
  for (const char* k : {"hole-punch", "hole-punch (LAN)", "reverse", "IPv6-punch", "birthday-punch"}) {
    EXPECT_TRUE(isPunchPathKind(k)) << k;
    EXPECT_FALSE(isDirectPathKind(k)) << k;
  }
  // Matching is exact, case included. "hole-punch (LAN)" is a punch kind, but the other two
  // "(LAN)" forms are in neither set and so are not worth re-trying.
  for (const char* k : {"reverse (LAN)", "birthday-punch (LAN)", "", "lan"}) {
    EXPECT_FALSE(isDirectPathKind(k)) << k;
    EXPECT_FALSE(isPunchPathKind(k)) << k;
  }
}

TEST(PruneRecent, KeepsFavouritesAndTheNewestInBookOrder) {
  std::vector<bookEntry> book;
  // 25 recent entries with LastSeen 100..124 in a shuffled order, three
  // favourites that are the oldest of all.
  for (int i = 0; i < 25; ++i) {
    // 7 and 25 share no factor, so (i * 7) % 25 takes each value from 0 to 24 once: i = 1 gives
    // 107, i = 4 gives 103.
    book.push_back({.Addr = fmt::format("h{}", i), .Name = "n", .LastSeen = 100 + (i * 7) % 25});
    if (i % 9 == 0) book.push_back({.Addr = fmt::format("fav{}", i), .Name = "f", .Fav = true, .LastSeen = 1});
  }
  // The limit counts only entries that are not favourites: 20 of the 25 recent ones stay, those
  // seen at 105 to 124, plus the favourites from i = 0, 9 and 18, which makes 23.
  auto out = pruneRecent(book, 20);
  ASSERT_EQ(out.size(), 23u);
  std::vector<std::string> expect;
  for (const auto& e : book)
    if (e.Fav || e.LastSeen >= 105) expect.push_back(e.Addr);
  std::vector<std::string> got;
  for (const auto& e : out) got.push_back(e.Addr);
  EXPECT_EQ(got, expect);

  // Ties go to the earlier entry; a book within the limit is left alone.
  std::vector<bookEntry> ties = {{.Addr = "a", .LastSeen = 5}, {.Addr = "b", .LastSeen = 5}, {.Addr = "c", .LastSeen = 5}};
  auto t = pruneRecent(ties, 2);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].Addr, "a");
  EXPECT_EQ(t[1].Addr, "b");
  EXPECT_EQ(pruneRecent(ties, 3), ties);
}

using AddressBook = PrefsHome;

TEST_F(AddressBook, RememberHostAddsRefreshesAndPrunes) {
  // The first entry's name is just its address, which counts as unnamed; the second has a name of
  // its own.
  writeText(R"({"book":[{"addr":"10.0.0.5","name":"10.0.0.5","lastSeen":3},
                        {"addr":"Srv","name":"Named","fav":true}]})");
  auto book = rememberHostInBook("10.0.0.5", "FRONT-DESK", 1000);
  ASSERT_TRUE(book.has_value()) << book.error().message();
  EXPECT_EQ((*book)[0].Name, "FRONT-DESK");  // a name equal to the address is replaced
  EXPECT_EQ((*book)[0].LastSeen, 1000);
  book = rememberHostInBook("Srv", "other-name", 1001);
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ((*book)[1].Name, "Named");  // a chosen name stays
  EXPECT_TRUE((*book)[1].Fav);
  book = rememberHostInBook("srv", "", 1002);  // compared exactly: a new entry
  ASSERT_TRUE(book.has_value());
  ASSERT_EQ(book->size(), 3u);
  // With no name given, the address serves as the name.
  EXPECT_EQ((*book)[2], (bookEntry{.Addr = "srv", .Name = "srv", .LastSeen = 1002}));
  EXPECT_EQ(readPrefsRaw().Book, *book);
  EXPECT_FALSE(rememberHostInBook("", "x", 1).has_value());

  for (int i = 0; i < 25; ++i) ASSERT_TRUE(rememberHostInBook(fmt::format("h{}", i), "", 2000 + i));
  prefs p = readPrefsRaw();
  EXPECT_EQ(p.Book.size(), 21u);  // 20 recent and the favourite
  EXPECT_EQ(p.Book.front().Addr, "Srv");
  EXPECT_EQ(p.Book.back().Addr, "h24");
}

TEST_F(AddressBook, RememberHostDropsTheNicknameCache) {
  ASSERT_TRUE(rememberHostInBook("10.0.0.5", "Front desk", 1));
  // The port is ignored in the lookup. This call also fills the cache, so the second name below is
  // found only if the next save drops it.
  EXPECT_EQ(hostNickname("10.0.0.5:9150"), "Front desk");
  ASSERT_TRUE(rememberHostInBook("10.0.0.6", "Back office", 2));
  EXPECT_EQ(hostNickname("10.0.0.6"), "Back office");
}

TEST_F(AddressBook, RememberPath) {
  writeText(R"({"book":[{"addr":"1234567890","name":"X","lastSeen":5,"lastPath":"hole-punch"}]})");
  auto book = rememberPathInBook("1234567890", "reverse (LAN)");
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ((*book)[0].LastPath, "");  // not a kind to re-try
  EXPECT_EQ(readPrefsRaw().Book[0].LastPath, "");
  book = rememberPathInBook("1234567890", "LAN");
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ(recalledPathIn(*book, "1234567890"), "LAN");

  // Unchanged kind: nothing is written.
  const auto before = std::filesystem::last_write_time(file());
  // Setting the file's time back an hour makes a rewrite visible even where file times are coarse.
  std::filesystem::last_write_time(file(), before - std::chrono::hours(1));
  ASSERT_TRUE(rememberPathInBook("1234567890", "LAN"));
  EXPECT_EQ(std::filesystem::last_write_time(file()), before - std::chrono::hours(1));

  book = rememberPathInBook("5555555555", "birthday-punch (LAN)");  // no entry, no kind: nothing added
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ(book->size(), 1u);
  book = rememberPathInBook("5555555555", "IPv6-punch");
  ASSERT_TRUE(book.has_value());
  ASSERT_EQ(book->size(), 2u);
  // Noting a path is not a visit: LastSeen keeps its default in the new entry.
  EXPECT_EQ((*book)[1], (bookEntry{.Addr = "5555555555", .Name = "5555555555", .LastPath = "IPv6-punch"}));
  EXPECT_EQ(readPrefsRaw().Book, *book);
  EXPECT_EQ(recalledPathIn(*book, "0000000000"), "");
}

TEST_F(AddressBook, FailedWriteIsReported) {
  // A folder in the file's place makes the write fail. The book is empty, so the path call below
  // has an entry to add and cannot end early as unchanged.
  std::filesystem::create_directory(file());
  auto r = rememberHostInBook("10.0.0.5", "x", 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("address book"), std::string::npos);
  EXPECT_FALSE(rememberPathInBook("1234567890", "LAN").has_value());
}

}  // namespace
}  // namespace viewerapp
