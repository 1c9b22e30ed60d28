// The feed thread: every byte reaches the sink once, in order, on the
// sink's own thread, whatever the sizes fed or written into lent room;
// drain() is a point after which everything fed so far has been sunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Two sinks over the same buffers (a download's write and its digest): each
// sees every byte once and in order, on a thread of its own; a buffer is
// not filled again while one sink still reads it, however far the other
// has run ahead; drain() waits for both.
TEST(FeedThread, SeveralSinksEachHaveEveryByteAndShareTheBuffers) {
  const struct {
    std::size_t slots, slotBytes;
    int slow;  // the sink that dawdles over each piece: 0, 1, or -1 for neither
  } cases[] = {{1, 4096, 0}, {2, 1000, 1}, {8, 64 << 10, 0}, {3, 777, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots of " << c.slotBytes << ", slow sink " << c.slow);
    const auto src = stream(300000);
    Seen seen[2];
    std::atomic<int> overwritten{0};
    {
      std::vector<base::FeedThread::Sink> sinks;
      for (int k = 0; k < 2; k++)
        sinks.emplace_back([&, k](base::ByteView b) {
          auto& s = seen[k];
          if (s.thread == std::thread::id()) s.thread = std::this_thread::get_id();
          s.oneThread = s.oneThread && s.thread == std::this_thread::get_id();
          const std::vector<std::uint8_t> first(b.begin(), b.end());
          if (k == c.slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
          // Filled again under this sink's feet: the bytes changed meanwhile.
          if (!std::equal(first.begin(), first.end(), b.begin())) overwritten++;
          s.bytes.insert(s.bytes.end(), first.begin(), first.end());
        });
      base::FeedThread f(std::move(sinks), c.slots, c.slotBytes);
      std::size_t at = 0;
      for (std::size_t n = 1; at < src.size(); n = n * 3 % 5003 + 1) {
        n = std::min(n, src.size() - at);
        f.feed(base::ByteView(src.data() + at, n));
        at += n;
        // (Past the first buffer: a drain before any was handed over sinks
        // on this thread.)
        if (at % 7 == 0 && at > c.slotBytes) {
          f.drain();
          ASSERT_EQ(seen[0].bytes.size(), at);
          ASSERT_EQ(seen[1].bytes.size(), at);
        }
      }
      f.drain();
    }
    EXPECT_EQ(overwritten.load(), 0);
    for (const auto& s : seen) {
      EXPECT_TRUE(s.bytes == src);
      EXPECT_TRUE(s.oneThread);
      EXPECT_NE(s.thread, std::this_thread::get_id());
    }
    EXPECT_NE(seen[0].thread, seen[1].thread);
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
