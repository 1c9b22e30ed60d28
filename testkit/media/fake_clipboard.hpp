#pragma once
// An in-memory clipboard for session tests: holds one text or one picture,
// counts changes like the system's sequence number, records what was set,
// and can be told to refuse writes, to hold them up, or to be lost (as the
// system's is when its connection to the display breaks). Like the system's, it
// decodes a picture put on it by SetImage, and not one already decoded
// (SetCheckedImage). "Copying" on the local machine is simulated with
// copyText/copyImage.
#include <condition_variable>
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
  // Like the system's, it numbers what it puts up, until something else is
  // put there.
  base::Result<std::uint64_t> PutText(std::string_view text) override;
  std::uint64_t OwnItem() override;
  base::Result<std::optional<base::Bytes>> Image() override;
  base::Status SetImage(base::ByteView png) override;
  base::Status SetCheckedImage(const clipboard::CheckedPNG& png) override;
  std::uint64_t Seq() override;
  bool Lost() override;

  // A local program puts something on the clipboard.
  void copyText(std::string text);
  void copyImage(base::Bytes png);
  void clear();
  // Seq reports 0 (a system that cannot tell) while set.
  void noSeq(bool on);
  void failWrites(std::optional<base::Error> err);
  // While held, every write waits (as a clipboard busy with a large
  // picture would) until released, or fails once the task that writes is
  // asked to stop (the program ends, base/tasks.hpp).
  void holdWrites(bool on);
  // From now on reads come back empty and writes fail, as when the
  // clipboard's connection is lost.
  void lose();
  // Writes waiting while held.
  int writesWaiting() const;

  std::vector<std::string> textsSet() const;
  std::vector<base::Bytes> imagesSet() const;
  int reads() const;  // Text and Image calls

 private:
  base::Status putImage(base::ByteView png, std::unique_lock<std::mutex>& lk);
  // The error of a write that may not go ahead (held to the end, or lost).
  std::optional<base::Error> waitWhileHeld(std::unique_lock<std::mutex>& lk);

  mutable std::mutex mu_;
  std::condition_variable_any released_;
  bool held_ = false;
  bool lost_ = false;
  int waiting_ = 0;
  std::optional<std::string> text_;
  std::optional<base::Bytes> image_;
  std::uint64_t seq_ = 1;
  std::uint64_t items_ = 0;    // items this clipboard put up
  std::uint64_t ownItem_ = 0;  // the one it holds, 0 after a copy or a clear
  bool noSeq_ = false;
  std::optional<base::Error> writeError_;
  std::vector<std::string> textsSet_;
  std::vector<base::Bytes> imagesSet_;
  int reads_ = 0;
};

}  // namespace testkit::media
