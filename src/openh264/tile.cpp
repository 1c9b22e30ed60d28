#include "openh264/tile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "base/stdlog.hpp"

namespace openh264 {
namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  std::string reason;
  base::Code code = base::Code::Invalid;
};

struct Progress {
  jpeg_progress_mgr pub;
  int maxScans = 0;
  const std::function<bool()>* stopped = nullptr;
  // The blocks the scans read so far went over, and the most they may:
  // each scan goes over every block of the components it holds, however
  // few bits it has for them.
  std::int64_t scanWork = 0;
  std::int64_t maxScanWork = 0;  // 0: not counted
  std::int64_t blocks = 0;       // of the whole picture, all its components
  int countedScans = 0;
};

// The 8x8 blocks of a component, as the library keeps its coefficients.
std::int64_t blocksOf(const jpeg_component_info& c) {
  return std::int64_t(c.width_in_blocks) * std::int64_t(c.height_in_blocks);
}

// What the library keeps of a multi-scan file's coefficients: every block
// of every component, rounded up to whole sampling units, 64 coefficients
// of two bytes each.
std::size_t coefficientBytesOf(const jpeg_decompress_struct& d) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&d))) return 0;
  std::size_t bytes = 0;
  for (int i = 0; i < d.num_components; ++i) {
    const jpeg_component_info& c = d.comp_info[i];
    const std::size_t h = std::size_t(std::max(1, c.h_samp_factor)), v = std::size_t(std::max(1, c.v_samp_factor));
    const std::size_t w = (std::size_t(c.width_in_blocks) + h - 1) / h * h;
    const std::size_t rows = (std::size_t(c.height_in_blocks) + v - 1) / v * v;
    bytes += w * rows * sizeof(JBLOCK);
  }
  return bytes;
}

[[noreturn]] void onError(j_common_ptr c) {
  auto* err = reinterpret_cast<ErrorMgr*>(c->err);
  if (err->reason.empty()) {
    int code = c->err->msg_code;
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
      // The memory manager refuses what is over its limit by asking for a
      // backing store, which this build of the library does not have.
      err->reason = fmt::format("tile needs more than {} MiB of decoder memory",
                                c->mem->max_memory_to_use >> 20);
      err->code = base::Code::TooLarge;
    } else {
      char buf[JMSG_LENGTH_MAX];
      (*c->err->format_message)(c, buf);
      err->reason = buf;
      if (code == JERR_IMAGE_TOO_BIG || code == JERR_WIDTH_OVERFLOW) err->code = base::Code::TooLarge;
    }
  }
  std::longjmp(err->jump, 1);
}

// Warnings mean corrupt or truncated data; such a tile is not drawn.
void onMessage(j_common_ptr c, int level) {
  if (level < 0) onError(c);
}

// Called by the library while it reads the file and for every row it
// hands out: the scan count is kept to its limit here, and a decode whose
// owner stopped it ends here.
void onProgress(j_common_ptr c) {
  auto* prog = reinterpret_cast<Progress*>(c->progress);
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  auto* err = reinterpret_cast<ErrorMgr*>(c->err);
  if (d->input_scan_number > prog->maxScans) {
    err->reason = fmt::format("progressive JPEG has more than {} scans", prog->maxScans);
    err->code = base::Code::TooLarge;
    std::longjmp(err->jump, 1);
  }
  // A scan that began since the last look: its blocks count once it has
  // begun, before it is read.
  if (prog->maxScanWork > 0 && d->input_scan_number > prog->countedScans && d->comps_in_scan > 0) {
    prog->countedScans = d->input_scan_number;
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
      if (d->cur_comp_info[i]) prog->scanWork += blocksOf(*d->cur_comp_info[i]);
    if (prog->scanWork > prog->maxScanWork) {
      err->reason = fmt::format("progressive JPEG: its scans go over its {} blocks more than {} times",
                                prog->blocks, prog->maxScanWork / std::max<std::int64_t>(1, prog->blocks));
      err->code = base::Code::TooLarge;
      std::longjmp(err->jump, 1);
    }
  }
  if (prog->stopped && *prog->stopped && (*prog->stopped)()) {
    err->reason = "decode stopped";
    err->code = base::Code::Canceled;
    std::longjmp(err->jump, 1);
  }
}

// What the library allocates besides a tile's coefficients and rows
// (tables, the entropy decoder's state, small buffers).
constexpr std::size_t kLibrarySlack = std::size_t(16) << 20;

// One decoding: what its steps need and what they leave. Everything lives
// in decodeTile's frame, which the library's error jump does not unwind.
struct Decoding {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  Progress prog{};
  RGBAImage out;
  const TileLimits* limits = nullptr;
  const TilePart* part = nullptr;  // none: only the header is read
  base::ByteView jpegData;
  TileSize announced;
};

