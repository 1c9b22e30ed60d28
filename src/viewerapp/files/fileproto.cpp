/*
 * Numbers download requests, hashes a transfer's bytes as they pass and turns paths into
 * comparable or storable text. A digest takes bytes through update(), or through claim() followed
 * by commit() when a feed thread runs, and hex() ends it. partialPathFor() runs such a digest over
 * a remote file's identity to name its local part. The request counter is the only state shared
 * between calls.
 */
#include "viewerapp/files/fileproto.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace viewerapp {

namespace {

std::atomic<std::uint32_t> dlReqSeq{0};

}  // namespace

std::int64_t nextDownloadID() {
  for (;;) {
    // The atomic add gives concurrent callers different values. After 2147483647 the masked sum is
    // 0, so the loop takes another step and returns 1.
    const std::uint32_t v = (dlReqSeq.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7fffffffu;
    if (v != 0) return v;
  }
}

namespace testing {
void setDownloadSeq(std::uint32_t v) { dlReqSeq.store(v); }
}  // namespace testing

sha256Stream::sha256Stream(std::size_t slotBytes) : ctx_(EVP_MD_CTX_new()), ok_(false) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
  // After a failed set-up no feed thread is made: claim() gives no room, update() does nothing and
  // hex() returns an empty text.
  if (ok_ && slotBytes > 0)
    feed_ = std::make_unique<base::FeedThread>([this](base::ByteView b) {
      if (ok_ && EVP_DigestUpdate(ctx_, b.data(), b.size()) != 1) ok_ = false;
    }, 8, slotBytes);
}

// The feed thread stops before the digest it writes to goes.
sha256Stream::~sha256Stream() {
  feed_.reset();
  EVP_MD_CTX_free(ctx_);
}

void sha256Stream::update(base::ByteView data) {
  if (data.empty()) return;
  if (feed_)
    feed_->feed(data);
  else if (ok_ && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1)
    ok_ = false;
}

std::span<std::uint8_t> sha256Stream::claim(std::size_t n) {
  if (!feed_) return {};
  return feed_->claim(n);
}

void sha256Stream::commit(std::size_t n) {
  if (feed_) feed_->commit(n);
}

std::string sha256Stream::hex() {
  if (feed_) {
    // Draining first lets the queued bytes reach the digest; only then may this thread read ok_
    // and finish ctx_.
    feed_->drain();
    feed_.reset();
  }
  if (!ok_) return {};
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned n = 0;
  // Finishing uses the context up, so a later update() is ignored and a second hex() returns
  // empty.
  ok_ = false;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1 || n != 32) return {};
  return base::hexEncode(base::ByteView(out.data(), n));
}

std::string shortSum(std::string_view sum) {
  if (sum.empty()) return "(none)";
  // Sums are hexadecimal; a longer text from a host is cut at a character
  // boundary so the message stays valid text.
  if (sum.size() <= 12) return std::string(sum);
  // sum[12] is the first byte dropped. If a three-byte character fills bytes 11 to 13, the cut
  // moves back to 11 and drops it whole.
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
    // A ".." above the root is dropped, while a relative path keeps it: "/a/../../b" becomes "/b",
    // but "a/../../b" becomes "../b".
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
  // Only the cleaned texts are compared, so letter case counts.
  return cleanRemoteDir(a) == cleanRemoteDir(b);
}

std::string partialPathFor(std::string_view localPath, std::string_view remotePath, std::int64_t size,
                           std::int64_t mtime) {
  sha256Stream h;
  // The line breaks keep size and time apart: 1 and 23 would otherwise read the same as 12 and 3.
  const std::string id = fmt::format("{}\n{}\n{}", remotePath, size, mtime);
  h.update(base::asBytes(id));
  const std::string tag = "." + h.hex().substr(0, 8) + std::string(kPartSuffix);
  const auto slash = localPath.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : localPath.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? localPath : localPath.substr(slash + 1);
  constexpr std::size_t kNameMax = 255;
  // The name gives way, never the tag, which tells parts apart. With a 14-byte tag, at most 241
  // bytes of the name remain.
  if (base.size() + tag.size() > kNameMax) {
    // Cut at a character boundary, so the name stays valid text.
    std::size_t cut = kNameMax - tag.size();
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base = base.substr(0, cut);
  }
  return std::string(dir) + std::string(base) + tag;
}

}  // namespace viewerapp
