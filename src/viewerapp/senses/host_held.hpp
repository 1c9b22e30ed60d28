#pragma once
// What the host holds down for a session: the keys and mouse buttons whose
// down went out to it and whose up has not. It is the one record of them:
// the session model notes every input message as it sends it, and the
// view's ups go out only for what it holds. Whatever ends the session from
// this side (Disconnect, the tab or the window closing, the program's end, a
// switch of the tab to another host) first lets go of them, since a key or a
// button left down would stay down on the remote machine; a link that drops
// takes them with it, so a new link starts with nothing held and a host
// never gets an up whose down went to another link.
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
  // Whether the key or button of a "key" or "button" message is held.
  bool holds(const wire::Msg& m) const;
  bool holdsKey(const std::string& code) const { return keys_.contains(code); }
  // The ups of everything held, in the order the view lets go of them:
  // the buttons (left, right, middle) at the pointer's last position (x, y),
  // then the keys in byte order.
  std::vector<wire::Msg> ups(double x, double y) const;
  // ups, and nothing is held afterwards.
  std::vector<wire::Msg> takeUps(double x, double y);
  bool empty() const { return keys_.empty() && buttons_ == 0; }

 private:
  std::set<std::string> keys_;  // std::less<std::string>: byte order
  int buttons_ = 0;             // bit b: the message's button b (0 left, 1 middle, 2 right)
};

}  // namespace viewerapp
