// The wording of a grant as one sentence, in every language of the tables.
#include <gtest/gtest.h>

#include "base/scope.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/access_text.hpp"

namespace {

using viewerapp::accessSentence;
using viewerapp::folderName;
using viewerapp::joinAnd;

// No capabilities at all give an empty string, while ones that open nothing give a sentence saying
// so. "delete" counts only together with "files". The parts follow a fixed order, whatever the
// order of the input, and the remark about the screen is added when something is open but the
// screen isn't.
TEST(AccessText, SentencesInEnglish) {
  uitext::Set("en");
  struct Case {
    std::vector<std::string> caps;
    std::string folder, want;
  } cases[] = {
      {{}, "", ""},
      {{"screen", "input"}, "", "This session can see the screen and move the mouse and type."},
      {{"delete", "files"}, "D:\\Work\\Docs\\",
       "This session can open, copy, change and delete files in Docs. It cannot see the screen."},
      {{"clipboard"}, "", "This session can read and replace what they copy. It cannot see the screen."},
      {{"tunnel", "clipboard", "delete", "files", "input", "screen"}, "",
       "This session can see the screen, move the mouse and type, open, copy, change and delete files, read and "
       "replace what they copy and reach other machines on their network."},
      // Order and repeats change nothing.
      {{"input", "screen", "input", "screen"}, "", "This session can see the screen and move the mouse and type."},
      {{"delete"}, "", "This session opens nothing at all."},
      {{"printer", "camera"}, "", "This session opens nothing at all."},
      {{"files"}, "/", "This session can open and copy files in one folder. It cannot see the screen."},
      {{"files"}, "C:\\", "This session can open and copy files in C:. It cannot see the screen."},
      {{"files", "screen"}, "/home/ann/Projects//", "This session can see the screen and open and copy files in Projects."},
  };
  for (const auto& c : cases) EXPECT_EQ(accessSentence(c.caps, c.folder), c.want) << c.want;
}

// Both kinds of slash separate, and trailing ones are dropped: "D:\Work\Docs\" gives "Docs". When
// no name is left, "one folder" stands in. That holds for an empty path here too, whereas
// accessSentence leaves the folder out when it is empty.
TEST(AccessText, JoinAndFolderName) {
  uitext::Set("en");
  EXPECT_EQ(joinAnd({"a"}), "a");
  EXPECT_EQ(joinAnd({"a", "b"}), "a and b");
  EXPECT_EQ(joinAnd({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(joinAnd({}), "");
  const std::pair<std::string, std::string> names[] = {
      {"D:\\Work\\Docs\\", "Docs"}, {"/srv/share", "share"}, {"C:\\", "C:"}, {"/", "one folder"},
      {"", "one folder"},           {"docs", "docs"},        {"a/b\\c", "c"}};
  for (const auto& [in, want] : names) EXPECT_EQ(folderName(in), want) << in;
}

// Every language of the tables words the pieces its own way: the sentence
// starts with its own "This session can ", joins with its own " and ", and
// never falls back to the English pieces.
TEST(AccessText, EveryLanguageOfTheTables) {
  // The chosen language outlasts a call to Set, so English is put back when the test ends.
  auto back = base::defer([] { uitext::Set("en"); });
  const std::vector<std::string> caps = {"screen", "input", "files"};
  for (const auto& l : uitext::Langs()) {
    uitext::Set(l.Code);
    // Looked up after Set, so the pieces come from the language under test.
    const std::string start(uitext::T("This session can "));
    const std::string andWord(uitext::T(" and "));
    // In English this builds "This session can see the screen, move the mouse and type and open
    // and copy files in Docs."
    const std::string want = start + std::string(uitext::T("see the screen")) + ", " +
                             std::string(uitext::T("move the mouse and type")) + andWord +
                             std::string(uitext::T("open and copy files")) + std::string(uitext::T(" in ")) +
                             "Docs.";
    EXPECT_EQ(accessSentence(caps, "/x/Docs"), want) << l.Code;
    EXPECT_EQ(joinAnd({"a", "b"}), "a" + andWord + "b") << l.Code;
    // Without the screen the sentence gets its own full stop first, then the remark, whose piece
    // brings its leading space along.
    EXPECT_EQ(accessSentence({"clipboard"}, ""),
              start + std::string(uitext::T("read and replace what they copy")) + "." +
                  std::string(uitext::T(" It cannot see the screen.")))
        << l.Code;
    // The comparisons above take both sides from the same tables, so a piece left in English would
    // pass them. These two checks catch that; English itself is exempt.
    if (l.Code != "en") {
      EXPECT_NE(start, "This session can ") << l.Code << " has no start of its own";
      EXPECT_EQ(accessSentence(caps, "").find("see the screen"), std::string::npos) << l.Code;
    }
  }
}

}  // namespace