// The decoding's steps, each of which may jump back out of the library on
// an error. They keep no object of their own that needs destroying: the
// jump would skip it; each error text is stored by a statement of its own
// before the jump.
void decodeSteps(Decoding& g) {
  jpeg_decompress_struct& cinfo = g.cinfo;
  ErrorMgr& err = g.err;
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &g.prog.pub;
  jpeg_mem_src(&cinfo, g.jpegData.data(), static_cast<unsigned long>(g.jpegData.size()));
  jpeg_read_header(&cinfo, TRUE);
  g.announced = {int(cinfo.image_width), int(cinfo.image_height), coefficientBytesOf(cinfo)};
  if (!g.part) return;
  const TileLimits& limits = *g.limits;
  const TilePart& part = *g.part;
  // The library's memory: what the tile's own size needs (the coefficients
  // of a multi-scan file, the rows it works in), within the limit.
  const std::size_t own = g.announced.coefficientBytes + kLibrarySlack + std::size_t(cinfo.image_width) * 256;
  cinfo.mem->max_memory_to_use = long(std::min(limits.maxMemory, own));
  // The work of the scans: a number of passes over the tile's own blocks.
  if (jpeg_has_multiple_scans(&cinfo)) {
    std::int64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) blocks += blocksOf(cinfo.comp_info[i]);
    g.prog.blocks = blocks;
    g.prog.maxScanWork = std::max(limits.minScanWork, std::int64_t(std::max(1, limits.maxScanPasses)) * blocks);
  }
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || int(cinfo.image_width) > limits.maxSide ||
      int(cinfo.image_height) > limits.maxSide) {
    err.reason = fmt::format("tile announces {}x{} pixels, over the limit of {} on a side", cinfo.image_width,
                             cinfo.image_height, limits.maxSide);
    err.code = base::Code::TooLarge;
    std::longjmp(err.jump, 1);
  }
  if (std::int64_t(cinfo.image_width) * std::int64_t(cinfo.image_height) > limits.maxPixels) {
    err.reason = fmt::format("tile announces {}x{} pixels, over the limit of {} pixels", cinfo.image_width,
                             cinfo.image_height, limits.maxPixels);
    err.code = base::Code::TooLarge;
    std::longjmp(err.jump, 1);
  }
  if (part.width <= 0 || part.height <= 0) {
    err.reason = "no part of the tile is drawn";
    std::longjmp(err.jump, 1);
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4) {
    err.reason = "unexpected output format";
    std::longjmp(err.jump, 1);
  }
  // Only the columns drawn are converted (the library widens the range to
  // whole blocks), and only the rows drawn are read.
  if (JDIMENSION(part.width) < cinfo.output_width) {
    JDIMENSION x = 0, w = JDIMENSION(part.width);
    jpeg_crop_scanline(&cinfo, &x, &w);
  }
  const std::size_t height = std::min<std::size_t>(cinfo.output_height, std::size_t(part.height));
  // The picture's memory is had once for the part (within the pixel limit)
  // but used, and cleared, only as rows are decoded, so a small file that
  // announces a large picture runs out of data (an error) long before it
  // has made the decoder touch the memory of the announced size. One block
  // and no growing copies: freed, it goes straight back to the system
  // instead of staying with the allocator at the size of its largest step.
  RGBAImage& out = g.out;
  const std::size_t stride = std::size_t(cinfo.output_width) * 4;
  std::size_t rows = 0;
  while (cinfo.output_scanline < height) {
    if (cinfo.output_scanline >= rows) {
      rows = std::min<std::size_t>(height, rows ? rows * 2 : 64);
      bool grown = true;
      try {
        if (out.pix.capacity() == 0) out.pix.reserve(height * stride);
        out.pix.resize(rows * stride);
      } catch (const std::bad_alloc&) {
        grown = false;  // never jump out of a handler
      }
      if (!grown) {
        err.reason = fmt::format("no memory for a {}x{} tile", cinfo.output_width, height);
        err.code = base::Code::TooLarge;
        std::longjmp(err.jump, 1);
      }
    }
    JSAMPROW row = out.pix.data() + std::size_t(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  out.width = int(cinfo.output_width);
  out.height = int(height);
  // The rest of the file is not read when its rows are not drawn.
  if (height == cinfo.output_height)
    jpeg_finish_decompress(&cinfo);
  else
    jpeg_abort_decompress(&cinfo);
}

// Aims the library's error jump here and runs the steps: false when they
// failed. Nothing in this frame changes after the jump is set, so nothing
// here can be clobbered by it.
[[gnu::noinline]] bool decodeGuarded(Decoding& g) {
  if (setjmp(g.err.jump)) return false;
  decodeSteps(g);
  return true;
}

}  // namespace

namespace {

void prepare(Decoding& g, base::ByteView jpeg, const TileLimits& limits, const TilePart* part) {
  g.limits = &limits;
  g.part = part;
  g.cinfo.err = jpeg_std_error(&g.err.pub);
  g.err.pub.error_exit = onError;
  g.err.pub.emit_message = onMessage;
  g.prog.pub.progress_monitor = onProgress;
  g.prog.maxScans = limits.maxScans;
  g.prog.stopped = part ? &part->stopped : nullptr;
  g.jpegData = jpeg;
}

}  // namespace

base::Result<TileSize> readTileSize(base::ByteView jpeg) {
  if (jpeg.empty()) return base::fail(base::Code::Invalid, "jpeg: empty tile");
  const TileLimits limits;
  Decoding g;
  prepare(g, jpeg, limits, nullptr);
  const bool ok = decodeGuarded(g);
  jpeg_destroy_decompress(&g.cinfo);
  if (!ok) return base::fail(g.err.code, "jpeg: " + g.err.reason);
  return g.announced;
}

base::Result<RGBAImage> decodeTile(base::ByteView jpeg, const TileLimits& limits, const TilePart& part) {
  if (jpeg.empty()) return base::fail(base::Code::Invalid, "jpeg: empty tile");
  Decoding g;
  prepare(g, jpeg, limits, &part);
  const bool ok = decodeGuarded(g);
  jpeg_destroy_decompress(&g.cinfo);
  if (!ok) {
    std::string reason = "jpeg: " + g.err.reason;
    if (g.err.code == base::Code::TooLarge) base::stdlog("screen: refused JPEG tile: " + reason);
    return base::fail(g.err.code, reason);
  }
  return std::move(g.out);
}

}  // namespace openh264
