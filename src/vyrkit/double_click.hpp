#pragma once
// A double click on a button made of two single clicks: the second within
// 500 ms of the first runs an action (the product marks use it).
#include <functional>

#include "gui/clickable.hpp"
#include "gui/context.hpp"

namespace vyrkit {

// For every click of the clickable in this frame: when last is set (not the
// zero time) and the frame's time is at most 500 ms after it, last is
// cleared and the action runs; otherwise last becomes the frame's time. The
// caller keeps last between frames.
void doubleClick(gui::Clickable& click, gui::Time& last, gui::function_ref<void()> action, gui::Context& ctx);

}  // namespace vyrkit
