#pragma once
// Downloads a program file into memory with a bound on its size, a stall
// limit and an overall time limit: a slow but moving download goes on
// until the overall limit, one that brings no data for the stall time is
// cancelled at once.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/tls.hpp"

namespace selfupdate {

// The limits an update download runs with.
inline constexpr std::size_t kMaxProgramBytes = std::size_t(200) << 20;
inline constexpr std::chrono::seconds kStallTime{30};
// A download that trickles (a little data just often enough not to stall)
// still ends: 200 MiB at a megabit a second fits in this.
inline constexpr std::chrono::minutes kDownloadTimeLimit{30};

struct DownloadOptions {
  // Trusted CAs for https; null: the system's store.
  std::shared_ptr<const net::TlsRoots> roots;
  // Runs the stall timer; null: the system clock.
  base::Clock* clock = nullptr;
  // Told the number of bytes received so far after every read that brought
  // data (on the downloading thread).
  std::function<void(std::size_t)> onProgress;
  // The longest the whole download may take, from the request on.
  base::Duration timeLimit = kDownloadTimeLimit;
};

// GETs url and returns its body, cut at limit bytes. The wait for the
// answer's header and every wait for more of the body are limited to stall,
// the whole to opts.timeLimit. Errors: "download binary: %w" (the request
// could not be made or sent, or no answer header came within the stall
// time), "binary status %d", "download stalled after 30s with no data (%d
// bytes in)", "download not finished within 1800s (%d bytes in)", "read
// binary: %w".
base::Result<base::Bytes> downloadProgressing(std::string_view url, std::size_t limit, base::Duration stall,
                                              const DownloadOptions& opts = {});

// A duration as the stall message writes it: "30s", "1.5s".
std::string secondsText(base::Duration d);

}  // namespace selfupdate
