#pragma once
// One ordered lane of sends for a session: the control messages and the
// small preference writes that a frame starts ("quality", "colors",
// "monitor", "viewing", sound, the keys sent by buttons, the dock and rail
// writes, …). The window's thread only queues; the work runs one item at a
// time, in the order queued, on a background task, so the host sees the
// user's changes in the order they were made and the window never waits on
// the network or the disk.
//
// Items carry a kind. A newer item of a kind replaces an item of the same
// kind that is still waiting (it has not started): a slider dragged across
// its range sends the value it ends on, not every value on the way, and the
// last value always arrives last. Items with an empty kind are never
// replaced (a chat line, a key press).
//
// Use: a session model owns one (`sends` of App, through App::sendOrdered);
// nothing else needs its own.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace viewerapp {

class orderedSender {
 public:
  // Starts the drain of the queue off the caller's thread; the default runs
  // it as background state work (state_work.hpp).
  using Runner = std::function<void(std::function<void()>)>;
  explicit orderedSender(Runner run = {});
  ~orderedSender();
  orderedSender(const orderedSender&) = delete;
  orderedSender& operator=(const orderedSender&) = delete;

  // Queues fn under kind and returns at once. A waiting item of the same
  // non-empty kind is dropped and the new one goes to the end. An exception
  // that escapes fn is logged and the next item runs.
  void post(std::string kind, std::function<void()> fn);

  // Nothing waits and nothing runs.
  bool idle() const;
  // Waits until idle; false when work is still left after the limit.
  bool waitIdle(std::chrono::milliseconds limit) const;
  // Items waiting (not counting one that runs).
  std::size_t waiting() const;

 private:
  struct state;
  std::shared_ptr<state> st_;
};

}  // namespace viewerapp
