#pragma once
// The device side of a player: where the rendering task puts the sound.
// SDL audio in the program; tests put a fake in its place to drive the
// jitter buffer and the failure paths without a sound card.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace audioout {

class renderTarget {
 public:
  virtual ~renderTarget() = default;
  // Size of the device buffer in frames (one frame = one 16-bit sample).
  virtual std::uint32_t bufferFrames() const = 0;
  // Frames handed to the device and not yet played.
  virtual base::Result<std::uint32_t> padding() = 0;
  // Hands whole frames to the device.
  virtual base::Status submit(base::ByteView pcm) = 0;
};

// Opens a target for `rate`; called on the rendering task, which also
// destroys the target, so a device API bound to one thread stays on it.
using TargetFactory = std::function<base::Result<std::unique_ptr<renderTarget>>(int rate)>;

// Starts a thread that runs the given body; false when it cannot.
// A device library that keeps per-thread state may need its own threads.
using Spawner = std::function<bool(std::function<void()> task)>;

}  // namespace audioout
