#pragma once
// What the Home's page tests click with: the controls of the list rows as
// a test names them, by the place of their row in the frame's copy (the
// recent target shown at place i, the LAN peer at place i; the Home binds
// each to its row's target), and the pace of a hand's separate clicks.
#include <chrono>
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

// A double click as a mouse makes one on the tag's area: each press and
// release in a frame of its own, 40 ms from press to release, and the
// second press `gap` after the first release. The rig's hand counts it as
// its last click, so a click after it is a click of its own again only once
// a double click's time has passed.
template <class Rig>
bool doubleClickOn(Rig& r, const void* tag, std::chrono::milliseconds gap) {
  using namespace std::chrono_literals;
  r.clk.advance(150ms);
  r.frame();
  if (!r.fr.rectOf(tag)) return false;
  const gui::PointF p = r.fr.centreOf(tag);
  r.pace.apart(r.clk, p);
  auto step = [&](auto&& event) {
    r.fr.now = r.clk.wallNow();
    event();
    r.frame();
  };
  step([&] { r.fr.move(p); r.fr.press(p); });
  r.clk.advance(40ms);
  step([&] { r.fr.release(p); });
  r.clk.advance(gap);
  step([&] { r.fr.press(p); });
  r.pace.last = p;
  r.pace.lastAt = r.clk.now();
  r.clk.advance(40ms);
  step([&] { r.fr.release(p); });
  r.frame();
  return true;
}

}  // namespace hometest
