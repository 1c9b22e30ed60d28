#include "clipboard/png_check.hpp"

#include <fmt/format.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace clipboard {
namespace {

struct Reader {
  base::ByteView data;
  std::size_t pos = 0;
  std::string error;
  bool tooLarge = false;
};

void readData(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->data.size() - r->pos < n) png_error(png, "truncated PNG data");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

void onError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  r->error = msg;
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Reads the whole picture; without a sink the rows are decoded and
// dropped (the check), with one they become 8-bit RGBA for it.
base::Result<PngInfo> decode(base::ByteView data, const Limits& limits, const PngRowSink* sink) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return base::fail(base::Code::Invalid, "png: not a PNG file");
  Reader r;
  r.data = data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onError, onWarning);
  if (!png) return base::fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row;  // outlives the jump: declared before setjmp, resized after
  PngInfo out;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return base::fail("png: out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return base::fail(r.tooLarge ? base::Code::TooLarge : base::Code::Invalid, "png: " + r.error);
  }
  png_set_read_fn(png, &r, readData);
  png_set_chunk_malloc_max(png, limits.maxBytes);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if ((sink && (w == 0 || h == 0)) || w > png_uint_32(limits.maxSide) || h > png_uint_32(limits.maxSide)) {
    r.error = fmt::format("picture of {}x{} pixels is over the limit of {} on a side", w, h, limits.maxSide);
    r.tooLarge = true;
    png_longjmp(png, 1);
  }
  out.width = int(w);
  out.height = int(h);
  if (sink) {
    // Every form as 8-bit RGBA.
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
      png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (sink && rowBytes != std::size_t(w) * 4) {
    r.error = "unexpected row layout";
    png_longjmp(png, 1);
  }
  if (sink && sink->onInfo) sink->onInfo(out);
  auto give = [&](png_byte* p) {
    if (sink && sink->onRow) sink->onRow(p, rowBytes);
  };
  if (passes == 1 || !sink) {
    // Later passes of an interlaced picture rewrite the same row buffer:
    // enough to check every row decodes, not to keep the pixels.
    row.resize(rowBytes);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        if (passes == 1) give(row.data());
      }
  } else {
    if (std::size_t(h) * rowBytes > limits.maxBytes) {
      r.error = fmt::format("interlaced picture of {}x{} pixels is over the limit of {} bytes", w, h, limits.maxBytes);
      r.tooLarge = true;
      png_longjmp(png, 1);
    }
    row.resize(std::size_t(h) * rowBytes);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, row.data() + std::size_t(y) * rowBytes, nullptr);
    for (png_uint_32 y = 0; y < h; ++y) give(row.data() + std::size_t(y) * rowBytes);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

}  // namespace

base::Result<PngInfo> checkPNG(base::ByteView data, const Limits& limits) { return decode(data, limits, nullptr); }

base::Result<PngInfo> readPNGRows(base::ByteView data, const Limits& limits, const PngRowSink& sink) {
  return decode(data, limits, &sink);
}

}  // namespace clipboard
