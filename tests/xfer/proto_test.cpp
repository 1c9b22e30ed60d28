// The small fixed parts of the file protocol: download request ids, remote
// folder comparison, short sums and the rate limit of the diagnostic lines.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/files/fsxclient.hpp"

namespace {

using namespace viewerapp;

TEST(DownloadIDs, ConsecutiveNeverZeroAndWrapAfter31Bits) {
  viewerapp::testing::setDownloadSeq(41);
  EXPECT_EQ(nextDownloadID(), 42);
  EXPECT_EQ(nextDownloadID(), 43);
  viewerapp::testing::setDownloadSeq(2147483646u);
  EXPECT_EQ(nextDownloadID(), 2147483647);
  EXPECT_EQ(nextDownloadID(), 1);  // 2^31 has low bits 0: skipped
  // The full 32-bit counter wrapping to 0 skips 0 as well.
  viewerapp::testing::setDownloadSeq(0xffffffffu);
  EXPECT_EQ(nextDownloadID(), 1);

  // Many tasks at once never share an id.
  viewerapp::testing::setDownloadSeq(1000);
  std::vector<std::thread> ts;
  std::vector<std::vector<std::int64_t>> got(8);
  for (int t = 0; t < 8; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 1000; i++) got[t].push_back(nextDownloadID());
    });
  for (auto& t : ts) t.join();
  std::vector<std::int64_t> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 1001);
  EXPECT_EQ(all.back(), 9000);
}

TEST(RemoteFolders, CleanedForComparison) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/home/ann/", "/home/ann"},
      {"/home//ann/./docs/..", "/home/ann"},
      {"C:\\Users\\ann\\", "C:/Users/ann"},
      {"C:\\Users\\..\\ann", "C:/ann"},
      {"/..", "/"},
      {"/", "/"},
      {"a/../..", ".."},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanRemoteDir(c.in), c.out) << c.in;

  EXPECT_TRUE(sameRemoteDir("/docs/", "/docs"));
  EXPECT_TRUE(sameRemoteDir("D:\\share\\", "D:\\share"));
  EXPECT_TRUE(sameRemoteDir("", "/anything"));
  EXPECT_TRUE(sameRemoteDir("/anything", ""));
  EXPECT_FALSE(sameRemoteDir("/docs", "/docs2"));
  EXPECT_FALSE(sameRemoteDir("/docs/a", "/docs"));
}

TEST(Sums, ShortFormAndDigest) {
  EXPECT_EQ(shortSum(""), "(none)");
  EXPECT_EQ(shortSum("abc"), "abc");
  EXPECT_EQ(shortSum("0123456789ab"), "0123456789ab");
  EXPECT_EQ(shortSum("0123456789abc"), "0123456789ab…");

  sha256Stream empty;
  EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  sha256Stream abc;
  abc.update(base::asBytes("a"));
  abc.update(base::asBytes("bc"));
  EXPECT_EQ(abc.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(abc.hex(), "");  // the stream has ended
}

// The sum is worked out behind the caller: whatever the pieces, it is the
// sum of the bytes in the order given; one byte lost, doubled or moved, or
// the last piece not waited for, gives another sum.
TEST(Sums, DigestBehindTheCallerEqualsTheWholeBuffersSum) {
  std::vector<std::uint8_t> data(3 * 1048576 + 12345);
  std::uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  auto whole = [](base::ByteView v) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(v.data(), v.size(), out, &n, EVP_sha256(), nullptr);
    return base::hexEncode(base::ByteView(out, n));
  };
  const std::string want = whole(data);
  for (std::size_t piece : {std::size_t(1) << 20, kFileChunkBytes, std::size_t(262145), std::size_t(4097)}) {
    SCOPED_TRACE(piece);
    sha256Stream h;
    for (std::size_t at = 0; at < data.size(); at += piece)
      h.update(base::ByteView(data.data() + at, std::min(piece, data.size() - at)));
    EXPECT_EQ(h.hex(), want);
  }
  // The faults the sum must reveal.
  auto sumOf = [&](auto&& feedAll) {
    sha256Stream h;
    feedAll(h);
    return h.hex();
  };
  const std::size_t c = kFileChunkBytes;
  EXPECT_NE(sumOf([&](sha256Stream& h) {  // a chunk lost
              h.update(base::ByteView(data.data(), c));
              h.update(base::ByteView(data.data() + 2 * c, data.size() - 2 * c));
            }),
            want);
  EXPECT_NE(sumOf([&](sha256Stream& h) {  // a chunk doubled
              h.update(base::ByteView(data.data(), 2 * c));
              h.update(base::ByteView(data.data() + c, data.size() - c));
            }),
            want);
  EXPECT_NE(sumOf([&](sha256Stream& h) {  // two chunks swapped
              h.update(base::ByteView(data.data() + c, c));
              h.update(base::ByteView(data.data(), c));
              h.update(base::ByteView(data.data() + 2 * c, data.size() - 2 * c));
            }),
            want);
  std::vector<std::uint8_t> flipped = data;
  flipped[data.size() - 1] ^= 1;  // the last byte, still in flight when hex() is asked
  EXPECT_NE(sumOf([&](sha256Stream& h) { h.update(flipped); }), want);
  EXPECT_EQ(whole(flipped), sumOf([&](sha256Stream& h) { h.update(flipped); }));
}

TEST(FsxSayNow, OncePerSecondAndOneWinnerAtATime) {
  std::atomic<std::int64_t> stamp{0};
  const base::WallTime t0 = base::WallTime(std::chrono::hours(24 * 365 * 55));
  EXPECT_TRUE(fsxSayNow(stamp, t0));  // 0 counts as long past
  EXPECT_FALSE(fsxSayNow(stamp, t0 + std::chrono::milliseconds(999)));
  EXPECT_TRUE(fsxSayNow(stamp, t0 + std::chrono::seconds(1)));

  std::atomic<std::int64_t> shared{0};
  std::atomic<int> winners{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; i++)
    ts.emplace_back([&] {
      if (fsxSayNow(shared, t0)) winners++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
