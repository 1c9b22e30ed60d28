#pragma once
// The clipboard on Linux: the X11 CLIPBOARD selection, read and owned by an
// engine with its own connection, hidden window and thread, so it needs no
// toolkit window. Text travels as UTF8_STRING (STRING and the text/plain
// UTF-8 type are also understood), pictures as image/png.
#include <memory>

#include "clipboard/clipboard.hpp"
#include "clipboard/x11_engine.hpp"

namespace clipboard {

class x11Clipboard final : public Clipboard {
 public:
  static base::Result<std::unique_ptr<x11Clipboard>> open(const X11Options& opts = {});

  std::string Text() override;
  base::Status SetText(std::string_view text) override;
  base::Result<std::uint64_t> PutText(std::string_view text) override;
  std::uint64_t OwnItem() override;
  base::Result<std::optional<base::Bytes>> Image() override;
  base::Status SetImage(base::ByteView png) override;
  base::Status SetCheckedImage(const CheckedPNG& png) override;
  std::uint64_t Seq() override;
  bool Lost() override;

 private:
  explicit x11Clipboard(std::unique_ptr<x11Engine> e) : e_(std::move(e)) {}
  // The targets the owner offers; nullopt when it does not list them.
  std::optional<std::vector<Atom>> targets();

  std::unique_ptr<x11Engine> e_;
};

// UTF-8 cleaned for the session: cut at the first NUL, invalid sequences
// replaced by U+FFFD.
std::string sanitizeUtf8(base::ByteView text);
std::string latin1ToUtf8(base::ByteView text);

}  // namespace clipboard
