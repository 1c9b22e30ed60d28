#pragma once
// The fingerprint of a clipboard picture by what it shows, not by how its
// PNG happens to be encoded: the clipboard on either side re-encodes
// pictures, so the bytes that arrive and the bytes read back for the same
// picture differ, while the pixels do not.
#include <array>
#include <cstdint>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "clipboard/clipboard.hpp"

namespace viewerapp {

using pictureID = std::array<std::uint8_t, 32>;

// SHA-256 over the size and the straight-alpha RGBA pixels of a PNG, with
// the colour of fully transparent pixels taken as zero. Decodes row by row
// (one row of memory); a PNG over the limits or one that does not decode is
// an error.
base::Result<pictureID> pictureDigest(base::ByteView png, const clipboard::Limits& limits = {});

// The same fingerprint, with the picture kept as decoded whole, so that
// putting it on the clipboard does not decode it again.
struct checkedPicture {
  pictureID id;
  clipboard::CheckedPNG png;
};
base::Result<checkedPicture> checkPicture(base::Bytes png, const clipboard::Limits& limits = {});

}  // namespace viewerapp
