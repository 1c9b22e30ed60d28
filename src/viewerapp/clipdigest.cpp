/*
 * Identifies a PNG by what it shows: the digest is SHA-256 over the width, the height and the
 * decoded pixels as 8-bit RGBA, so compression, text chunks or a palette don't alter it. libpng
 * pulls its input through readData from memory. Its errors, and the size checks made here, jump
 * back to one setjmp point that frees the libpng structs and turns the stored message into a
 * result.
 */
#include "viewerapp/clipdigest.hpp"

#include <openssl/evp.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace viewerapp {

namespace {

// Serves libpng both as input source and as error pointer, so it must outlive the png struct. pos
// never passes data.size(), which keeps the subtraction in readData from wrapping.
struct reader {
  base::ByteView data;
  std::size_t pos = 0;
  std::string error;
  bool tooLarge = false;
};

void readData(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<reader*>(png_get_io_ptr(png));
  if (r->data.size() - r->pos < n) png_error(png, "truncated PNG data");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

// Must not return to libpng, so the message is copied before the jump.
void onError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<reader*>(png_get_error_ptr(png));
  r->error = msg;
  png_longjmp(png, 1);
}

// Without a handler of its own libpng would print warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

base::Result<pictureID> pictureDigest(base::ByteView data, const clipboard::Limits& limits) {
  if (data.size() > limits.maxBytes)
    return base::fail(base::Code::TooLarge,
                      fmt::format("png: picture of {} bytes is over the limit of {}", data.size(), limits.maxBytes));
  // The length test comes first because png_sig_cmp reads eight bytes. pos stays 0, so
  // png_read_info reads the signature again.
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return base::fail(base::Code::Invalid, "png: not a PNG file");
  std::unique_ptr<EVP_MD_CTX, mdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return base::fail("png: no digest");

  reader r;
  r.data = data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onError, onWarning);
  if (!png) return base::fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row;  // declared before setjmp, resized after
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
  // Checked before any row buffer is sized from the header's numbers.
  if (w == 0 || h == 0 || w > png_uint_32(limits.maxSide) || h > png_uint_32(limits.maxSide)) {
    r.error = fmt::format("picture of {}x{} pixels is over the limit of {} on a side", w, h, limits.maxSide);
    r.tooLarge = true;
    png_longjmp(png, 1);
  }
  // Every form as 8-bit RGBA.
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Pictures with neither an alpha channel nor tRNS get an opaque fourth byte.
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  // Interlaced pictures are read in passes, which would need the whole
  // picture; they are read as a whole only when small enough.
  const int passes = png_set_interlace_handling(png);
  // Makes png_get_rowbytes report the converted layout: 100 pixels wide gives 400 bytes.
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes != std::size_t(w) * 4) {
    r.error = "unexpected row layout";
    png_longjmp(png, 1);
  }
  // The size goes in first, since a 2x8 and a 4x4 picture of one colour have the same 64 pixel
  // bytes.
  std::uint8_t head[8];
  base::putU32BE(head, w);
  base::putU32BE(head + 4, h);
  EVP_DigestUpdate(md.get(), head, sizeof head);
  auto hashRow = [&](png_byte* p) {
    // The colour of a fully transparent pixel can't be seen, so 10 20 30 0 is hashed as 0 0 0 0.
    for (std::size_t x = 0; x < rowBytes; x += 4)
      if (p[x + 3] == 0) p[x] = p[x + 1] = p[x + 2] = 0;
    EVP_DigestUpdate(md.get(), p, rowBytes);
  };
  if (passes == 1) {
    row.resize(rowBytes);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, row.data(), nullptr);
      hashRow(row.data());
    }
  } else {
    if (std::size_t(h) * rowBytes > limits.maxBytes) {
      r.error = fmt::format("interlaced picture of {}x{} pixels is over the limit of {} bytes", w, h, limits.maxBytes);
      r.tooLarge = true;
      png_longjmp(png, 1);
    }
    row.resize(std::size_t(h) * rowBytes);
    // Each pass fills in only its own pixels, so rows keep their place between passes and are
    // hashed after the last.
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, row.data() + std::size_t(y) * rowBytes, nullptr);
    for (png_uint_32 y = 0; y < h; ++y) hashRow(row.data() + std::size_t(y) * rowBytes);
  }
  // Reads through to the end chunk, so a file cut off after its pixels still fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  pictureID out{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(md.get(), out.data(), &len) != 1) return base::fail("png: no digest");
  return out;
}

}  // namespace viewerapp
