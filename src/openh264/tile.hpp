#pragma once
// Decoding of the JPEG tiles that a host may send in place of H.264.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/image.hpp"

namespace openh264 {

// The most pixels a tile may have. A host sends tiles of the parts of its
// screen that changed, or the whole of one large monitor; a flat JPEG of
// 16384 x 16384 takes only a megabyte yet seconds of a core and a
// gigabyte to decode, so a tile over this is refused from its header.
inline constexpr std::int64_t kMaxTilePixels = std::int64_t(4096) * 4096;
// A tile no larger than the picture it lands in may be larger than that:
// a host sends the whole of its screen as one tile. Up to one 8K screen
// (7680 x 4320 and 8192 x 4320) it is taken, once the memory here was
// found to hold it.
inline constexpr std::int64_t kMaxScreenTilePixels = std::int64_t(8192) * 4320;
// The work a progressive tile may ask for: its scans may go over its
// blocks this many times in all (a usual progression goes over them five
// or six times), or, for a small tile, over this many blocks in all.
inline constexpr int kMaxScanPasses = 10;
inline constexpr std::int64_t kMinScanWork = std::int64_t(1) << 16;

// Limits a tile must keep to; a hostile JPEG is refused before it can make
// the decoder allocate or loop without bound.
struct TileLimits {
  int maxSide = kMaxSide;
  std::int64_t maxPixels = kMaxTilePixels;
  // The most a tile no larger than its picture may have (the screen's rule;
  // decodeTile holds a tile to maxPixels).
  std::int64_t maxScreenPixels = kMaxScreenTilePixels;
  // Working memory of the JPEG library (progressive images keep all their
  // coefficients): over this the decode fails instead of allocating. A
  // tile is held besides to what its own size needs (its coefficients and
  // the library's rows), so a header cannot make it take more.
  std::size_t maxMemory = std::size_t(512) << 20;
  int maxScans = 500;
  // The work of its scans (kMaxScanPasses, kMinScanWork).
  int maxScanPasses = kMaxScanPasses;
  std::int64_t minScanWork = kMinScanWork;
};

// The size a tile announces in its frame header, read without decoding
// any of its pixels.
struct TileSize {
  int width = 0;
  int height = 0;
  // A progressive (or otherwise multi-scan) file keeps the coefficients of
  // its whole picture while it is read: this many bytes; 0 for one scan.
  std::size_t coefficientBytes = 0;
};
base::Result<TileSize> readTileSize(base::ByteView jpeg);

// The part of a tile that is drawn: the columns and rows from its top-left
// corner that land in the framebuffer. The decoder reads no row below it
// and converts no column right of it (beyond the JPEG block that holds the
// last one), so the cost follows what is shown, not what is announced.
// `stopped` is asked every few rows and while the file is read: true ends
// the decode with Code::Canceled.
struct TilePart {
  int width = kMaxSide;
  int height = kMaxSide;
  std::function<bool()> stopped;
};

// Decodes a baseline or progressive JPEG (colour or grey) into RGBA. A
// broken, truncated or corrupt image is an error; a refusal for size,
// pixels, memory or scan count is logged with its reason as well. With a
// part, the picture holds the part's rows and at least its columns.
base::Result<RGBAImage> decodeTile(base::ByteView jpeg, const TileLimits& limits = {}, const TilePart& part = {});

// The same signature, for a screen that decodes its tiles through a seam.
using TileDecoder = std::function<base::Result<RGBAImage>(base::ByteView, const TileLimits&, const TilePart&)>;

}  // namespace openh264
