#include "testkit/media/jpeg_encode.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace testkit::media {
namespace {

// Encoding errors here are test bugs; the library's default handler exits.
base::Result<base::Bytes> compress(const openh264::RGBAImage& pic, int quality, bool progressive,
                                   const std::vector<jpeg_scan_info>* script, bool grey) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(pic.width);
  c.image_height = JDIMENSION(pic.height);
  c.input_components = grey ? 1 : 4;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  if (script) {
    c.scan_info = script->data();
    c.num_scans = int(script->size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> greyRow(std::size_t(pic.width));
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* src = pic.row(int(c.next_scanline));
    JSAMPROW row;
    if (grey) {
      for (int x = 0; x < pic.width; ++x) greyRow[std::size_t(x)] = src[x * 4];
      row = greyRow.data();
    } else {
      row = const_cast<JSAMPROW>(src);
    }
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  base::Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

}  // namespace

base::Result<base::Bytes> encodeJPEG(const openh264::RGBAImage& picture, int quality, bool progressive) {
  if (picture.empty()) return base::fail(base::Code::Invalid, "jpeg encoder: empty picture");
  return compress(picture, quality, progressive, nullptr, false);
}

base::Bytes jpegWithAnnouncedSize(base::Bytes jpeg, int width, int height) {
  // Walk the markers to the first start-of-frame (C0..C2).
  std::size_t i = 2;
  while (i + 9 < jpeg.size()) {
    if (jpeg[i] != 0xff) break;
    std::uint8_t marker = jpeg[i + 1];
    std::size_t len = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker >= 0xc0 && marker <= 0xc2) {
      base::putU16BE(&jpeg[i + 5], std::uint16_t(height));
      base::putU16BE(&jpeg[i + 7], std::uint16_t(width));
      break;
    }
    i += 2 + len;
  }
  return jpeg;
}

base::Result<base::Bytes> manyScanJPEG(int width, int height, int scans) {
  // Al may be at most 10 for 8-bit samples: 11 scans per band, 64 bands.
  std::vector<jpeg_scan_info> script;
  auto band = [&](int ss, int se) {
    script.push_back({1, {0, 0, 0, 0}, ss, se, 0, 10});
    for (int ah = 10; ah >= 1; --ah) script.push_back({1, {0, 0, 0, 0}, ss, se, ah, ah - 1});
  };
  band(0, 0);
  for (int k = 1; k < 64; ++k) band(k, k);
  if (scans <= 0 || scans > int(script.size()))
    return base::fail(base::Code::Invalid, "jpeg encoder: scan count out of range");
  // Any prefix that holds the first DC scan is a valid script: later
  // bands and refinements are optional.
  script.resize(std::size_t(scans));
  openh264::RGBAImage pic;
  (void)pic.resize(width, height);
  for (std::size_t i = 0; i < pic.pix.size(); ++i) pic.pix[i] = std::uint8_t(i * 7);
  return compress(pic, 95, true, &script, true);
}

base::Result<base::Bytes> flatProgressiveJPEG(int width, int height, int scans) {
  std::vector<jpeg_scan_info> script;
  script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int k = 1; k < 64 && int(script.size()) < scans; ++k)
    for (int c = 0; c < 3 && int(script.size()) < scans; ++c) script.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
  if (scans < 2 || int(script.size()) != scans)
    return base::fail(base::Code::Invalid, "jpeg encoder: scan count out of range");
  openh264::RGBAImage pic;
  if (auto st = pic.resize(width, height); !st) return std::unexpected(st.error());
  for (std::size_t i = 0; i < pic.pix.size(); i += 4) {
    pic.pix[i] = pic.pix[i + 1] = pic.pix[i + 2] = 128;
    pic.pix[i + 3] = 255;
  }
  return compress(pic, 90, true, &script, false);
}

base::Bytes flatJPEG(int width, int height, int dataRows) {
  base::Bytes out;
  auto bytes = [&](std::initializer_list<int> b) {
    for (int v : b) out.push_back(std::uint8_t(v));
  };
  auto u16 = [&](int v) { bytes({(v >> 8) & 0xff, v & 0xff}); };
  bytes({0xff, 0xd8});
  // One quantisation table of ones.
  bytes({0xff, 0xdb});
  u16(67);
  bytes({0x00});
  for (int i = 0; i < 64; ++i) out.push_back(1);
  // The frame: 8-bit grey, one component sampled 1x1.
  bytes({0xff, 0xc0});
  u16(11);
  bytes({8});
  u16(height);
  u16(width);
  bytes({1, 1, 0x11, 0});
  // DC and AC tables of one code each, one bit long: a DC difference of
  // nought, and the end of the block.
  for (int cls : {0x00, 0x10}) {
    bytes({0xff, 0xc4});
    u16(20);
    bytes({cls, 1});
    for (int i = 1; i < 16; ++i) out.push_back(0);
    bytes({0x00});
  }
  bytes({0xff, 0xda});
  u16(8);
  bytes({1, 1, 0x00, 0, 63, 0});
  // Two zero bits a block: zero bytes, which never make a marker.
  const int rows = dataRows < 0 || dataRows > height ? height : dataRows;
  const std::size_t blocks = std::size_t((width + 7) / 8) * std::size_t((rows + 7) / 8);
  out.resize(out.size() + (blocks * 2 + 7) / 8, 0);
  bytes({0xff, 0xd9});
  return out;
}

}  // namespace testkit::media
