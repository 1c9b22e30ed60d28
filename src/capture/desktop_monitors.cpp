// The toolkit's displays as a monitor source.
#include "capture/capture.hpp"
#include "gui/platform.hpp"

namespace capture {

namespace {

// Reads the displays through the toolkit's platform thread. The toolkit
// lists the primary display first; the handle of a display is its place in
// that list plus one (0 stays "no monitor"). Nothing is listed while the
// platform loop is not running.
class DesktopMonitors final : public MonitorSource {
 public:
  std::vector<MonitorInfo> monitors() override {
    std::vector<MonitorInfo> out;
    auto rects = gui::platform::monitors();
    out.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i)
      out.push_back({.handle = Handle(i + 1), .rect = rects[i], .primary = i == 0});
    return out;
  }
};

}  // namespace

std::shared_ptr<MonitorSource> desktopMonitors() { return std::make_shared<DesktopMonitors>(); }

}  // namespace capture
