#pragma once
// A process-wide table of small animation states keyed by the identity of
// the widget state they belong to (a clickable, a reveal tag), shared by
// every window's thread under one lock. Entries are made on first use;
// when an insertion takes the table past 64 entries, those unseen for 60 s
// are dropped.
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "gui/context.hpp"

namespace uikit {

template <class State>
class StateTable {
 public:
  static constexpr std::size_t kPruneAbove = 64;
  static constexpr auto kUnseen = std::chrono::seconds(60);

  // The entry of key, locked for as long as the handle lives.
  struct Handle {
    std::unique_lock<std::mutex> lock;
    State& state;
  };

  Handle find(const void* key, gui::Time now) {
    std::unique_lock lk(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) {
      State s{};
      s.lastStep = now;
      s.lastSeen = now;
      it = map_.emplace(key, s).first;
      if (map_.size() > kPruneAbove) {
        for (auto i = map_.begin(); i != map_.end();) {
          if (now - i->second.lastSeen > kUnseen)
            i = map_.erase(i);
          else
            ++i;
        }
        it = map_.find(key);
      }
    }
    return {std::move(lk), it->second};
  }

  std::size_t size() const {
    std::lock_guard lk(mu_);
    return map_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<const void*, State> map_;
};

}  // namespace uikit
