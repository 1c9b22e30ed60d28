#pragma once
// Ordered lanes of work: the control messages and the small preference
// writes that a frame starts ("quality", "colors", "monitor", "viewing",
// sound, the keys sent by buttons, the dock and rail writes, …), the
// Home's settings writes and its writes to the host component. The window's
// thread only queues; each lane runs one item at a time, in the order
// queued, on a background task, so what the user changed arrives in the
// order it was made and the window never waits on the network or the disk.
// Lanes run side by side: one lane's slow item does not hold up another.
//
// Items carry a kind. A newer item of a kind replaces an item of the same
// kind still waiting in its lane (it has not started): a slider dragged
// across its range sends the value it ends on, not every value on the way,
// and the last value always arrives last. Items with an empty kind are
// never replaced (a chat line, a key press).
//
// Use: a session model owns one (`sends` of App, through App::sendOrdered),
// with its one lane; the Home owns one for all its writes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace viewerapp {

class orderedSender {
 public:
  // Starts the drain of a lane off the caller's thread, under a name that
  // says what it runs; the default runs it as background state work
  // (state_work.hpp).
  using Runner = std::function<void(std::string name, std::function<void()>)>;
  // what: the name of the whole, for the drain tasks ("session sends").
  // linger: how long a drain task that emptied its lane waits for the next
  // item before it ends, so that items posted one after another (a host's
  // messages that each ask for a send) are run by one task, not by a task
  // each; none by default.
  explicit orderedSender(std::string what = "ordered sends", Runner run = {},
                         std::chrono::milliseconds linger = std::chrono::milliseconds(0));
  ~orderedSender();
  orderedSender(const orderedSender&) = delete;
  orderedSender& operator=(const orderedSender&) = delete;

  // Queues fn under kind on the one lane (named "") and returns at once. A
  // waiting item of the same non-empty kind is dropped and the new one goes
  // to the end. An exception that escapes fn is logged and the next item
  // runs.
  void post(std::string kind, std::function<void()> fn);
  // The same on the named lane; name says what the item is (unfinished),
  // the kind when empty.
  void post(const std::string& lane, std::string kind, std::string name, std::function<void()> fn);

  // Nothing waits and nothing runs, in any lane (a drain task that waits
  // for the next item counts as idle).
  bool idle() const;
  // Waits until idle; false when work is still left after the limit.
  bool waitIdle(std::chrono::milliseconds limit) const;
  // Items waiting (not counting those that run).
  std::size_t waiting() const;
  // The items that have not finished, by name: of each lane the one that
  // runs, then those that wait, in order.
  std::vector<std::string> unfinished() const;
  // The same with their lanes, and whether each runs or waits.
  struct item {
    std::string lane, name;
    bool running = false;
  };
  std::vector<item> unfinishedItems() const;

 private:
  struct state;
  std::shared_ptr<state> st_;
};

}  // namespace viewerapp
