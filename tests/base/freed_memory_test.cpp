// What the allocator keeps once a big piece of work is over: a folder of
// 200,000 entries read on a task of its own and let go of on another leaves
// the process at about its size before, after the trim the hand-back of
// freed memory asks for. The work runs in a program of its own (a fresh
// process: no earlier test has grown the allocator's pools).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

TEST(FreedMemory, ABigFolderReadOnATaskGoesBackOnceLetGo) {
  FILE* p = ::popen(FREED_MEMORY_PROBE " 2>&1", "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  if (out.starts_with("skip")) GTEST_SKIP() << "the allocator cannot say what it holds here";
  ASSERT_TRUE(out.starts_with("held ")) << out;
  const long long held = std::stoll(out.substr(5));
  EXPECT_LT(held, 12LL << 20) << "the allocator still holds " << (held >> 20) << " MiB more than before";
}
