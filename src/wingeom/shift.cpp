/*
 * Reports the Shift key's state at the moment of each call.
 */
#include "gui/platform.hpp"
#include "wingeom/store.hpp"

namespace wingeom {

bool ShiftHeldAtLaunch() { return gui::platform::shiftHeldNow(); }

}  // namespace wingeom
