#pragma once
// The attached monitors: listed primary first, with the bounds of one
// monitor or of the whole virtual desktop, in physical pixels of the
// virtual desktop.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gui/geometry.hpp"
#include "hidpi/hidpi.hpp"

namespace capture {

using gui::Rect;
// Identifies one monitor for as long as it stays attached.
using Handle = std::uintptr_t;

// One monitor as the system reports it.
struct MonitorInfo {
  Handle handle = 0;
  // The whole monitor (not its work area); nothing when the system could
  // not tell (such a monitor is skipped).
  std::optional<Rect> rect;
  bool primary = false;
};

// Where the monitors come from: the desktop, or a list a test sets up.
class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  // Every monitor in the system's order.
  virtual std::vector<MonitorInfo> monitors() = 0;
};

// The toolkit's displays (the first is the primary).
std::shared_ptr<MonitorSource> desktopMonitors();

// A rectangle whose corners may be swapped, with min ≤ max on both axes.
Rect ordered(Rect r);

// The monitor list of one source.
class Capture {
 public:
  struct Monitors {
    std::vector<Rect> rects;
    std::vector<Handle> handles;
  };

  // dpi: whose per-monitor awareness the enumeration runs under; default
  // the process's.
  explicit Capture(std::shared_ptr<MonitorSource> source, hidpi::Awareness* dpi = nullptr);

  // Every readable monitor, the primary (the first one flagged so) first
  // and the others in the system's order, each rectangle with ordered
  // corners. Concurrent calls are serialised.
  Monitors enumerateMonitorsH();
  // The monitor of that index; an index out of range gives the first
  // monitor, or the empty rectangle when there is none.
  Rect displayBounds(int index);
  // displayBounds(0) with fewer than two monitors; else the smallest
  // rectangle that contains every monitor.
  Rect virtualBounds();
  // virtualBounds() for index -1, else displayBounds(index).
  Rect desktopBounds(int index);

 private:
  std::shared_ptr<MonitorSource> source_;
  hidpi::Awareness* dpi_;
  std::mutex mu_;
};

// The process's list, over desktopMonitors().
Capture& global();

Capture::Monitors enumerateMonitorsH();
Rect displayBounds(int index);
Rect virtualBounds();
Rect desktopBounds(int index);

}  // namespace capture
