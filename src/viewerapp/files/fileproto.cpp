#include "viewerapp/files/fileproto.hpp"

#include <array>
#include <vector>

#include "base/strings.hpp"

namespace viewerapp {

namespace {

std::atomic<std::uint32_t> dlReqSeq{0};

}  // namespace

std::int64_t nextDownloadID() {
  for (;;) {
    const std::uint32_t v = (dlReqSeq.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7fffffffu;
    if (v != 0) return v;
  }
}

namespace testing {
void setDownloadSeq(std::uint32_t v) { dlReqSeq.store(v); }
}  // namespace testing

sha256Stream::sha256Stream() : ctx_(EVP_MD_CTX_new()), ok_(false) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
}

sha256Stream::~sha256Stream() { EVP_MD_CTX_free(ctx_); }

void sha256Stream::update(base::ByteView data) {
  if (!ok_ || data.empty()) return;
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) ok_ = false;
}

std::string sha256Stream::hex() {
  if (!ok_) return {};
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned n = 0;
  ok_ = false;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1 || n != 32) return {};
  return base::hexEncode(base::ByteView(out.data(), n));
}

std::string shortSum(std::string_view sum) {
  if (sum.empty()) return "(none)";
  // Sums are hexadecimal; a longer text from a host is cut at a character
  // boundary so the message stays valid text.
  if (sum.size() <= 12) return std::string(sum);
  std::size_t cut = 12;
  while (cut > 0 && (static_cast<unsigned char>(sum[cut]) & 0xC0) == 0x80) --cut;
  return std::string(sum.substr(0, cut)) + "…";
}

std::string cleanRemoteDir(std::string_view dir) {
  std::string unified(dir);
  for (char& c : unified)
    if (c == '\\') c = '/';
  const bool rooted = !unified.empty() && unified.front() == '/';
  std::vector<std::string> parts;
  for (auto& p : base::split(unified, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(p);
      continue;
    }
    parts.push_back(p);
  }
  if (parts.empty()) return std::string(rooted ? "/" : ".");
  return (rooted ? std::string("/") : std::string()) + base::join(parts, "/");
}

bool sameRemoteDir(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return true;
  return cleanRemoteDir(a) == cleanRemoteDir(b);
}

}  // namespace viewerapp
