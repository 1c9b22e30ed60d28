#include "base/atomic_shared.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

struct Snapshot {
  int a, b;  // written together; a reader must never see them differ
};

TEST(AtomicShared, LoadStoreExchangeAndCompare) {
  AtomicShared<const std::string> cell;
  EXPECT_EQ(cell.load(), nullptr);
  auto one = std::make_shared<const std::string>("one");
  std::shared_ptr<const std::string> none;
  EXPECT_TRUE(cell.compare_exchange_strong(none, one));
  EXPECT_EQ(cell.load(), one);
  std::shared_ptr<const std::string> stale;
  EXPECT_FALSE(cell.compare_exchange_strong(stale, std::make_shared<const std::string>("two")));
  EXPECT_EQ(stale, one);  // expected now holds the current value
  auto old = cell.exchange(std::make_shared<const std::string>("three"));
  EXPECT_EQ(old, one);
  EXPECT_EQ(*cell.load(), "three");
  cell.store(nullptr);
  EXPECT_EQ(cell.load(), nullptr);
}

// Readers copy while writers replace: every copy is a whole snapshot, and
// each replaced value is freed once its last reader lets go.
TEST(AtomicShared, ReadersSeeWholeSnapshotsWhileWritersReplace) {
  AtomicShared<const Snapshot> cell(std::make_shared<const Snapshot>(Snapshot{0, 0}));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        auto s = cell.load();
        if (s->a != s->b) torn++;
      }
    });
  }
  std::weak_ptr<const Snapshot> first = cell.load();
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 1; i <= 2000; ++i) {
        if (i % 2) {
          cell.store(std::make_shared<const Snapshot>(Snapshot{i * 10 + w, i * 10 + w}));
        } else {
          auto cur = cell.load();
          cell.compare_exchange_strong(cur, std::make_shared<const Snapshot>(Snapshot{-i, -i}));
        }
      }
    });
  }
  for (std::size_t t = 4; t < threads.size(); ++t) threads[t].join();
  stop = true;
  for (int r = 0; r < 4; ++r) threads[std::size_t(r)].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(first.expired());
}

}  // namespace
}  // namespace base
