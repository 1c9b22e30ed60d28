#include "testkit/media/fake_clipboard.hpp"

namespace testkit::media {

std::string FakeClipboard::Text() {
  std::lock_guard lk(mu_);
  ++reads_;
  return text_.value_or("");
}

base::Status FakeClipboard::SetText(std::string_view text) {
  std::lock_guard lk(mu_);
  if (writeError_) return std::unexpected(*writeError_);
  textsSet_.emplace_back(text);
  text_ = std::string(text);
  image_.reset();
  ++seq_;
  return {};
}

base::Result<std::optional<base::Bytes>> FakeClipboard::Image() {
  std::lock_guard lk(mu_);
  ++reads_;
  return image_;
}

base::Status FakeClipboard::SetImage(base::ByteView png) {
  if (png.empty()) return base::fail(base::Code::Invalid, "no picture to put on the clipboard");
  std::lock_guard lk(mu_);
  if (writeError_) return std::unexpected(*writeError_);
  imagesSet_.emplace_back(png.begin(), png.end());
  image_ = base::Bytes(png.begin(), png.end());
  text_.reset();
  ++seq_;
  return {};
}

std::uint64_t FakeClipboard::Seq() {
  std::lock_guard lk(mu_);
  return noSeq_ ? 0 : seq_;
}

void FakeClipboard::copyText(std::string text) {
  std::lock_guard lk(mu_);
  text_ = std::move(text);
  image_.reset();
  ++seq_;
}

void FakeClipboard::copyImage(base::Bytes png) {
  std::lock_guard lk(mu_);
  image_ = std::move(png);
  text_.reset();
  ++seq_;
}

void FakeClipboard::clear() {
  std::lock_guard lk(mu_);
  text_.reset();
  image_.reset();
  ++seq_;
}

void FakeClipboard::noSeq(bool on) {
  std::lock_guard lk(mu_);
  noSeq_ = on;
}

void FakeClipboard::failWrites(std::optional<base::Error> err) {
  std::lock_guard lk(mu_);
  writeError_ = std::move(err);
}

std::vector<std::string> FakeClipboard::textsSet() const {
  std::lock_guard lk(mu_);
  return textsSet_;
}

std::vector<base::Bytes> FakeClipboard::imagesSet() const {
  std::lock_guard lk(mu_);
  return imagesSet_;
}

int FakeClipboard::reads() const {
  std::lock_guard lk(mu_);
  return reads_;
}

}  // namespace testkit::media
