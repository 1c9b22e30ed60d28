/*
 * Stretches a window across the virtual desktop and later returns it to its earlier frame. enter
 * records the frame under the window's handle before moving anything, and exit looks it up by that
 * token and removes it. mu_ guards only the saved map; the calls that change the window run
 * outside it.
 */
#include "spanwin/spanwin.hpp"

namespace spanwin {

namespace {
std::unexpected<base::Error> err(std::string_view text) {
  return std::unexpected(base::Error(std::string(text)));
}
}  // namespace

Spanner::Spanner(capture::Capture* monitors) : monitors_(monitors ? monitors : &capture::global()) {}

bool Spanner::MultiMonitor() { return monitors_->enumerateMonitorsH().rects.size() > 1; }

base::Result<Token> Spanner::enter(const winplace::Window& w) {
  const auto& os = w.owner();
  if (!os || !os->onScreen()) return err(kErrNoWindow);
  auto r = os->outerRect();
  if (!r) return err(kErrRectRefused);
  Rect all = monitors_->virtualBounds();
  if (all.empty()) return err(kErrNoMonitors);
  Token t = os->handle();
  bool savedNow = false;
  {
    std::lock_guard lk(mu_);
    // A repeated enter would read the spanned rectangle as the frame, so an existing entry is left
    // alone.
    if (!saved_.contains(t)) {
      saved_.emplace(t, Saved{capture::ordered(*r), os});
      savedNow = true;
    }
  }
  os->setTopmost(true);
  if (!os->setOuterRect(all)) {
    os->setTopmost(false);
    // A span that never happened must not leave its frame behind: a later
    // span would keep it and put the window back to where it was then.
    if (savedNow) {
      std::lock_guard lk(mu_);
      saved_.erase(t);
    }
    return err(kErrPosRefused);
  }
  return t;
}

base::Status Spanner::exit(Token t) {
  Saved s;
  {
    std::lock_guard lk(mu_);
    auto it = saved_.find(t);
    if (it == saved_.end()) return err(kErrNoSaved);
    s = std::move(it->second);
    // Removed before the window is touched, so after a failed exit a second call straight away
    // gives kErrNoSaved.
    saved_.erase(it);
  }
  auto& os = s.window;
  if (!os || !os->onScreen()) return err(kErrPosRefused);
  os->setTopmost(false);
  if (!os->setOuterRect(s.frame)) return err(kErrPosRefused);
  return {};
}

Spanner& global() {
  static Spanner s;
  return s;
}

bool MultiMonitor() { return global().MultiMonitor(); }
base::Result<Token> enter(const winplace::Window& w) { return global().enter(w); }
base::Status exit(Token t) { return global().exit(t); }

}  // namespace spanwin
