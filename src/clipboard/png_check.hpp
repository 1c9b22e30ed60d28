#pragma once
// Full validation of a PNG before it goes on the clipboard or to the host:
// every row is decoded (into one reused row buffer, so the check costs no
// more memory than a row) and the size is held to the limits.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "clipboard/clipboard.hpp"

namespace clipboard {

base::Result<PngInfo> checkPNG(base::ByteView png, const Limits& limits);

// Decodes a PNG held to the limits into 8-bit RGBA rows, handing each row
// (width * 4 bytes, top to bottom) to onRow, after onInfo has seen the
// size. Rows of plain pictures are decoded one at a time into one buffer;
// an interlaced picture is decoded whole first, which is refused when it
// would need more than limits.maxBytes. A picture of no pixels is refused.
struct PngRowSink {
  std::function<void(const PngInfo&)> onInfo;
  std::function<void(std::uint8_t* row, std::size_t bytes)> onRow;
};
base::Result<PngInfo> readPNGRows(base::ByteView png, const Limits& limits, const PngRowSink& sink);

// How many pictures this process has decoded whole so far (checkPNG,
// readPNGRows and readCheckedPNG each count one): what a picture costs.
std::uint64_t pngDecodes();

}  // namespace clipboard
