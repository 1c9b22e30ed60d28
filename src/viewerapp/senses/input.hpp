#pragma once
// The pointer position that waits to go to the host. The view records every
// move; a flusher per connection sends only the latest one, at most every
// 8 ms, so a fast mouse never queues messages behind each other.
#include <chrono>
#include <mutex>

#include "base/clock.hpp"

namespace viewerapp {

// How often the move flusher looks for a pending position.
inline constexpr std::chrono::milliseconds kMoveFlushEvery{8};

struct pointerState {
  std::mutex moveMu;
  double mvX = 0;  // guarded by moveMu: the last position given to sendMove
  double mvY = 0;
  bool mvPending = false;
  // Guarded by moveMu: input the view queued on the session's ordered lane
  // (App::sendInputInOrder) that has not gone out yet. The flusher sends no
  // position while there is any, so a move made after a key or a button
  // never reaches the host before it.
  int inputQueued = 0;
  // The flusher's ticker; the system clock when null. Set before the
  // session connects (tests count ticks on a fake clock).
  base::Clock* clock = nullptr;
};

}  // namespace viewerapp
