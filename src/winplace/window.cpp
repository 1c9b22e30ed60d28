/*
 * Reads and moves a window by handing a lambda to its owner's Run, and passes the remembering,
 * restoring and fitting on to the object global() returns. Both lambdas write to locals captured
 * by reference, so Run must be finished with them before it returns.
 */
#include "winplace/window.hpp"

#include "capture/capture.hpp"
#include "winplace/placer.hpp"

namespace winplace {

namespace {
base::Error err(std::string_view text) { return base::Error(std::string(text)); }
}  // namespace

std::optional<Rect> Window::Frame() const {
  if (!owner_) return std::nullopt;
  std::optional<Rect> out;
  OsWindow* w = owner_.get();
  bool ran = w->Run([&] {
    if (!w->onScreen()) return;
    auto r = w->outerRect();
    if (!r) return;
    Rect o = capture::ordered(*r);
    if (o.empty()) return;
    out = o;
  });
  if (!ran) return std::nullopt;
  return out;
}

base::Status Window::Move(Rect r) const {
  // Widened first because a span from -2000000000 to 2000000000 is 4000000000, too large for 32
  // bits. Swapped corners are refused, not reordered as in Frame: min.x 50 with max.x 10 gives
  // -40.
  if (std::int64_t(r.max.x) - r.min.x <= 0 || std::int64_t(r.max.y) - r.min.y <= 0)
    return std::unexpected(err(kErrEmptyRect));
  if (!owner_) return std::unexpected(err(kErrNoWindow));
  // Stands as the result unless the lambda runs and overwrites it, so Run's own return value is
  // not needed.
  base::Status st = std::unexpected(err(kErrNeverRan));
  OsWindow* w = owner_.get();
  w->Run([&] {
    if (!w->onScreen()) {
      st = std::unexpected(err(kErrNoWindow));
      return;
    }
    // A move from a thread that does not own the window would wait on the
    // owner's event handling, which may itself be waiting for us.
    if (!w->ownedByCallingThread()) {
      st = std::unexpected(err(kErrOtherThread));
      return;
    }
    if (!w->setOuterRect(r)) {
      st = std::unexpected(err(kErrRefused));
      return;
    }
    st = {};
  });
  return st;
}

void Window::Remember(const std::string& name) const { global().Remember(*this, name); }

std::optional<Rect> Window::Restore(const std::string& name) const { return global().Restore(*this, name); }

std::optional<Rect> Window::KeepOnScreen() const { return global().KeepOnScreen(*this); }

}  // namespace winplace
