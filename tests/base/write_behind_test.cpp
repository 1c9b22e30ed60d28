// Writing behind a long stream: the bytes written are exactly the file's,
// the page cache is let go step by step two steps behind the stream (never
// before where the stream began), and a descriptor that cannot write back
// (a pipe) turns it off quietly.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/write_behind.hpp"
#include "tests/base/temp_home.hpp"

namespace {

TEST(WriteBehind, DropsTwoStepsBehindFromWhereTheStreamBegan) {
  testhome::TempHome h;
  const auto path = h.root() / "part";
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  constexpr std::int64_t kStep = 64 << 10;
  // A resumed stream: the file already holds 100000 bytes of an earlier one.
  std::vector<std::uint8_t> bytes(100000 + 10 * kStep + 123);
  for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = std::uint8_t(i * 13 + i / 4093);
  ASSERT_EQ(::write(fd, bytes.data(), 100000), 100000);

  base::WriteBehind wb(kStep);
  wb.begin(100000);
  EXPECT_EQ(wb.dropped(), 100000);
  std::int64_t at = 100000, lastDropped = wb.dropped();
  for (std::size_t piece = 1; at < std::int64_t(bytes.size()); piece = piece * 7 % 40009 + 1) {
    const std::size_t n = std::min<std::size_t>(piece, bytes.size() - std::size_t(at));
    ASSERT_EQ(::write(fd, bytes.data() + at, n), ssize_t(n));
    at += std::int64_t(n);
    ASSERT_EQ(wb.wrote(fd, n), 0);
    // Never ahead of two steps behind the stream, never backwards.
    EXPECT_GE(wb.dropped(), lastDropped);
    EXPECT_LE(wb.dropped(), at - 2 * kStep > 100000 ? at - 2 * kStep : 100000);
    lastDropped = wb.dropped();
  }
  // Ten steps written: all but the last two or three have left the cache.
  EXPECT_GE(wb.dropped(), 100000 + 7 * kStep);
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> got{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(got == bytes);
}

TEST(WriteBehind, ADescriptorWithoutWriteBackTurnsItOffQuietly) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
  base::WriteBehind wb(4096);
  wb.begin(0);
  std::vector<std::uint8_t> chunk(4096, 7);
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(::write(p[1], chunk.data(), chunk.size()), 4096);
    EXPECT_EQ(wb.wrote(p[1], chunk.size()), 0);
    std::vector<std::uint8_t> drain(4096);
    ASSERT_EQ(::read(p[0], drain.data(), drain.size()), 4096);
  }
  EXPECT_EQ(wb.dropped(), 0);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
