// The line of /proc/<pid>/stat: a name that holds blanks and parentheses,
// the fields after it by the kernel's numbering, and text with no name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/file.hpp"
#include "base/procstat.hpp"

namespace {

TEST(ProcStat, TheNameRunsToTheLastParenthesisAndFieldsCountFromThree) {
  const std::string line = "4242 (a (b) c) S 17 4242 0 0 -1\n";
  const auto st = base::parseProcStat(line);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->name, "a (b) c");
  EXPECT_EQ(st->field(3), "S");
  EXPECT_EQ(st->field(4), "17");
  EXPECT_EQ(st->field(8), "-1");
  EXPECT_FALSE(st->field(9));
  EXPECT_FALSE(st->field(2)) << "the pid and the name are not fields of the list";
  for (const char* broken : {"", "4242 no name S 1", "4242 ) (x S 1"}) EXPECT_FALSE(base::parseProcStat(broken)) << broken;

  // This process's own line: its parent, and the 52 fields of a current kernel.
  auto own = base::readFile("/proc/self/stat", 1 << 16);
  ASSERT_TRUE(own);
  const auto self = base::parseProcStat(*own);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->field(4), std::to_string(::getppid()));
  EXPECT_TRUE(self->field(49));
}

}  // namespace
