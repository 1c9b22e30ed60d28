#pragma once
// Full validation of a PNG before it goes on the clipboard or to the host:
// every row is decoded (into one reused row buffer, so the check costs no
// more memory than a row) and the size is held to the limits.
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "clipboard/clipboard.hpp"

namespace clipboard {

struct PngInfo {
  int width = 0, height = 0;
};

base::Result<PngInfo> checkPNG(base::ByteView png, const Limits& limits);

}  // namespace clipboard
