// The wording of a grant: phrases in their fixed order whatever the order
// of the keys, the files phrase widened by delete and limited to a folder,
// the folder's name, the English list, and a language table that replaces
// the fixed pieces.
#include <gtest/gtest.h>

#include "uitext/uitext.hpp"
#include "viewerapp/session/access_text.hpp"

namespace {

using viewerapp::accessSentence;
using viewerapp::folderName;
using viewerapp::joinAnd;

// An empty list gives no sentence at all, even with a folder, while a list with no usable name
// gives "opens nothing at all". "delete" counts only beside "files", unknown names are skipped,
// and repeats add nothing. The closing "It cannot see the screen." appears when something is
// granted but "screen" is not.
TEST(AccessWords, SentenceOfEachGrant) {
  uitext::Set("en");
  struct Case {
    std::vector<std::string> caps;
    // The folder shows only in the files phrase, and an empty one drops the "in ..." part; "/" is
    // a folder without a name, so it reads "in one folder".
    std::string folder, want;
  } cases[] = {
      {{}, "", ""},
      {{}, "C:\\Data", ""},
      {{"screen", "input"}, "", "This session can see the screen and move the mouse and type."},
      {{"input", "screen"}, "", "This session can see the screen and move the mouse and type."},
      {{"screen", "screen", "input", "input"}, "", "This session can see the screen and move the mouse and type."},
      {{"files", "delete"}, "D:\\Work\\Docs\\",
       "This session can open, copy, change and delete files in Docs. It cannot see the screen."},
      {{"clipboard"}, "", "This session can read and replace what they copy. It cannot see the screen."},
      {{"tunnel", "clipboard", "delete", "files", "input", "screen"}, "",
       "This session can see the screen, move the mouse and type, open, copy, change and delete files, read and "
       "replace what they copy and reach other machines on their network."},
      {{"delete"}, "", "This session opens nothing at all."},
      {{"wallpaper", "delete"}, "", "This session opens nothing at all."},
      {{"files"}, "/", "This session can open and copy files in one folder. It cannot see the screen."},
      {{"files"}, "C:\\", "This session can open and copy files in C:. It cannot see the screen."},
      {{"screen", "files", "unknown"}, "/home/ann/share/",
       "This session can see the screen and open and copy files in share."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(accessSentence(c.caps, c.folder), c.want);
  }
}

// joinAnd puts no comma before "and". folderName takes both slashes as separators, drops a
// trailing run of them and keeps the last part, so "a/b\c" gives "c"; when nothing is left it
// answers "one folder".
TEST(AccessWords, ListsAndFolderNames) {
  uitext::Set("en");
  EXPECT_EQ(joinAnd({"a"}), "a");
  EXPECT_EQ(joinAnd({"a", "b"}), "a and b");
  EXPECT_EQ(joinAnd({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(joinAnd({}), "");
  struct Case {
    const char* path;
    const char* want;
  } names[] = {{"D:\\Work\\Docs\\", "Docs"}, {"/home/ann/share", "share"}, {"/home/ann/share//", "share"},
               {"C:\\", "C:"},                {"C:", "C:"},               {"/", "one folder"},
               {"\\\\", "one folder"},        {"", "one folder"},         {"plain", "plain"},
               {"a/b\\c", "c"}};
  for (const auto& c : names) EXPECT_EQ(folderName(c.path), c.want) << c.path;
}

TEST(AccessWords, ALanguageTableReplacesTheFixedPieces) {
  for (const auto& lang : uitext::Langs()) {
    uitext::Set(lang.Code);
    SCOPED_TRACE(std::string(lang.Code));
    const std::string s = accessSentence({"screen", "files"}, "/");
    const std::string start(uitext::T("This session can "));
    // rfind from position 0 can match only at the start, so this is a prefix check.
    ASSERT_EQ(s.rfind(start, 0), 0u) << s;
    EXPECT_NE(s.find(uitext::T("see the screen")), std::string::npos);
    EXPECT_NE(s.find(uitext::T("one folder")), std::string::npos);
    // Both sides of the checks above come from T, so a table lacking this piece could still pass
    // them; comparing with the English text catches that.
    if (lang.Code != "en") {
      EXPECT_NE(start, "This session can ");
    }
    EXPECT_EQ(accessSentence({"delete"}, ""), std::string(uitext::T("This session opens nothing at all.")));
  }
  // The language is shared by the whole process, so it is put back for the tests that follow.
  uitext::Set("en");
}

}  // namespace
