// The remote path rules: separator, join, parent and the split of a typed
// path, for hosts with drive letters and hosts with one root.
#include "viewerapp/files/remotepath.hpp"

#include <gtest/gtest.h>

namespace viewerapp {
namespace {

// A leading slash settles the answer, so "/a\b" gives "/"; otherwise a backslash anywhere wins, as
// in "C:\a/b". A drive alone gives "\", yet "C:/Users" keeps "/".
TEST(RemotePath, SeparatorByShape) {
  struct Case {
    const char* path;
    const char* sep;
  } cases[] = {
      {"C:", "\\"},         {"c:\\", "\\"},         {"c:\\Users\\ann", "\\"}, {"\\\\srv\\share", "\\"},
      {"Docs\\x", "\\"},    {"/home/ann", "/"},     {"C:\\a/b", "\\"},        {"/a\\b", "/"},
      {"", "/"},            {"C:/Users", "/"},      {"docs", "/"},           {"1:\\x", "\\"},  {"1:/x", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteSep(c.path), c.sep) << c.path;
}

TEST(RemotePath, Join) {
  // An empty folder adds no separator, which would turn the bare name into a path from the root.
  EXPECT_EQ(remoteJoin("", "a.txt"), "a.txt");
  EXPECT_EQ(remoteJoin("C:\\Data", "a.txt"), "C:\\Data\\a.txt");
  EXPECT_EQ(remoteJoin("C:\\", "a.txt"), "C:\\a.txt");
  // The separator matters here: on Windows "C:a.txt" is relative to the drive's current folder.
  EXPECT_EQ(remoteJoin("C:", "a.txt"), "C:\\a.txt");
  EXPECT_EQ(remoteJoin("/home/me", "a.txt"), "/home/me/a.txt");
  EXPECT_EQ(remoteJoin("/", "a.txt"), "/a.txt");
  EXPECT_EQ(remoteJoin("/home/me/", "a.txt"), "/home/me/a.txt");
  EXPECT_EQ(remoteJoin("C:\\Data\\", "a.txt"), "C:\\Data\\a.txt");
}

// A trailing separator is dropped before climbing, so "/home/me/" gives "/home". Roots keep theirs
// ("C:\Data" gives "C:\"), and a root's own parent is the empty path.
TEST(RemotePath, ParentClimbsToTheTopList) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {
      {"C:\\Data\\Old", "C:\\Data"}, {"C:\\Data", "C:\\"}, {"C:\\", ""},   {"C:", ""},
      {"C:\\Data\\Old\\", "C:\\Data"}, {"/home/me", "/home"}, {"/home", "/"}, {"/", ""},
      {"/home/me/", "/home"},         {"docs", ""},         {"", ""},      {"\\\\srv\\share\\x", "\\\\srv\\share"},
  };
  for (const auto& c : cases) EXPECT_EQ(parentOfRemotePath(c.path), c.parent) << c.path;
}

// The fields are folder, unfinished name and separator. The folder loses its trailing separator
// unless it is a root.
TEST(RemotePath, SplitTypedPath) {
  EXPECT_EQ(splitPathAny("C:\\Us"), (splitPath{"C:\\", "Us", "\\"}));
  EXPECT_EQ(splitPathAny("\\x"), (splitPath{"\\", "x", "\\"}));
  EXPECT_EQ(splitPathAny("abc"), (splitPath{"", "abc", "/"}));
  EXPECT_EQ(splitPathAny("/home/me/Do"), (splitPath{"/home/me", "Do", "/"}));
  // Ending in a separator leaves the name empty.
  EXPECT_EQ(splitPathAny("/home/"), (splitPath{"/home", "", "/"}));
  EXPECT_EQ(splitPathAny("C:/x"), (splitPath{"C:/", "x", "/"}));
  EXPECT_EQ(splitPathAny(""), (splitPath{"", "", "/"}));
}

}  // namespace
}  // namespace viewerapp
