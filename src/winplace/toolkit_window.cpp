#include "winplace/toolkit_window.hpp"

namespace winplace {

namespace {
// The toolkit window whose thread is running a function of ours right now.
// The toolkit runs those functions on the thread that takes the window's
// events, which is the thread that owns it.
thread_local const ToolkitWindow* tlsOwned = nullptr;
}  // namespace

ToolkitWindow::ToolkitWindow(std::weak_ptr<gui::Window> w) : w_(std::move(w)) {
  auto s = w_.lock();
  handle_ = s ? std::uintptr_t(s->id()) : 0;
}

bool ToolkitWindow::Run(std::function<void()> f) {
  auto w = w_.lock();
  if (!w || w->closed()) return false;
  return w->run([this, &f] {
    const ToolkitWindow* outer = tlsOwned;
    tlsOwned = this;
    struct Restore {
      const ToolkitWindow* prev;
      ~Restore() { tlsOwned = prev; }
    } restore{outer};
    f();
  });
}

bool ToolkitWindow::onScreen() {
  auto w = w_.lock();
  return w && !w->closed();
}

bool ToolkitWindow::ownedByCallingThread() { return tlsOwned == this; }

std::optional<Rect> ToolkitWindow::outerRect() {
  auto w = w_.lock();
  if (!w) return std::nullopt;
  return w->outerFrame();
}

bool ToolkitWindow::setOuterRect(Rect r) {
  auto w = w_.lock();
  return w && w->moveOuter(r);
}

void ToolkitWindow::setTopmost(bool on) {
  if (auto w = w_.lock()) w->setAlwaysOnTop(on);
}

Window fromToolkit(const std::shared_ptr<gui::Window>& w) { return Window(std::make_shared<ToolkitWindow>(w)); }

}  // namespace winplace
