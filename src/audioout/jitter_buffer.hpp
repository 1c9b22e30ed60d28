#pragma once
// The pending sound between the feed and the device: starts output once
// 60 ms are waiting, keeps at most 2 s (dropping the oldest), and on each
// tick writes as much as the device buffer has room for.
#include <cstddef>

#include "audioout/render_target.hpp"
#include "base/bytes.hpp"
#include "base/error.hpp"

namespace audioout {

class jitterBuffer {
 public:
  explicit jitterBuffer(int rate);

  // Appends a chunk. Past the cap the oldest bytes go, an even count so
  // that samples stay whole even when a chunk ended in half a sample.
  void push(base::ByteView chunk);

  // One tick of the rendering loop. An error of the target ends rendering.
  base::Status tick(renderTarget& target);

  std::size_t pending() const { return bytes_.size() - head_; }
  bool playing() const { return playing_; }
  std::size_t startBytes() const { return start_; }  // 60 ms
  std::size_t capBytes() const { return cap_; }      // 2 s

 private:
  void compact();

  std::size_t start_, cap_;
  base::Bytes bytes_;
  std::size_t head_ = 0;  // bytes before head_ are consumed
  bool playing_ = false;
};

}  // namespace audioout
