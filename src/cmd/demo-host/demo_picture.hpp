#pragma once
// The demo host's screen: colour bars, a band of moving stripes and a
// square that travels across, so that every frame differs from the last
// and a viewer shows at a glance that the picture is live.
#include "openh264/image.hpp"

namespace demohost {

openh264::RGBAImage demoPicture(int width, int height, int frame);

}  // namespace demohost
