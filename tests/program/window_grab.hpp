#pragma once
// A top-level window of the X display read back as RGBA, and finding a
// window by its title, for the whole-program tests.
#include <string>

#include "openh264/image.hpp"

namespace programtest {

// The window's content; empty when it cannot be read.
openh264::RGBAImage grabWindow(unsigned long id);

// The pixels of img within `tolerance` (sum of the channel differences) of
// the colour.
int countNear(const openh264::RGBAImage& img, int r, int g, int b, int tolerance);

}  // namespace programtest
