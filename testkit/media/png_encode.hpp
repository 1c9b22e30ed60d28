#pragma once
// PNG encoding of test pictures for clipboard tests, and a PNG whose header
// announces a size its data does not back.
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/image.hpp"

namespace testkit::media {

base::Result<base::Bytes> encodePNG(const openh264::RGBAImage& picture);

// The same PNG with the header's width and height replaced (checksum fixed).
base::Bytes pngWithAnnouncedSize(base::Bytes png, int width, int height);

}  // namespace testkit::media
