/*
 * Identifies a PNG by a SHA-256 over its decoded pixels, so files that decode to the same rows get
 * the same ID however they were compressed. The PNG reader feeds a digester's sink the size, then
 * the rows; finish() gives the ID once reading has succeeded.
 */
#include "viewerapp/senses/clipdigest.hpp"

#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>

#include "clipboard/png_check.hpp"

namespace viewerapp {

namespace {

struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

namespace {

// The digest as a picture is decoded: the size first, then every row.
class digester {
 public:
  bool ok() const { return md_ != nullptr; }
  // The callbacks hold this, so the digester must stay in place while the sink is used, and ok()
  // must have been true.
  clipboard::PngRowSink sink() {
    clipboard::PngRowSink sink;
    sink.onInfo = [this](const clipboard::PngInfo& info) {
      std::uint8_t head[8];
      // Without the size, a 2x8 and a 4x4 picture of one colour would hash the same 64 bytes.
      base::putU32BE(head, std::uint32_t(info.width));
      base::putU32BE(head + 4, std::uint32_t(info.height));
      EVP_DigestUpdate(md_.get(), head, sizeof head);
    };
    sink.onRow = [this](std::uint8_t* p, std::size_t n) {
      // The colour under zero alpha is invisible, so (255, 0, 0, 0) is hashed as (0, 0, 0, 0); the
      // row is changed in place.
      for (std::size_t x = 0; x + 3 < n; x += 4)
        if (p[x + 3] == 0) p[x] = p[x + 1] = p[x + 2] = 0;
      EVP_DigestUpdate(md_.get(), p, n);
    };
    return sink;
  }
  // Call once: finalising ends the hash context.
  base::Result<pictureID> finish() {
    pictureID out{};
    unsigned len = 0;
    if (EVP_DigestFinal_ex(md_.get(), out.data(), &len) != 1) return base::fail("png: no digest");
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, mdFree> md_{[] {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    // A failed init also leaves null, so ok() covers both failures.
    if (c && EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(c);
      c = nullptr;
    }
    return c;
  }()};
};

}  // namespace

base::Result<pictureID> pictureDigest(base::ByteView data, const clipboard::Limits& limits) {
  if (data.size() > limits.maxBytes)
    return base::fail(base::Code::TooLarge,
                      fmt::format("png: picture of {} bytes is over the limit of {}", data.size(), limits.maxBytes));
  digester d;
  if (!d.ok()) return base::fail("png: no digest");
  if (auto r = clipboard::readPNGRows(data, limits, d.sink()); !r) return std::unexpected(r.error());
  return d.finish();
}

base::Result<checkedPicture> checkPicture(base::Bytes png, const clipboard::Limits& limits) {
  digester d;
  if (!d.ok()) return base::fail("png: no digest");
  auto checked = clipboard::readCheckedPNG(std::move(png), limits, d.sink());
  if (!checked) return std::unexpected(checked.error());
  auto id = d.finish();
  if (!id) return std::unexpected(id.error());
  return checkedPicture{*id, std::move(*checked)};
}

}  // namespace viewerapp
