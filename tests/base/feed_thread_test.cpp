// The feed thread: every byte reaches the sink once, in order, on the
// sink's own thread, whatever the sizes fed or written into lent room;
// drain() is a point after which everything fed so far has been sunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/feed_thread.hpp"

namespace {

// A stream whose bytes differ from their neighbours' and repeat only after
// 251 bytes, so a lost, doubled or swapped piece changes what the sink saw.
std::vector<std::uint8_t> stream(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; i++) v[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 251);
  return v;
}

struct Seen {
  std::vector<std::uint8_t> bytes;
  std::size_t largest = 0;
  std::thread::id thread;
  bool oneThread = true;
};

TEST(FeedThread, EveryByteOnceInOrderWhateverThePieces) {
  const struct {
    std::size_t slots, slotBytes;
    std::vector<std::size_t> pieces;  // fed one after another, cycled
    bool slowSink;
  } cases[] = {
      {8, 256 << 10, {131072}, false},             // file frames, two to a buffer
      {2, 1000, {1, 999, 1000, 1001, 0, 3}, false},  // pieces across buffer edges
      {1, 64, {65, 1, 0, 128, 63}, true},          // one buffer: the feeder waits every time
      {3, 4096, {100000, 7}, true},                // a piece many buffers long
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots of " << c.slotBytes);
    const auto src = stream(600000);
    Seen seen;
    {
      base::FeedThread f(
          [&](base::ByteView b) {
            if (seen.thread == std::thread::id()) seen.thread = std::this_thread::get_id();
            seen.oneThread = seen.oneThread && seen.thread == std::this_thread::get_id();
            seen.largest = std::max(seen.largest, b.size());
            seen.bytes.insert(seen.bytes.end(), b.begin(), b.end());
            if (c.slowSink) std::this_thread::yield();
          },
          c.slots, c.slotBytes);
      std::size_t at = 0, k = 0;
      int drains = 0;
      while (at < src.size()) {
        const std::size_t n = std::min(c.pieces[k++ % c.pieces.size()], src.size() - at);
        f.feed(base::ByteView(src.data() + at, n));
        at += n;
        // Now and then a drain: all of the prefix fed so far, no more.
        if (k % 3 == 0) {
          f.drain();
          drains++;
          ASSERT_EQ(seen.bytes.size(), at);
          ASSERT_TRUE(std::equal(seen.bytes.begin(), seen.bytes.end(), src.begin()));
        }
      }
      f.drain();
      f.drain();  // a second drain with nothing new changes nothing
      EXPECT_GT(drains, 0);
    }
    ASSERT_EQ(seen.bytes.size(), src.size());
    EXPECT_TRUE(seen.bytes == src);
    EXPECT_LE(seen.largest, c.slotBytes);
    EXPECT_TRUE(seen.oneThread);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
  }
}

// Bytes written straight into lent room: what is committed reaches the sink
// once and in order, mixed with bytes fed the usual way; room never lies
// over bytes the sink has not had yet (their values would change); a
// claim that finds too little room left gets a fresh buffer; a claim not
// committed, or committed short, feeds only what was committed.
TEST(FeedThread, ClaimedRoomCarriesExactlyWhatWasCommitted) {
  const struct {
    std::size_t slots, slotBytes;
    std::vector<std::size_t> claims;   // room asked for, cycled
    std::vector<std::size_t> commits;  // of it committed (at most the room), cycled
    bool slowSink;
  } cases[] = {
      {8, 256 << 10, {131072}, {131072}, false},              // file frames read straight in
      {8, 256 << 10, {131072}, {131072, 131072, 5000}, true},  // short commits: the next claim still gets its room
      {2, 1000, {600, 1, 1000, 5000}, {600, 0, 999, 1000}, true},
      {1, 64, {64, 10}, {30, 10}, true},                      // one buffer: every claim waits for the sink
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots of " << c.slotBytes);
    const auto src = stream(700000);
    Seen seen;
    {
      base::FeedThread f(
          [&](base::ByteView b) {
            seen.largest = std::max(seen.largest, b.size());
            seen.bytes.insert(seen.bytes.end(), b.begin(), b.end());
            if (c.slowSink) std::this_thread::yield();
          },
          c.slots, c.slotBytes);
      std::size_t at = 0, k = 0;
      while (at < src.size()) {
        if (k % 4 == 3) {
          // Now and then bytes fed the usual way between the claims.
          const std::size_t n = std::min<std::size_t>(777, src.size() - at);
          f.feed(base::ByteView(src.data() + at, n));
          at += n;
        } else {
          const std::size_t ask = c.claims[k % c.claims.size()];
          auto room = f.claim(ask);
          ASSERT_EQ(room.size(), std::min(ask, c.slotBytes));
          const std::size_t n = std::min({c.commits[k % c.commits.size()], room.size(), src.size() - at});
          std::copy_n(src.begin() + std::ptrdiff_t(at), n, room.begin());
          // What lies beyond the commit is scribbled on: it is not fed.
          std::fill(room.begin() + std::ptrdiff_t(n), room.end(), std::uint8_t(0xEE));
          f.commit(n);
          at += n;
        }
        if (++k % 7 == 0) {
          f.drain();
          ASSERT_EQ(seen.bytes.size(), at);
          ASSERT_TRUE(std::equal(seen.bytes.begin(), seen.bytes.end(), src.begin()));
        }
      }
      f.drain();
    }
    ASSERT_EQ(seen.bytes.size(), src.size());
    EXPECT_TRUE(seen.bytes == src);
    EXPECT_LE(seen.largest, c.slotBytes);
  }
}

TEST(FeedThread, DrainOfNothingReturnsAndUndrainedBytesAreDroppedAtTheEnd) {
  std::atomic<int> calls{0};
  { base::FeedThread f([&](base::ByteView) { calls++; }); f.drain(); }
  EXPECT_EQ(calls.load(), 0);

  // A stream shorter than one buffer starts no thread: drain() sinks it
  // whole, here, and the stream can go on after it.
  {
    std::vector<std::uint8_t> got;
    std::vector<std::thread::id> threads;
    base::FeedThread f(
        [&](base::ByteView b) {
          got.insert(got.end(), b.begin(), b.end());
          threads.push_back(std::this_thread::get_id());
        },
        2, 64);
    const auto src = stream(200);
    f.feed(base::ByteView(src.data(), 10));
    f.feed(base::ByteView(src.data() + 10, 20));
    EXPECT_TRUE(got.empty());
    f.drain();
    ASSERT_EQ(got.size(), 30u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), src.begin()));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    f.feed(base::ByteView(src.data() + 30, 170));  // now past a buffer: the thread takes over
    f.drain();
    EXPECT_TRUE(got == src);
  }

  // The sink holds its first piece until released; the rest stay queued
  // and are dropped, not sunk, when the feed thread goes.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::vector<std::uint8_t> seen;
  {
    base::FeedThread f(
        [&](base::ByteView b) {
          std::unique_lock lk(mu);
          seen.insert(seen.end(), b.begin(), b.end());
          entered = true;
          cv.notify_all();
          cv.wait(lk, [&] { return release; });
        },
        4, 16);
    const auto src = stream(48);
    f.feed(base::ByteView(src.data(), src.size()));
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return entered; }));
    release = true;
    cv.notify_all();
  }
  EXPECT_GE(seen.size(), 16u);
  EXPECT_LE(seen.size(), 48u);
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), stream(48).begin()));
}

}  // namespace
