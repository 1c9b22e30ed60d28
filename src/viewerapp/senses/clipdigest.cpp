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

base::Result<pictureID> pictureDigest(base::ByteView data, const clipboard::Limits& limits) {
  if (data.size() > limits.maxBytes)
    return base::fail(base::Code::TooLarge,
                      fmt::format("png: picture of {} bytes is over the limit of {}", data.size(), limits.maxBytes));
  std::unique_ptr<EVP_MD_CTX, mdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return base::fail("png: no digest");
  clipboard::PngRowSink sink;
  sink.onInfo = [&](const clipboard::PngInfo& info) {
    std::uint8_t head[8];
    base::putU32BE(head, std::uint32_t(info.width));
    base::putU32BE(head + 4, std::uint32_t(info.height));
    EVP_DigestUpdate(md.get(), head, sizeof head);
  };
  sink.onRow = [&](std::uint8_t* p, std::size_t n) {
    for (std::size_t x = 0; x + 3 < n; x += 4)
      if (p[x + 3] == 0) p[x] = p[x + 1] = p[x + 2] = 0;
    EVP_DigestUpdate(md.get(), p, n);
  };
  if (auto r = clipboard::readPNGRows(data, limits, sink); !r) return std::unexpected(r.error());
  pictureID out{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(md.get(), out.data(), &len) != 1) return base::fail("png: no digest");
  return out;
}

}  // namespace viewerapp
