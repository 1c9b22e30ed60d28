// What the allocator keeps once a big piece of work is over: a folder of
// 200,000 entries read as one text on a task of its own, decoded into as
// many names there and let go of on another task (as the session's read
// task, its listing task and the hand-back of freed memory do) leaves the
// process at about its size before, after the trim the hand-back asks for.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"

namespace {

// The memory the allocator holds from the system over all its pools, in
// bytes; -1 when it cannot say.
long long heldBySystem() {
  char* text = nullptr;
  std::size_t len = 0;
  FILE* f = ::open_memstream(&text, &len);
  if (!f) return -1;
  const int r = ::malloc_info(0, f);
  std::fclose(f);
  std::unique_ptr<char, decltype(&std::free)> keep(text, &std::free);
  if (r != 0 || !text) return -1;
  // The last "current" figure is the total over the pools.
  const std::string s(text, len);
  const std::regex current(R"re(<system type="current" size="(\d+)"/>)re");
  long long total = -1;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), current); it != std::sregex_iterator(); ++it)
    total = std::stoll((*it)[1]);
  return total;
}

}  // namespace

TEST(FreedMemory, ABigFolderReadOnATaskGoesBackOnceLetGo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator stands in for the C library's here";
#else
  // The allocator's settings come with the byte helpers.
  (void)base::hexEncode(base::ByteView());
  ::malloc_trim(0);
  const long long before = heldBySystem();
  ASSERT_GT(before, 0) << "malloc_info said nothing";
  struct listing {
    std::string text;
    std::vector<std::string> names;
  };
  std::unique_ptr<listing> l;
  std::thread reader([&] {
    auto x = std::make_unique<listing>();
    // The text as it came (some 110 bytes an entry), then the names.
    x->text.assign(200'000 * 110, 'j');
    x->names.reserve(200'000);
    for (int i = 0; i < 200'000; ++i) x->names.push_back("holiday-photo-" + std::to_string(1'000'000 - i) + ".jpg");
    std::string().swap(x->text);  // the text goes once decoded
    l = std::move(x);
  });
  reader.join();
  const long long with = heldBySystem();
  std::thread freer([&] { l.reset(); });
  freer.join();
  ::malloc_trim(0);
  const long long after = heldBySystem();
  EXPECT_GT(with - before, 5LL << 20) << "the names were not where the measure looks";
  EXPECT_LT(after - before, 12LL << 20) << "held before " << (before >> 20) << " MiB, with the folder "
                                        << (with >> 20) << " MiB, after " << (after >> 20) << " MiB";
#endif
}
