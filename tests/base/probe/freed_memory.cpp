// A program of its own for freed_memory_test: a folder of 200,000 entries
// read as one text on a task, decoded into as many names there and let go
// of on another task (as the session's read task, its listing task and the
// hand-back of freed memory do), then the trim the hand-back asks for.
// Prints how much more memory the allocator then holds from the system
// than before ("held N", bytes), or "skip" where it cannot say. A process
// of its own, so that no earlier work has left the allocator's pools
// grown.
#include <malloc.h>
#include <stdio.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif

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

int main() {
#ifdef SANITIZED
  std::printf("skip\n");  // a sanitizer's allocator stands in for the C library's
  return 0;
#else
  // The allocator's settings come with the byte helpers.
  (void)base::hexEncode(base::ByteView());
  ::malloc_trim(0);
  const long long before = heldBySystem();
  if (before <= 0) {
    std::printf("skip\n");
    return 0;
  }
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
  std::thread freer([&] { l.reset(); });
  freer.join();
  ::malloc_trim(0);
  std::printf("held %lld\n", heldBySystem() - before);
  return 0;
#endif
}
