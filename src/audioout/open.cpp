/*
 * Ties the device-independent player to SDL's output and threads.
 */
#include "audioout/player.hpp"
#include "audioout/render_player.hpp"
#include "audioout/sdl_target.hpp"

namespace audioout {

base::Result<std::shared_ptr<Player>> Open(int rate) {
  // Must precede openWith: 0 becomes 24000, while 5000 fails before any thread starts.
  auto r = acceptRate(rate);
  if (!r) return std::unexpected(r.error());
  return openWith(*r, openSdlTarget, spawnSdlThread);
}

}  // namespace audioout
