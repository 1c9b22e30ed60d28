/*
 * Keeps a text or a picture under one mutex and plays both sides: writes by the code under test,
 * and copies by a local program. Writes go through waitWhileHeld before they change anything;
 * copies and clear() go straight in. Changes of content from either side raise seq_, while items_
 * counts only writes that went through.
 */
#include "testkit/media/fake_clipboard.hpp"

#include "base/tasks.hpp"
#include "clipboard/png_check.hpp"

namespace testkit::media {

std::string FakeClipboard::Text() {
  std::lock_guard lk(mu_);
  ++reads_;
  return lost_ ? std::string() : text_.value_or("");
}

// The wait lets go of the caller's lock, so reads and copies can run meanwhile. A stop request
// ends it with Closed if writes are still held. lose() does not wake it: a held write reports the
// loss only once released. Loss is checked ahead of the scripted error.
std::optional<base::Error> FakeClipboard::waitWhileHeld(std::unique_lock<std::mutex>& lk) {
  ++waiting_;
  const bool released = released_.wait(lk, base::taskStopToken(), [&] { return !held_; });
  --waiting_;
  if (!released) return base::Error(base::Code::Closed, "clipboard: the write was called off");
  if (lost_) return base::Error(base::Code::Closed, "clipboard: X11 connection lost");
  return writeError_;
}

base::Status FakeClipboard::SetText(std::string_view text) {
  if (auto item = PutText(text); !item) return std::unexpected(item.error());
  return {};
}

base::Result<std::uint64_t> FakeClipboard::PutText(std::string_view text) {
  std::unique_lock lk(mu_);
  if (auto err = waitWhileHeld(lk)) return std::unexpected(*err);
  textsSet_.emplace_back(text);
  text_ = std::string(text);
  image_.reset();
  ++seq_;
  // For example, a first write gives item 1 and seq_ 2; a local copy then makes them 0 and 3; the
  // next write gives item 2 and seq_ 4.
  ownItem_ = ++items_;
  return ownItem_;
}

std::uint64_t FakeClipboard::OwnItem() {
  std::lock_guard lk(mu_);
  return lost_ ? 0 : ownItem_;
}

base::Result<std::optional<base::Bytes>> FakeClipboard::Image() {
  std::lock_guard lk(mu_);
  ++reads_;
  if (lost_) return std::nullopt;
  return image_;
}

base::Status FakeClipboard::putImage(base::ByteView png, std::unique_lock<std::mutex>& lk) {
  if (auto err = waitWhileHeld(lk)) return std::unexpected(*err);
  // Logged after the wait, so a refused write leaves no trace in imagesSet().
  imagesSet_.emplace_back(png.begin(), png.end());
  image_ = base::Bytes(png.begin(), png.end());
  text_.reset();
  ++seq_;
  ownItem_ = ++items_;
  return {};
}

base::Status FakeClipboard::SetImage(base::ByteView png) {
  if (png.empty()) return base::fail(base::Code::Invalid, "no picture to put on the clipboard");
  // Checked before the lock and the hold, so a bad picture fails at once even while writes are
  // held.
  if (auto ok = clipboard::checkPNG(png, {}); !ok) return std::unexpected(ok.error());
  std::unique_lock lk(mu_);
  return putImage(png, lk);
}

base::Status FakeClipboard::SetCheckedImage(const clipboard::CheckedPNG& png) {
  if (png.bytes().empty()) return base::fail(base::Code::Invalid, "no picture to put on the clipboard");
  std::unique_lock lk(mu_);
  return putImage(png.bytes(), lk);
}

std::uint64_t FakeClipboard::Seq() {
  std::lock_guard lk(mu_);
  return noSeq_ ? 0 : seq_;
}

bool FakeClipboard::Lost() {
  std::lock_guard lk(mu_);
  return lost_;
}

void FakeClipboard::lose() {
  std::lock_guard lk(mu_);
  lost_ = true;
  // Raised although the content stays stored, so a caller that watches Seq() notices the loss.
  ++seq_;
  ownItem_ = 0;
}

void FakeClipboard::copyText(std::string text) {
  std::lock_guard lk(mu_);
  text_ = std::move(text);
  image_.reset();
  ++seq_;
  ownItem_ = 0;
}

void FakeClipboard::copyImage(base::Bytes png) {
  std::lock_guard lk(mu_);
  image_ = std::move(png);
  text_.reset();
  ++seq_;
  ownItem_ = 0;
}

void FakeClipboard::clear() {
  std::lock_guard lk(mu_);
  text_.reset();
  image_.reset();
  ++seq_;
  ownItem_ = 0;
}

void FakeClipboard::noSeq(bool on) {
  std::lock_guard lk(mu_);
  noSeq_ = on;
}

void FakeClipboard::holdWrites(bool on) {
  {
    std::lock_guard lk(mu_);
    held_ = on;
  }
  released_.notify_all();
}

int FakeClipboard::writesWaiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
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
