#pragma once
// Reads the desktop's light or dark choice for applications. The seam lets
// tests fake the setting; the real one asks the desktop (see DesktopProbe).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/subprocess.hpp"

namespace theme {

struct ProbeResult {
  bool dark = false;  // the desktop prefers dark applications
  bool ok = false;    // a setting could be read at all
  friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // Called from whatever thread resolves the mode or polls; must return
  // within a short, bounded time.
  virtual ProbeResult probe() = 0;
};

// The desktop's colour-scheme setting on Linux, tried in this order, each
// step only when its program exists and within one overall time budget:
//   1. the freedesktop settings portal over the session bus (gdbus):
//      1 prefers dark, 2 prefers light, 0 has no preference (go on);
//   2. GNOME's colour scheme (gsettings): 'prefer-dark' or 'prefer-light'
//      decide, 'default' goes on;
//   3. the GTK theme's name: one ending in "-dark" means dark, any other
//      name light.
// A step that answers "no preference" still counts as a read setting (ok,
// light) when nothing later decides.
class DesktopProbe final : public SystemProbe {
 public:
  using Runner =
      std::function<base::Result<base::RunResult>(const std::vector<std::string>&, const base::RunOptions&)>;
  struct Options {
    std::chrono::milliseconds budget{1000};     // all steps together
    std::chrono::milliseconds perStep{600};     // one program
    Runner run;                                 // default: base::runProgram
    // Whether the session bus can be reached without starting one; the
    // default looks at DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR/bus.
    std::function<std::optional<std::string>()> busAddress;
  };
  DesktopProbe();
  explicit DesktopProbe(Options o);
  ProbeResult probe() override;

 private:
  Options o_;
};

// Parsers of the programs' answers, for tests.
// The portal's reply, "(<<uint32 1>>,)" or "(<uint32 1>,)": the number, or -1.
int parsePortalColorScheme(const std::string& out);
// gsettings' quoted text ("'prefer-dark'\n"): the text without quotes.
std::string parseGSettingsString(const std::string& out);

}  // namespace theme
