#pragma once
// Reads a rectangle of the X screen back, for screenshots of real windows.
#include <memory>

#include "gui/geometry.hpp"
#include "gui/image.hpp"

namespace desktest {
std::shared_ptr<gui::Pixels> grabScreen(gui::Rect r);
}
