/*
 * Keeps a set of key codes and a bit mask of buttons in step with the messages noted, and builds
 * from them the ups that would release what is still down. It has no lock of its own, so callers
 * that share a record must guard it themselves.
 */
#include "viewerapp/senses/host_held.hpp"

#include <utility>

namespace viewerapp {

namespace {

// The buttons of the "button" message: 0 left, 1 middle, 2 right.
constexpr int kButtons = 3;

}  // namespace

void hostHeld::note(const wire::Msg& m) {
  if (m.Kind == "key" && !m.Code.empty()) {
    if (m.Down)
      keys_.insert(m.Code);
    else
      keys_.erase(m.Code);
  } else if (m.Kind == "button" && m.Button >= 0 && m.Button < kButtons) {
    const int bit = 1 << int(m.Button);
    // A repeated down or a stray up leaves the mask as it was. With 1 held, a down of button 2
    // adds bit 4 and gives 5.
    buttons_ = m.Down ? (buttons_ | bit) : (buttons_ & ~bit);
  }
}

bool hostHeld::holds(const wire::Msg& m) const {
  if (m.Kind == "key") return holdsKey(m.Code);
  if (m.Kind == "button" && m.Button >= 0 && m.Button < kButtons) return (buttons_ & (1 << int(m.Button))) != 0;
  return false;
}

std::vector<wire::Msg> hostHeld::takeUps(double x, double y) {
  // Built before the clearing below, since ups reads both fields.
  std::vector<wire::Msg> out = ups(x, y);
  keys_.clear();
  buttons_ = 0;
  return out;
}

std::vector<wire::Msg> hostHeld::ups(double x, double y) const {
  std::vector<wire::Msg> ups;
  // Left, right, middle: the order the view's own release follows.
  for (int button : {0, 2, 1}) {
    if (!(buttons_ & (1 << button))) continue;
    wire::Msg m;
    m.Kind = "button";
    m.Button = button;
    m.Down = false;
    m.X = x;
    m.Y = y;
    ups.push_back(std::move(m));
  }
  for (const auto& code : keys_) {
    wire::Msg m;
    m.Kind = "key";
    m.Code = code;
    m.Down = false;
    ups.push_back(std::move(m));
  }
  return ups;
}

}  // namespace viewerapp
