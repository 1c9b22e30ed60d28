#pragma once
// The controls of list rows that come and go while the user looks at them
// (the standing keys, the connected viewers), each set bound to its row's
// ID when it is drawn. A click then always acts on the row it was pressed
// on, never on whatever row has taken that place after the list was read
// again between the press and its handling.
#include <cstdint>
#include <map>

#include "gui/clickable.hpp"
#include "gui/context.hpp"

namespace viewerapp {

// A Remove that asks once more: its first click arms the row (the button
// then asks "Remove?"), a later click confirms. The confirming click must be
// a click of its own: the second click of a double click, or any click that
// comes within the button's double-click time of the arming one, does not
// confirm, so a double click on Remove only arms it. `armed` and `armedAt`
// are the row's, kept by the caller; a click made by the program (no time)
// is always one of its own.
enum class confirmStep { none, arm, confirm };
inline confirmStep confirmClicks(gui::Clickable& b, bool& armed, gui::Time& armedAt, gui::Context& ctx) {
  confirmStep step = confirmStep::none;
  for (const gui::Click& c : b.clicks(ctx)) {
    if (!armed) {
      armed = true;
      armedAt = c.time;
      step = confirmStep::arm;
      continue;
    }
    const bool hasty = c.numClicks > 1 || (c.time != gui::Time{} && armedAt != gui::Time{} &&
                                           c.time - armedAt <= b.multiClickTime);
    if (!hasty) return confirmStep::confirm;
  }
  return step;
}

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
