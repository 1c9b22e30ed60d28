#pragma once
// The renderTarget over SDL audio: the default output device (or the driver
// SDL_AUDIODRIVER names, such as "disk" in tests), 16-bit mono at the
// player's rate, fed through SDL's queue.
#include <memory>

#include "audioout/render_target.hpp"

namespace audioout {

// Opens the device; the error reads "open speakers at 44100 Hz: sdl: ...".
base::Result<std::unique_ptr<renderTarget>> openSdlTarget(int rate);

// Runs the rendering task on a thread made by SDL, which frees SDL's
// per-thread state (its error text) when the thread ends.
bool spawnSdlThread(std::function<void()> task);

}  // namespace audioout
