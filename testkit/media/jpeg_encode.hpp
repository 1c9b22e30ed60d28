#pragma once
// JPEG encoding of test pictures for tile frames, including the hostile
// shapes a host double can send: an announced size the data does not back,
// and a progressive image with hundreds of scans.
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/image.hpp"

namespace testkit::media {

base::Result<base::Bytes> encodeJPEG(const openh264::RGBAImage& picture, int quality = 90, bool progressive = false);

// The same JPEG with the frame header's width and height replaced.
base::Bytes jpegWithAnnouncedSize(base::Bytes jpeg, int width, int height);

// A valid grey progressive JPEG of `scans` scans (at most 704): every
// coefficient band refined bit by bit, the shape of a decompression bomb.
base::Result<base::Bytes> manyScanJPEG(int width, int height, int scans);

}  // namespace testkit::media
