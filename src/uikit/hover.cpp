/*
 * Turns a clickable's hover flag into a gliding number, and that number into a tint. HoverFade
 * keeps its state under the clickable's address, so the clickable must stay at one address while
 * it fades.
 */
#include "uikit/hover.hpp"

#include <cmath>
#include <mutex>

#include "uikit/state_table.hpp"

namespace uikit {

namespace {

struct hoverState {
  float t = 0;
  gui::Time lastSeen{}, lastStep{};
};

StateTable<hoverState>& hoverTable() {
  static StateTable<hoverState> table;
  return table;
}

}  // namespace

namespace detail {

void fadeStep(float& t, gui::Time& lastStep, gui::Time now, float target, std::chrono::milliseconds duration) {
  using namespace std::chrono;
  auto dt = now - lastStep;
  // After an idle spell the real gap would finish the fade in one jump; 16 ms of a 90 ms fade
  // moves t by only about 0.18.
  if (dt < gui::Time::duration::zero() || dt > milliseconds(250)) dt = milliseconds(16);
  lastStep = now;
  float step = float(duration_cast<microseconds>(dt).count()) / float(duration_cast<microseconds>(duration).count());
  if (t < target)
    t = std::min(target, t + step);
  else if (t > target)
    t = std::max(target, t - step);
}

std::size_t hoverEntries() { return hoverTable().size(); }

}  // namespace detail

float HoverFade(const Clickable& click, gui::Context& ctx) {
  using namespace std::chrono_literals;
  float t, target;
  {
    // The handle holds the table's lock until the block ends, so t is copied out and invalidate
    // runs unlocked.
    auto entry = hoverTable().find(&click, ctx.now);
    hoverState& s = entry.state;
    s.lastSeen = ctx.now;
    bool over = click.hovered();
    target = over ? 1.f : 0.f;
    detail::fadeStep(s.t, s.lastStep, ctx.now, target, over ? 90ms : 160ms);
    t = s.t;
  }
  if (t != target) ctx.invalidate();
  return t;
}

gui::Color HoverWash(gui::Color fill, gui::Color wash, float t) {
  if (t <= 0) return fill;
  if (fill.a == 0) return {wash.r, wash.g, wash.b, uint8_t(std::trunc(26.f * std::min(t, 1.f)))};
  float lum = 0.299f * fill.r + 0.587f * fill.g + 0.114f * fill.b;
  float goal = lum > 140 ? 0.f : 255.f;
  // At full hover a channel of 100 in a dark fill becomes 90 + 25.5, truncated to 115.
  float k = 0.1f * std::min(t, 1.f);
  auto mix = [&](uint8_t c) { return uint8_t(std::trunc(float(c) * (1 - k) + goal * k)); };
  return {mix(fill.r), mix(fill.g), mix(fill.b), fill.a};
}

}  // namespace uikit
