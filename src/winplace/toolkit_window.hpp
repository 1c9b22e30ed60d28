#pragma once
// The toolkit's window as an operating-system window for placement and
// spanning. It holds the toolkit window weakly, so placement never keeps a
// closed window alive.
#include <memory>

#include "gui/window.hpp"
#include "winplace/os_window.hpp"
#include "winplace/window.hpp"

namespace winplace {

class ToolkitWindow final : public OsWindow {
 public:
  explicit ToolkitWindow(std::weak_ptr<gui::Window> w);

  // Runs f on the window's own thread (inline when already there); false
  // once the window is closed.
  bool Run(std::function<void()> f) override;
  std::uintptr_t handle() const override { return handle_; }
  bool onScreen() override;
  bool ownedByCallingThread() override;
  std::optional<Rect> outerRect() override;
  bool setOuterRect(Rect r) override;
  void setTopmost(bool on) override;

 private:
  std::weak_ptr<gui::Window> w_;
  std::uintptr_t handle_;
};

// A placement Window over a toolkit window.
Window fromToolkit(const std::shared_ptr<gui::Window>& w);

}  // namespace winplace
