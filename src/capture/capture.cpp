/*
 * Turns a source's monitor reports into a list with the primary first, then derives bounds from
 * it. Each bounds call enumerates afresh, so an index refers to the order at that moment and may
 * name another monitor after a change.
 */
#include "capture/capture.hpp"

#include <algorithm>

namespace capture {

Rect ordered(Rect r) {
  return {{std::min(r.min.x, r.max.x), std::min(r.min.y, r.max.y)},
          {std::max(r.min.x, r.max.x), std::max(r.min.y, r.max.y)}};
}

// dpi is kept as a plain pointer and not owned, so it must outlive this object.
Capture::Capture(std::shared_ptr<MonitorSource> source, hidpi::Awareness* dpi)
    : source_(std::move(source)), dpi_(dpi ? dpi : &hidpi::global()) {}

Capture::Monitors Capture::enumerateMonitorsH() {
  std::lock_guard lk(mu_);
  std::vector<MonitorInfo> all;
  // Per-monitor awareness makes every rectangle physical pixels, whatever
  // awareness the calling thread has of its own.
  dpi_->WithPerMonitorV2([&] { all = source_->monitors(); });

  Monitors others;
  std::optional<std::pair<Rect, Handle>> primary;
  for (const auto& m : all) {
    if (!m.rect) continue;
    Rect r = ordered(*m.rect);
    // Only the first readable monitor flagged primary is taken; a later flagged one joins the
    // others in its place.
    if (m.primary && !primary) {
      primary = {r, m.handle};
      continue;
    }
    others.rects.push_back(r);
    others.handles.push_back(m.handle);
  }
  // With no primary flagged, the system's order stands and index 0 is simply its first readable
  // monitor.
  if (!primary) return others;
  Monitors out;
  out.rects.reserve(others.rects.size() + 1);
  out.handles.reserve(others.handles.size() + 1);
  out.rects.push_back(primary->first);
  out.handles.push_back(primary->second);
  out.rects.insert(out.rects.end(), others.rects.begin(), others.rects.end());
  out.handles.insert(out.handles.end(), others.handles.begin(), others.handles.end());
  return out;
}

Rect Capture::displayBounds(int index) {
  auto m = enumerateMonitorsH();
  if (m.rects.empty()) return {};
  if (index < 0 || std::size_t(index) >= m.rects.size()) return m.rects.front();
  return m.rects[std::size_t(index)];
}

Rect Capture::virtualBounds() {
  auto m = enumerateMonitorsH();
  if (m.rects.size() < 2) return m.rects.empty() ? Rect{} : m.rects.front();
  Rect u = m.rects.front();
  // Monitors (0,0)-(1920,1080) and (-1280,0)-(0,1024) give (-1280,0)-(1920,1080); coordinates left
  // of the primary stay negative.
  for (const Rect& r : m.rects) {
    u.min.x = std::min(u.min.x, r.min.x);
    u.min.y = std::min(u.min.y, r.min.y);
    u.max.x = std::max(u.max.x, r.max.x);
    u.max.y = std::max(u.max.y, r.max.y);
  }
  return u;
}

// Only -1 means the whole desktop; -2 falls through to displayBounds and gives the first monitor.
Rect Capture::desktopBounds(int index) { return index == -1 ? virtualBounds() : displayBounds(index); }

Capture& global() {
  static Capture c(desktopMonitors());
  return c;
}

Capture::Monitors enumerateMonitorsH() { return global().enumerateMonitorsH(); }
Rect displayBounds(int index) { return global().displayBounds(index); }
Rect virtualBounds() { return global().virtualBounds(); }
Rect desktopBounds(int index) { return global().desktopBounds(index); }

}  // namespace capture
