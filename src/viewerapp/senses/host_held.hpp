#pragma once
// What the host holds down for a session: the keys and mouse buttons whose
// down went out to it and whose up has not. The session model notes every
// input message as it sends it, so that whatever ends the session from this
// side (Disconnect, the tab or the window closing, the program's end, a
// switch of the tab to another host) first lets go of them: a key or a
// button left down would stay down on the remote machine.
#include <set>
#include <string>
#include <vector>

#include "wire/msg.hpp"

namespace viewerapp {

class hostHeld {
 public:
  // Notes an input message on its way to the host: a "key" or "button"
  // down is held from then on, its up ends that; other kinds change nothing.
  void note(const wire::Msg& m);
  // The ups of everything held, in the order the view lets go of them:
  // the buttons (left, right, middle) at the pointer's last position (x, y),
  // then the keys in byte order. Nothing is held afterwards.
  std::vector<wire::Msg> takeUps(double x, double y);
  bool empty() const { return keys_.empty() && buttons_ == 0; }

 private:
  std::set<std::string> keys_;  // std::less<std::string>: byte order
  int buttons_ = 0;             // bit b: the message's button b (0 left, 1 middle, 2 right)
};

}  // namespace viewerapp
