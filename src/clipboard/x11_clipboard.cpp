#include "clipboard/x11_clipboard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/stdlog.hpp"
#include "clipboard/png_check.hpp"

namespace clipboard {

// A bad sequence costs one byte at a time: the scan moves on by one and tries again, so E2 82 41
// becomes two U+FFFD and then "A". Each replacement takes three bytes, so the result can be up to
// three times as long as the input.
std::string sanitizeUtf8(base::ByteView s) {
  auto nul = std::find(s.begin(), s.end(), std::uint8_t(0));
  s = s.first(std::size_t(nul - s.begin()));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint8_t c = s[i];
    int len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    // This length test must come before the loop below, which reads s[i + k] without a bounds
    // check of its own.
    bool ok = len > 0 && i + std::size_t(len) <= s.size();
    // The lead byte gives its payload bits and each continuation byte adds six: C3 A9 starts as
    // 0x03 and becomes 0xE9.
    std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
    for (int k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xc0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid too.
    if (ok) ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
                 !(cp >= 0xd800 && cp <= 0xdfff) && cp <= 0x10ffff;
    if (ok) {
      out.append(reinterpret_cast<const char*>(&s[i]), std::size_t(len));
      i += std::size_t(len);
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// Latin-1 bytes equal their code points, so those from 0x80 up need exactly two UTF-8 bytes: E9
// becomes C3 A9. Like sanitizeUtf8, it stops at the first NUL.
std::string latin1ToUtf8(base::ByteView s) {
  auto nul = std::find(s.begin(), s.end(), std::uint8_t(0));
  std::string out;
  for (auto it = s.begin(); it != nul; ++it) {
    if (*it < 0x80) {
      out.push_back(char(*it));
    } else {
      out.push_back(char(0xc0 | (*it >> 6)));
      out.push_back(char(0x80 | (*it & 0x3f)));
    }
  }
  return out;
}

base::Result<std::unique_ptr<x11Clipboard>> x11Clipboard::open(const X11Options& opts) {
  auto e = x11Engine::open(opts);
  if (!e) return std::unexpected(e.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<x11Clipboard>(new x11Clipboard(std::move(*e)));
}

std::optional<std::vector<Atom>> x11Clipboard::targets() {
  auto c = e_->convert(e_->atoms().targets);
  if (!c || !*c || (*c)->format != 32) return std::nullopt;
  const auto& d = (*c)->data;
  // Xlib hands out format 32 items as C longs, not as 32-bit values: where a long has 8 bytes, 24
  // bytes of data are three atoms. Stepping by 4 would split them.
  std::vector<Atom> out(d.size() / sizeof(long));
  for (std::size_t i = 0; i < out.size(); ++i) {
    long v;
    std::memcpy(&v, d.data() + i * sizeof(long), sizeof v);
    out[i] = Atom(v);
  }
  return out;
}

std::string x11Clipboard::Text() {
  const auto& a = e_->atoms();
  Atom pick = a.utf8;
  // An owner that gives no target list is still asked for UTF-8, while one whose list has no known
  // text type yields empty text without a second request.
  if (auto list = targets()) {
    auto has = [&](Atom t) { return std::find(list->begin(), list->end(), t) != list->end(); };
    if (has(a.utf8))
      pick = a.utf8;
    else if (has(a.textPlainUtf8))
      pick = a.textPlainUtf8;
    else if (has(a.string))
      pick = a.string;
    else
      return {};
  }
  auto c = e_->convert(pick);
  if (!c) {
    // Other failures, such as a time-out or a closed connection, also come back as empty text but
    // without a log line.
    if (c.error().is(base::Code::TooLarge)) base::stdlog("clipboard: refused the clipboard text: " + c.error().message());
    return {};
  }
  if (!*c) return {};
  // The type of the reply picks the decoding, not the target asked for, since an owner may answer
  // with STRING anyway.
  if ((*c)->type == a.string) return latin1ToUtf8((*c)->data);
  return sanitizeUtf8((*c)->data);
}

base::Status x11Clipboard::SetText(std::string_view text) {
  if (auto item = PutText(text); !item) return std::unexpected(item.error());
  return {};
}

base::Result<std::uint64_t> x11Clipboard::PutText(std::string_view text) {
  const auto& lim = e_->options().limits;
  // Checked before toBytes, so an oversized text is refused without being copied.
  if (text.size() > lim.maxBytes) {
    auto msg = fmt::format("clipboard: text of {} bytes is over the limit of {}", text.size(), lim.maxBytes);
    base::stdlog("clipboard: refused to set the clipboard: " + msg);
    return base::fail(base::Code::TooLarge, msg);
  }
  return e_->own(x11Engine::Kind::text, base::toBytes(text));
}

std::uint64_t x11Clipboard::OwnItem() { return e_->ownItem(); }

base::Result<std::optional<base::Bytes>> x11Clipboard::Image() {
  auto list = targets();
  // Unlike Text, no list means no picture here; nothing is requested on a guess.
  if (!list || std::find(list->begin(), list->end(), e_->atoms().png) == list->end()) return std::nullopt;
  auto c = e_->convert(e_->atoms().png);
  if (!c) {
    if (c.error().is(base::Code::TooLarge))
      base::stdlog("clipboard: refused the clipboard picture: " + c.error().message());
    return std::unexpected(c.error());
  }
  // The owner may change between the target list and this request, so an offered picture can still
  // turn out absent.
  if (!*c || (*c)->data.empty()) return std::nullopt;
  if (auto ok = checkPNG((*c)->data, e_->options().limits); !ok) {
    if (ok.error().is(base::Code::TooLarge))
      base::stdlog("clipboard: refused the clipboard picture: " + ok.error().message());
    return std::unexpected(ok.error());
  }
  return std::optional<base::Bytes>(std::move((*c)->data));
}

base::Status x11Clipboard::SetImage(base::ByteView png) {
  if (png.empty()) return base::fail(base::Code::Invalid, "no picture to put on the clipboard");
  const auto& lim = e_->options().limits;
  if (png.size() > lim.maxBytes) {
    auto msg = fmt::format("clipboard: picture of {} bytes is over the limit of {}", png.size(), lim.maxBytes);
    base::stdlog("clipboard: refused to set the clipboard: " + msg);
    return base::fail(base::Code::TooLarge, msg);
  }
  // The full decode runs on the calling thread and comes after the cheap size test, so the
  // engine's thread is not held up by it.
  if (auto ok = checkPNG(png, lim); !ok) {
    if (ok.error().is(base::Code::TooLarge))
      base::stdlog("clipboard: refused to set the clipboard: " + ok.error().message());
    return std::unexpected(ok.error());
  }
  // The engine keeps the data to serve later requests, so it gets its own copy of the caller's
  // view.
  if (auto item = e_->own(x11Engine::Kind::image, base::Bytes(png.begin(), png.end())); !item)
    return std::unexpected(item.error());
  return {};
}

base::Status x11Clipboard::SetCheckedImage(const CheckedPNG& png) {
  if (png.bytes().empty()) return base::fail(base::Code::Invalid, "no picture to put on the clipboard");
  // Decoded whole already: only this clipboard's own limits are held to it.
  const auto& lim = e_->options().limits;
  const auto& info = png.info();
  // The pixel count is a limit apart from the sides: 16384 x 8192 passes the default side limit,
  // but its 134217728 pixels exceed the default 67108864. The product is taken in 64 bits so that
  // it cannot overflow int.
  if (png.bytes().size() > lim.maxBytes || info.width > lim.maxSide || info.height > lim.maxSide ||
      std::uint64_t(info.width) * std::uint64_t(info.height) > lim.maxPixels) {
    auto msg = fmt::format("clipboard: picture of {}x{} pixels in {} bytes is over the limits", info.width,
                           info.height, png.bytes().size());
    base::stdlog("clipboard: refused to set the clipboard: " + msg);
    return base::fail(base::Code::TooLarge, msg);
  }
  if (auto item = e_->own(x11Engine::Kind::image, base::Bytes(png.bytes().begin(), png.bytes().end())); !item)
    return std::unexpected(item.error());
  return {};
}

std::uint64_t x11Clipboard::Seq() { return e_->hasSeq() ? e_->seq() : 0; }

bool x11Clipboard::Lost() { return e_->lost(); }

namespace {

// Without a display there is nothing to share: always empty, never set.
class noClipboard final : public Clipboard {
 public:
  explicit noClipboard(base::Error why) : why_(std::move(why)) {}
  std::string Text() override { return {}; }
  base::Status SetText(std::string_view) override { return std::unexpected(why_); }
  base::Result<std::optional<base::Bytes>> Image() override { return std::nullopt; }
  base::Status SetImage(base::ByteView png) override {
    // Tested first so that empty input gives the same error as with a real clipboard, not the
    // reason the display failed to open.
    if (png.empty()) return base::fail(base::Code::Invalid, "no picture to put on the clipboard");
    return std::unexpected(why_);
  }
  std::uint64_t Seq() override { return 0; }

 private:
  base::Error why_;
};

}  // namespace

std::shared_ptr<Clipboard> system() {
  static std::mutex mu;
  static std::shared_ptr<Clipboard> instance;
  // Held while the display is opened, so callers arriving together share one connection.
  std::lock_guard lk(mu);
  // A clipboard whose connection was lost stays with those that hold it;
  // whoever asks next gets a new connection.
  if (!instance || instance->Lost()) {
    auto x = x11Clipboard::open();
    if (x) {
      instance = std::move(*x);
    } else {
      base::stdlog("clipboard: no clipboard: " + x.error().message());
      instance = std::make_shared<noClipboard>(x.error());
    }
  }
  return instance;
}

}  // namespace clipboard
