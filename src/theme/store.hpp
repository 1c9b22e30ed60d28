#pragma once
// The chosen appearance mode: loaded once from "theme.json" in the data
// folder, changed by Set, and the process-wide theme revision that every
// window compares at the start of its frames. While FollowSystem is chosen
// the desktop's setting is read again every 10 s, and a change raises the
// revision too.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/signal.hpp"
#include "base/tasks.hpp"
#include "theme/mode.hpp"
#include "theme/system_probe.hpp"

namespace theme {

// The old setting of the viewer preferences: a mode, or nothing.
using Legacy = std::function<std::optional<Mode>()>;
// Unregisters a watcher; safe to call any number of times.
using Cancel = std::function<void()>;

class Store {
 public:
  struct Options {
    std::function<std::string()> path;      // default: "theme.json" in appdir::Dir()
    std::shared_ptr<SystemProbe> probe;      // default: DesktopProbe
    base::Clock* clock = nullptr;            // default: base::systemClock()
    std::chrono::milliseconds pollEvery{10000};
  };
  Store();
  explicit Store(Options o);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Loads the mode once: "theme.json", else the legacy setting, else
  // Nightshine. Later calls return what the first one (or a Set) decided.
  Mode Load(const Legacy& legacy = {});
  // Stores the mode, writes "theme.json" (failures ignored) and, when the
  // mode changed or none was loaded before, raises the revision and calls
  // the watchers on this thread.
  void Set(Mode m);
  // Set in two halves, for a caller that writes the file on a task of its
  // own: Choose stores the mode and raises the revision as Set does; Save
  // writes "theme.json" with a mode (failures ignored).
  void Choose(Mode m);
  void Save(Mode m);
  // The chosen mode, unresolved; Nightshine before anything was loaded.
  Mode Current() const;
  // FollowSystem as Nightshine or Sunshine by the desktop's setting (the
  // first such call reads it now and starts the poll); the rest unchanged.
  // The desktop is light only when its setting was read and does not say
  // dark: an unreadable setting counts as dark.
  Mode Resolve(Mode m);
  // Calls cb on every revision raise until the returned cancel is called.
  Cancel Watch(std::function<void()> cb);
  uint64_t Revision() const { return revision_.load(std::memory_order_acquire); }

  // The last probe's result (for tests and diagnostics).
  ProbeResult lastProbe() const;
  // Completed poll ticks (for tests).
  uint64_t pollTicks() const { return ticks_.load(); }

 private:
  void raise();
  void probeNow();
  void pollLoop();
  std::string path() const;

  Options o_;
  mutable std::shared_mutex mu_;
  Mode mode_ = Nightshine;
  bool loaded_ = false;

  std::atomic<uint32_t> dark_{0}, ok_{0};
  std::atomic<uint64_t> revision_{0};
  std::atomic<uint64_t> ticks_{0};

  std::mutex watchMu_;
  std::map<uint64_t, std::function<void()>> watchers_;
  uint64_t nextId_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::once_flag pollOnce_;
  base::Signal stop_;
  base::TaskThread poll_;
};

// The process's store, made on first use and kept for the life of the
// process (its poll stops only when the program ends).
Store& global();
// Makes the process's store with these options instead of the defaults
// (a fake desktop setting for tests, another file); false when the store
// already exists, in which case nothing changes.
bool configureGlobal(Store::Options o);

// The process-wide operations, on global().
Mode Load(const Legacy& legacy = {});
void Set(Mode m);
void Choose(Mode m);
void Save(Mode m);
Mode Current();
Cancel Watch(std::function<void()> cb);
uint64_t Revision();

}  // namespace theme
