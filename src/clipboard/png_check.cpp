#include "clipboard/png_check.hpp"

#include <fmt/format.h>
#include <png.h>

#include <atomic>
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

// One reading: what its steps need and what they leave. Everything lives
// in decode's frame, which libpng's error jump does not unwind.
struct Reading {
  Reader r;
  png_structp png = nullptr;
  png_infop info = nullptr;
  const Limits* limits = nullptr;
  const PngRowSink* sink = nullptr;
  std::vector<png_byte> row;
  PngInfo out;
};

// Back out of the reading with the error already in g.r.error (set by a
// statement of its own, so no temporary is alive across the jump).
[[noreturn]] void jumpOut(Reading& g, bool tooLarge) {
  g.r.tooLarge = tooLarge;
  png_longjmp(g.png, 1);
}

// The reading's steps, each of which may jump back out of libpng on an
// error. They keep no object of their own that needs destroying: the jump
// would skip it.
void readSteps(Reading& g) {
  png_structp png = g.png;
  png_infop info = g.info;
  const PngRowSink* sink = g.sink;
  png_set_read_fn(png, &g.r, readData);
  png_set_chunk_malloc_max(png, g.limits->maxBytes);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if ((sink && (w == 0 || h == 0)) || w > png_uint_32(g.limits->maxSide) || h > png_uint_32(g.limits->maxSide)) {
    g.r.error = fmt::format("picture of {}x{} pixels is over the limit of {} on a side", w, h, g.limits->maxSide);
    jumpOut(g, true);
  }
  if (std::uint64_t(w) * h > g.limits->maxPixels) {
    g.r.error = fmt::format("picture of {}x{} pixels is over the limit of {} pixels", w, h, g.limits->maxPixels);
    jumpOut(g, true);
  }
  g.out.width = int(w);
  g.out.height = int(h);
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
    g.r.error = "unexpected row layout";
    jumpOut(g, false);
  }
  if (sink && sink->onInfo) sink->onInfo(g.out);
  auto give = [&](png_byte* p) {
    if (sink && sink->onRow) sink->onRow(p, rowBytes);
  };
  std::vector<png_byte>& row = g.row;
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
    if (std::size_t(h) * rowBytes > g.limits->maxBytes) {
      g.r.error = fmt::format("interlaced picture of {}x{} pixels is over the limit of {} bytes", w, h, g.limits->maxBytes);
      jumpOut(g, true);
    }
    row.resize(std::size_t(h) * rowBytes);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, row.data() + std::size_t(y) * rowBytes, nullptr);
    for (png_uint_32 y = 0; y < h; ++y) give(row.data() + std::size_t(y) * rowBytes);
  }
  png_read_end(png, nullptr);
}

// Aims libpng's error jump here and runs the steps: false when they failed.
// Nothing in this frame changes after the jump is set, so nothing here can
// be clobbered by it.
[[gnu::noinline]] bool readGuarded(Reading& g) {
  if (setjmp(png_jmpbuf(g.png))) return false;
  readSteps(g);
  return true;
}

std::atomic<std::uint64_t> decodes{0};

// Reads the whole picture; without a sink the rows are decoded and
// dropped (the check), with one they become 8-bit RGBA for it.
base::Result<PngInfo> decode(base::ByteView data, const Limits& limits, const PngRowSink* sink) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return base::fail(base::Code::Invalid, "png: not a PNG file");
  Reading g;
  g.r.data = data;
  g.limits = &limits;
  g.sink = sink;
  g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &g.r, onError, onWarning);
  if (!g.png) return base::fail("png: out of memory");
  g.info = png_create_info_struct(g.png);
  if (!g.info) {
    png_destroy_read_struct(&g.png, nullptr, nullptr);
    return base::fail("png: out of memory");
  }
  decodes.fetch_add(1, std::memory_order_relaxed);
  const bool ok = readGuarded(g);
  png_destroy_read_struct(&g.png, &g.info, nullptr);
  if (!ok) return base::fail(g.r.tooLarge ? base::Code::TooLarge : base::Code::Invalid, "png: " + g.r.error);
  return g.out;
}

}  // namespace

base::Result<PngInfo> checkPNG(base::ByteView data, const Limits& limits) { return decode(data, limits, nullptr); }

base::Result<PngInfo> readPNGRows(base::ByteView data, const Limits& limits, const PngRowSink& sink) {
  return decode(data, limits, &sink);
}

base::Result<CheckedPNG> readCheckedPNG(base::Bytes png, const Limits& limits, const PngRowSink& sink) {
  if (png.size() > limits.maxBytes)
    return base::fail(base::Code::TooLarge,
                      fmt::format("png: picture of {} bytes is over the limit of {}", png.size(), limits.maxBytes));
  auto info = decode(png, limits, &sink);
  if (!info) return std::unexpected(info.error());
  return CheckedPNG(std::move(png), *info);
}

std::uint64_t pngDecodes() { return decodes.load(std::memory_order_relaxed); }

}  // namespace clipboard
