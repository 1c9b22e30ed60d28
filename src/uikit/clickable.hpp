#pragma once
// The press and hover state of a kit widget, kept by the view that owns
// it: the toolkit's clickable (pointer routing, hover, hand cursor).
#include "gui/clickable.hpp"

namespace uikit {

using Clickable = gui::Clickable;

}  // namespace uikit
