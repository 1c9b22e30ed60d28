#pragma once
// What the Home's page tests click with: the controls of the list rows as
// a test names them, by the place of their row in the frame's copy (the
// recent target shown at place i, the LAN peer at place i; the Home binds
// each to its row's target), and the pace of a hand's separate clicks.
#include <cmath>
#include <cstddef>
#include <optional>

#include "base/clock.hpp"
#include "gui/input_router.hpp"

#include "desk/home/home_parts.hpp"
#include "desk/vyr_home.hpp"

namespace hometest {

inline viewerapp::recentRowBtns& recentAt(viewerapp::vyrHome& h, std::size_t i) {
  return h.recentBtns.of(h.fs.prefs.Recents.at(i).Target);
}

inline gui::Clickable& lanPeerAt(viewerapp::vyrHome& h, std::size_t i) {
  return h.lanPeerBtns.of(viewerapp::lanPeerAddress(h.fs.lanPeers.at(i)));
}

// Clicks one after the other at one spot are a hand's separate clicks:
// the clock moves on past a double click's time before the next press, or
// the window would take it as the second press of a double click.
struct handPace {
  std::optional<gui::PointF> last;
  base::TimePoint lastAt{};
  void apart(base::FakeClock& clk, gui::PointF p) {
    if (last && std::abs(p.x - last->x) <= gui::InputRouter::kMultiPressSlopPx &&
        std::abs(p.y - last->y) <= gui::InputRouter::kMultiPressSlopPx &&
        clk.now() - lastAt <= gui::InputRouter::kMultiPressTime)
      clk.advance(gui::InputRouter::kMultiPressTime - (clk.now() - lastAt) + std::chrono::milliseconds(1));
    last = p;
    lastAt = clk.now();
  }
};

}  // namespace hometest
