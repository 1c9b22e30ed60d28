#pragma once
// An in-memory clipboard for session tests: holds one text or one picture,
// counts changes like the system's sequence number, records what was set,
// and can be told to refuse writes. "Copying" on the local machine is
// simulated with copyText/copyImage.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard.hpp"

namespace testkit::media {

class FakeClipboard final : public clipboard::Clipboard {
 public:
  std::string Text() override;
  base::Status SetText(std::string_view text) override;
  base::Result<std::optional<base::Bytes>> Image() override;
  base::Status SetImage(base::ByteView png) override;
  std::uint64_t Seq() override;

  // A local program puts something on the clipboard.
  void copyText(std::string text);
  void copyImage(base::Bytes png);
  void clear();
  // Seq reports 0 (a system that cannot tell) while set.
  void noSeq(bool on);
  void failWrites(std::optional<base::Error> err);

  std::vector<std::string> textsSet() const;
  std::vector<base::Bytes> imagesSet() const;
  int reads() const;  // Text and Image calls

 private:
  mutable std::mutex mu_;
  std::optional<std::string> text_;
  std::optional<base::Bytes> image_;
  std::uint64_t seq_ = 1;
  bool noSeq_ = false;
  std::optional<base::Error> writeError_;
  std::vector<std::string> textsSet_;
  std::vector<base::Bytes> imagesSet_;
  int reads_ = 0;
};

}  // namespace testkit::media
