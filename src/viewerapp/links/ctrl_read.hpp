#pragma once
// How the viewer reads a control message: its kind first, from its first
// members, then the message in one pass that keeps only the members that
// kind uses (what each handler reads) and passes over the rest unbuilt. A
// kind that carries no long list or long text is refused from
// kBigCtrlBytes on, unread: no such message of a host comes near it. The
// kinds that do (a folder listing, a viewer list, an answer to a
// file-system call, the host's clipboard) are read up to the link's own
// limit, their lists kept up to a cap.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "wire/keep.hpp"

namespace viewerapp {

// From this size on a control message is not read on the link's read task:
// a kind that carries a long list or text is handed on, any other refused.
inline constexpr std::size_t kBigCtrlBytes = std::size_t(64) << 10;
// A big message names its kind among its members in its first this many
// bytes (every encoder writes it first); one that does not is refused.
inline constexpr std::size_t kKindWithinBytes = 4096;

// What the viewer keeps of a kind; a kind it does not handle keeps only
// its kind and is refused from kBigCtrlBytes on.
const wire::Keep& ctrlKeep(std::string_view kind);
// The same for the transfer messages of the file channel ("download-begin",
// "download-end", "download-cancel"), none of which carries much.
const wire::Keep& fileMetaKeep(std::string_view kind);
// Whether a kind may carry a long list or text (read from kBigCtrlBytes on).
bool ctrlCarriesMuch(std::string_view kind);

// The kind of a control message as readCtrl takes it: looked for in the
// whole text of a message under kBigCtrlBytes, in its first
// kKindWithinBytes otherwise. Empty for a message that names none there.
std::string ctrlKindOf(std::string_view json);

// The "id" of a control message, read without reading the message: 0
// when none is among its members in its first kKindWithinBytes, or it is no
// integer.
std::int64_t ctrlID(std::string_view json);

// One control message read as its kind says (keep, when given, in place of
// what ctrlKeep says): refused with TooLarge when it is longer than its
// kind carries, or when it is big and names no kind near its start;
// otherwise what decodeKept gives, refused too when the message turns out
// to name another kind than the one it was read for. `stop` as for
// decodeKept.
base::Result<wire::Kept> readCtrl(std::string_view json, const std::function<bool()>& stop = {},
                                  const wire::Keep* keep = nullptr);

// A transfer message of the file channel, read as readCtrl reads a control
// message, as fileMetaKeep says.
base::Result<wire::Kept> readFileMeta(std::string_view json);

// Says in the quiet log that a message of the host's was not taken, with
// its channel ("control", "file"), kind, size and why; at most one line a
// second, the lines held back counted in the next one.
class ctrlRefusals {
 public:
  explicit ctrlRefusals(std::string_view channel = "control") : channel_(channel) {}
  void note(std::string_view json, const base::Error& why);

 private:
  std::string_view channel_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_{};
  std::size_t held_ = 0;
};

}  // namespace viewerapp
