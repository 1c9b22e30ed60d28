#pragma once
// A Player whose rendering task feeds any renderTarget: the queue of 64
// chunks from Write, the stop signal of Close, the set-up report and the
// 10 ms loop around the jitter buffer.
#include <chrono>
#include <memory>

#include "audioout/player.hpp"
#include "audioout/render_target.hpp"

namespace audioout {

// Starts the rendering task (on a thread `spawn` makes, or a plain one; a
// task of the program's either way, base/tasks.hpp) with a target made by
// `make` on that task, and waits up to `patience` for its
// set-up. The rate must already be valid.
base::Result<std::shared_ptr<Player>> openWith(int rate, TargetFactory make, Spawner spawn = {},
                                               std::chrono::milliseconds patience = std::chrono::seconds(10));

// Checks and normalises a rate the host announced: 0 or less gives the
// default, out of range is an error (logged).
base::Result<int> acceptRate(int rate);

}  // namespace audioout
