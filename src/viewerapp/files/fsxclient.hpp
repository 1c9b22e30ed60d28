#pragma once
// What the file-system requests to the host ("fsx-" calls, answered by one
// "fsx-r" each) give back, their fixed errors and their limits. The calls
// themselves are operations of the session model (fsxCall and its typed
// wrappers, fsxclient.cpp): any task may make them, several at once, except
// the session's read loop, which delivers the answers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace viewerapp {

// How long a call waits with no sign of its answer (counted from its send,
// from the last bytes of a control message still arriving, and from the
// last step of the reading of a big answer that has arrived), and how often
// it looks for those signs and whether the connection it sent on is still
// the session's.
inline constexpr std::chrono::seconds kFsxLimit{20};
inline constexpr std::chrono::milliseconds kFsxTick{100};

inline constexpr std::string_view kErrNotConnected = "not connected";
inline constexpr std::string_view kErrNotAccepted = "the session has not been accepted yet";
inline constexpr std::string_view kErrSessionDropped = "the session dropped while the request was in flight";
inline constexpr std::string_view kErrFsxTimeout = "fsx timeout";

// "fsx-stat": whether the item exists, is a folder, its size and
// modification time (seconds since 1970-01-01 UTC).
struct fsxStatInfo {
  bool exists = false;
  bool isdir = false;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool operator==(const fsxStatInfo&) const = default;
};

// "fsx-statfs": capacity and free space of the volume, in bytes.
struct fsxFsInfo {
  std::int64_t total = 0;
  std::int64_t free = 0;
  bool operator==(const fsxFsInfo&) const = default;
};

// Rate stamps of the diagnostic lines, nanoseconds since 1970-01-01 UTC
// (0: never written). fsxSayNow lets one caller a second through: it
// swaps the stamp to now when at least a second has passed since it, and
// only the caller whose swap succeeded may write.
bool fsxSayNow(std::atomic<std::int64_t>& stamp, base::WallTime now);

}  // namespace viewerapp
