// The tab-bar step of every frame: turns the clicks and pointer gestures of
// the title bar and tab strip into tab-list changes and window actions.
#include "desk/window.hpp"
#include "gui/input.hpp"
#include "spanwin/spanwin.hpp"
#include "wingeom/store.hpp"

namespace viewerapp {

void deskWindow::handleTabBar(gui::Context& ctx) {
  // 1. The window menu's entries press the matching control.
  if (winMenuOpen) {
    if (wmMin.clicked(ctx)) {
      winMenuOpen = false;
      minBtn.click();
    }
    if (wmMax.clicked(ctx)) {
      winMenuOpen = false;
      maxBtn.click();
    }
    if (wmClose.clicked(ctx)) {
      winMenuOpen = false;
      closeWinBtn.click();
    }
  }
  // 2. New tab.
  while (newBtn.clicked(ctx)) addTab();
  // 3. The Home chip.
  if (home)
    while (homeBtn.clicked(ctx)) showHome();
  // 4. The span control, on this window's active tab.
  while (spanBtn.clicked(ctx)) {
    if (!multiMonitor() || tabs.empty() || active < 0 || active >= static_cast<int>(tabs.size())) continue;
    ui& v = *tabs[static_cast<std::size_t>(active)]->view;
    if (v.spanAll || v.isSpanned) continue;
    v.spanAll = true;
    if (v.isFullscreen || v.wantFullscreen) v.wantFullscreen = false;
  }
  // 5. Minimise.
  while (minBtn.clicked(ctx)) w->perform(gui::Action::Minimize);
  // 6. Maximise or restore; it also leaves a span.
  while (maxBtn.clicked(ctx)) {
    if (!tabs.empty() && active >= 0 && active < static_cast<int>(tabs.size())) {
      ui& v = *tabs[static_cast<std::size_t>(active)]->view;
      if (v.spanAll || v.isSpanned) {
        v.spanAll = false;
        if (v.isSpanned) (void)spanwin::exit(v.spanToken);
        v.isSpanned = false;
        v.spanToken = 0;
        maximized = false;
      }
    }
    if (maximized) {
      w->perform(gui::Action::Restore);
      expectMode(gui::WindowMode::Windowed);
    } else {
      // From full screen too: the toolkit leaves full screen on the way
      // (the frameless style is applied again, as after any full screen).
      if (winMode == wingeom::kFullscreen) wantRedecorate = 2;
      w->perform(gui::Action::Maximize);
      expectMode(gui::WindowMode::Maximized);
    }
    maximized = !maximized;
  }
  // 7. Close.
  while (closeWinBtn.clicked(ctx)) requestClose();
  // 8. Back to tabs, only while there is a primary window to take them.
  if (detached && primaryExists()) {
    bool back = false;
    while (reattachBtn.clicked(ctx)) back = true;
    if (back) {
      reattachAll();
      return;
    }
  }
  // 9. The chips: press, drag down to detach, release to select; and the
  // active chip's detach and close buttons.
  const uint16_t kinds =
      gui::PointerKind::Press | gui::PointerKind::Release | gui::PointerKind::Drag | gui::PointerKind::Cancel;
  for (std::size_t idx = 0; idx < tabs.size(); ++idx) {
    const int i = static_cast<int>(idx);
    tabPtr t = tabs[idx];
    for (const auto& e : ctx.pointerEvents(t.get(), kinds)) {
      switch (e.kind) {
        case gui::PointerKind::Press:
          dragIdx = i;
          dragStartY = e.pos.y;
          dragMoved = false;
          break;
        case gui::PointerKind::Drag: {
          if (dragIdx != i) break;
          const float dy = e.pos.y - dragStartY;
          if (dy > 44 && tabs.size() > 1) {
            detachIdx = i;
            dragIdx = -1;
          } else if (dy > 6 || dy < -6) {
            dragMoved = true;
          }
          break;
        }
        case gui::PointerKind::Release:
          if (dragIdx == i && !dragMoved) setActive(i);
          dragIdx = -1;
          break;
        case gui::PointerKind::Cancel: dragIdx = -1; break;
        default: break;
      }
    }
    while (t->detachBtn.clicked(ctx)) detachIdx = i;
    if (t->closeBtn.clicked(ctx)) {
      closeTab(i);
      break;
    }
  }
}

}  // namespace viewerapp
