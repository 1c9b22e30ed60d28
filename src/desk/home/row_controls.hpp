#pragma once
// The controls of list rows that come and go while the user looks at them
// (the standing keys, the connected viewers), each set bound to its row's
// ID when it is drawn. A click then always acts on the row it was pressed
// on, never on whatever row has taken that place after the list was read
// again between the press and its handling.
#include <cstdint>
#include <map>

#include "gui/context.hpp"

namespace viewerapp {

template <class Id, class Controls>
class rowControls {
 public:
  // Call once a frame before of(): the controls of rows that have been
  // gone for a whole frame are dropped. Nothing of the last frame drew
  // them, so no press or release can still be routed to them.
  void frame(const gui::Context& ctx) {
    if (const auto* f = ctx.frame()) serial_ = f->serial;
    for (auto it = slots_.begin(); it != slots_.end();)
      it = it->second.seen + 1 < serial_ ? slots_.erase(it) : std::next(it);
  }
  // The row's controls, made on first use; they stay in place (a map node)
  // as long as the row is drawn.
  Controls& of(const Id& id) {
    slot& s = slots_[id];
    s.seen = serial_;
    return s.c;
  }
  // The row's controls when it has any, without keeping them.
  Controls* find(const Id& id) {
    auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : &it->second.c;
  }
  std::size_t size() const { return slots_.size(); }

 private:
  struct slot {
    Controls c;
    std::uint64_t seen = 0;
  };
  std::map<Id, slot> slots_;
  std::uint64_t serial_ = 0;
};

}  // namespace viewerapp
