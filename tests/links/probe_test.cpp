// The link probe: one measurement per connection, after the stream settled.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "viewerapp/links/linkprobe.hpp"

namespace {

using namespace std::chrono_literals;

struct Frame {
  base::Duration at;      // since the first frame
  std::int64_t size;
  std::pair<std::int64_t, std::int64_t> want;
};

void play(const std::vector<Frame>& frames) {
  base::FakeClock clock;
  const auto zero = clock.now();
  viewerapp::linkProbe probe;
  for (const auto& f : frames) {
    clock.advance(zero + f.at - clock.now());
    EXPECT_EQ(probe.note(f.size, clock.now()), f.want) << "frame at " << std::chrono::duration<double>(f.at).count();
  }
}

TEST(LinkProbe, MeasuresOnceAfterTheStreamSettled) {
  play({
      {0s, 5000, {0, 0}},         // the first frame starts the clock
      {1s, 5000, {0, 0}},
      {4900ms, 5000, {0, 0}},     // still settling
      {5s, 99999, {0, 0}},        // opens the window and is not counted
      {5500ms, 1000, {0, 0}},
      {6s, 1000, {16, 2}},        // 2000 bytes, 2 frames in 1 s
      {7s, 1000, {0, 0}},         // measured once per connection
      {60s, 1000, {0, 0}},
  });
}

TEST(LinkProbe, RatesAreTruncatedAndFramesRoundedHalfUp) {
  play({
      {0s, 1, {0, 0}},
      {5s, 1, {0, 0}},
      {5200ms, 1000, {0, 0}},
      {5400ms, 1000, {0, 0}},
      {7s, 1001, {12, 2}},  // 3001 bytes in 2 s: 12.004 kbit/s; 3 frames in 2 s: 1.5 → 2
  });
}

TEST(LinkProbe, ASlowStreamGivesNoRate) {
  play({
      {0s, 10, {0, 0}},
      {5s, 10, {0, 0}},
      {5500ms, 60, {0, 0}},
      {6s, 60, {0, 2}},  // 120 bytes/s is under 1 kbit/s: no "link" message goes out
  });
}

TEST(LinkProbe, ResetMakesItFresh) {
  base::FakeClock clock;
  viewerapp::linkProbe p;
  auto t0 = clock.now();
  p.note(1, t0);
  p.note(1, t0 + 5s);
  EXPECT_EQ(p.note(1000, t0 + 6s), (std::pair<std::int64_t, std::int64_t>{8, 1}));
  EXPECT_TRUE(p.reported);
  p.reset();
  EXPECT_FALSE(p.reported);
  EXPECT_FALSE(p.first);
  EXPECT_EQ(p.note(1, t0 + 7s), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_EQ(p.first, t0 + 7s);
}

}  // namespace
