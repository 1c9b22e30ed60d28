#pragma once
// The small fixed parts of the file protocol that the transfer engine
// shares: the size of a data frame, the process-wide numbering of download
// requests, the running SHA-256 of a transfer and how sums and folders are
// compared, and the outcomes a running download is handed.
#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/feed_thread.hpp"

namespace viewerapp {

// The most file bytes the viewer puts into one data frame.
inline constexpr std::size_t kFileChunkBytes = 131072;

// The ".part" name under which the host keeps an incomplete upload.
inline constexpr std::string_view kPartSuffix = ".part";

// The next "fs-get" id: one counter for the whole process, its low 31 bits,
// never 0 (the value after 2147483647 is 1).
std::int64_t nextDownloadID();
namespace testing {
// Sets the counter so that the next id follows v (tests of the wrap).
void setDownloadSeq(std::uint32_t v);
}  // namespace testing

// The running SHA-256 of one transfer. The digest runs on a thread of its
// own behind the one that reads or sends the file: update() only copies the
// bytes into a few reused buffers, so hashing overlaps the file's I/O and
// sealing instead of adding to them. A stream whose bytes already arrive on
// a thread of their own (a download's writer hands them to one) digests
// them right there.
class sha256Stream {
 public:
  // slotBytes: the size of each of the feed thread's buffers; 0: no feed
  // thread, update() digests on the caller's thread.
  explicit sha256Stream(std::size_t slotBytes = base::FeedThread::kSlotBytes);
  ~sha256Stream();
  sha256Stream(const sha256Stream&) = delete;
  sha256Stream& operator=(const sha256Stream&) = delete;
  void update(base::ByteView data);
  // Room for up to n bytes in the feed thread's buffer (see
  // base::FeedThread::claim), for a sender that reads the file straight
  // into it; empty without a feed thread (then update() it is). commit()
  // digests the first n bytes written there.
  std::span<std::uint8_t> claim(std::size_t n);
  void commit(std::size_t n);
  // The sum as 64 lower-case hexadecimal digits; empty after a failure.
  // Waits for the bytes still being hashed; ends the stream.
  std::string hex();

 private:
  EVP_MD_CTX* ctx_;
  bool ok_;  // the feed thread's until drained
  std::unique_ptr<base::FeedThread> feed_;
};

// A sum for a message: its first 12 characters and "…" when longer, or
// "(none)" when empty.
std::string shortSum(std::string_view sum);

// A remote folder cleaned for comparison: both separators as "/", "." and
// ".." elements resolved, no trailing separator.
std::string cleanRemoteDir(std::string_view dir);
// Whether two remote folders name the same place; an empty side matches any.
bool sameRemoteDir(std::string_view a, std::string_view b);

// Outcomes a running download is handed (an outcome with an empty text is
// success).
inline constexpr std::string_view kErrCanceled = "canceled";
inline constexpr std::string_view kErrConnectionDropped = "connection dropped";
inline constexpr std::string_view kErrHostNotAccepted = "the remote machine has not accepted the session yet";
inline base::Error dlSuccess() { return base::Error(); }
inline bool isDlSuccess(const base::Error& e) { return e.message().empty(); }
inline base::Error errCanceled() { return base::Error(base::Code::Canceled, std::string(kErrCanceled)); }
inline base::Error errConnectionDropped() {
  return base::Error(base::Code::Closed, std::string(kErrConnectionDropped));
}
inline base::Error errHostNotAccepted() {
  return base::Error(base::Code::Refused, std::string(kErrHostNotAccepted));
}
// The host offered to continue a file that is no longer the one the part
// here was written for (another size or time): the run starts over.
inline constexpr std::string_view kErrStalePart = "the part already here belongs to another version of the file";
inline base::Error errStalePart() { return base::Error(base::Code::Refused, std::string(kErrStalePart)); }

// Where the part of a download waits until the whole file arrived and
// checked out: beside the destination, named after it, with a tag of the
// remote file it is a part of (its path, size and time) and ".part". A
// part is continued only by a download of that same remote file, and the
// destination's own name never holds an incomplete file. The name stays
// within the 255 bytes a folder entry may have.
std::string partialPathFor(std::string_view localPath, std::string_view remotePath, std::int64_t size,
                           std::int64_t mtime);

}  // namespace viewerapp
