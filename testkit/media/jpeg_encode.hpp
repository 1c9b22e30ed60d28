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

// A colour progressive JPEG of one flat colour in `scans` scans (2 to 190):
// the DC of every component in the first, then single bands of the AC
// coefficients, a component at a time. Every block holds nothing but its
// DC, so the file is small (about a bit per block) while each scan still
// goes over every block of its component.
base::Result<base::Bytes> flatProgressiveJPEG(int width, int height, int scans);

// A grey baseline JPEG of one flat colour, written by hand: its Huffman
// tables give every 8x8 block two bits, so 16384 x 16384 pixels take one
// MiB, the shape of a hostile tile that costs seconds to decode. With
// dataRows below height the entropy data stops after the block rows that
// hold those pixel rows (rounded up to 8) and the file ends there: a
// decoder that reads further runs out of data.
base::Bytes flatJPEG(int width, int height, int dataRows = -1);

}  // namespace testkit::media
