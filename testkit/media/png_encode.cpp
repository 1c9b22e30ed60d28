/*
 * Encodes RGBA pictures as PNG with libpng's simplified API, and can rewrite the size in a
 * finished file's header while leaving the pixel data alone.
 */
#include "testkit/media/png_encode.hpp"

#include <png.h>
#include <zlib.h>

namespace testkit::media {

base::Result<base::Bytes> encodePNG(const openh264::RGBAImage& picture) {
  if (picture.empty()) return base::fail(base::Code::Invalid, "png encoder: empty picture");
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(picture.width);
  img.height = png_uint_32(picture.height);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, this call only reports the size needed; the second one writes.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, picture.pix.data(), picture.stride(), nullptr))
    return base::fail(std::string("png encoder: ") + img.message);
  base::Bytes out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, picture.pix.data(), picture.stride(), nullptr))
    return base::fail(std::string("png encoder: ") + img.message);
  out.resize(size);
  return out;
}

base::Bytes pngWithAnnouncedSize(base::Bytes png, int width, int height) {
  // Signature (8), IHDR length (4), "IHDR" (4), width, height, ... CRC.
  if (png.size() < 33) return png;
  base::putU32BE(&png[16], std::uint32_t(width));
  base::putU32BE(&png[20], std::uint32_t(height));
  // The checksum covers the chunk type and its 13 data bytes, 4 + 13 = 17 from offset 12, so it is
  // stored at 29.
  uLong crc = crc32(0, png.data() + 12, 17);
  base::putU32BE(&png[29], std::uint32_t(crc));
  return png;
}

}  // namespace testkit::media
