#pragma once
// A session tab: one session model paired with its view state, and the
// clickables of its chip. A tab is held by exactly one window's tab list or
// by the re-attach queue, and only the task of the window that holds it
// touches its view.
#include <memory>
#include <string>

#include "viewerapp/views/ui.hpp"
#include "gui/clickable.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

struct tab {
  AppPtr app;
  std::unique_ptr<ui> view;
  gui::Clickable closeBtn;   // "×"
  gui::Clickable detachBtn;  // the arrow leaving a box

  // The remote computer's name when known, else the model's host, else
  // "New tab"; a name or host as the display filter leaves it.
  std::string title() const;
};

using tabPtr = std::shared_ptr<tab>;

// What a new session model is made with (tests point the dialers at their
// doubles here); the process's defaults when never set.
void setTabAppOptions(std::function<appOptions()> make);

// A tab for a target: its model (with the process's device ID) and a view
// that takes the pane sorts and column widths from the model's preferences.
// No window is bound yet.
tabPtr newTab(const std::string& host, int port, bool control);

}  // namespace viewerapp
