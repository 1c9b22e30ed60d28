#pragma once
// The Home page of the primary window (`vyrHome`) as the window sees it:
// its theme, the connect callback the window installs, the error line the
// window sets, and a page with a quick-connect form. The full Home (host
// status, recent targets, LAN devices, settings) replaces the page; the
// fields and entry points stay as they are.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gui/clickable.hpp"
#include "gui/context.hpp"
#include "gui/theme.hpp"
#include "gui/window.hpp"
#include "viewerapp/home/vyr_home_state.hpp"
#include "vyrkit/vyr_input.hpp"

namespace viewerapp {

// The check of a typed target before its session tab opens; it runs on a
// task of its own and a later frame takes its result.
struct vyrTargetCheck {
  std::mutex mu;
  bool running = false;
  bool done = false;
  std::string target, key;
  std::string problem;  // empty: the target looks reachable
};

struct vyrHome {
  gui::Theme th;
  // Opens a session for a target with an end-to-end key (the window's
  // openSession).
  std::function<void(const std::string& target, const std::string& key)> connect;
  // Shown under the connect form; empty for none.
  std::string connectErr;

  vyrkit::vyrInput target{vyrkit::InputFreeText, true};
  vyrkit::vyrInput key{vyrkit::InputSecret, true};
  gui::Clickable connectBtn;

  // The target check (probeVYRTarget unless a test gives another), its
  // state, and the window to redraw when it ends.
  std::function<std::string(const std::string& target)> probe;
  std::shared_ptr<vyrTargetCheck> check = std::make_shared<vyrTargetCheck>();
  std::weak_ptr<gui::Window> win;

  // The Home's model and its host monitor, which follows the host component
  // on this computer; the monitor stops when the Home goes.
  std::shared_ptr<vyrHomeState> state;
  std::jthread monitor;
};

// The Home of a window, coloured for the stored appearance mode.
std::unique_ptr<vyrHome> newVYRHome(std::shared_ptr<gui::Window> w,
                                    std::function<void(const std::string&, const std::string&)> connect);

// Draws the Home page for one frame and handles its clicks.
gui::Dimensions layout(vyrHome& h, gui::Context& ctx);

}  // namespace viewerapp
