#pragma once
// How the viewer reads a host's control message: in one pass over the
// whole message that keeps only the members its kind uses (what its
// handler reads) and passes over the rest unbuilt. Its kind, its "id" and
// every other member come from that one reading, whatever their order: a
// host writes "id" after its lists and data. Only where the message is
// read is decided before: a kind that carries no long list or text is
// read on the link's read task and refused from kBigCtrlBytes on, unread;
// a big message of a kind that does (a folder listing, a viewer list, an
// answer to a file-system call, the host's clipboard) is handed to that
// kind's own worker, which reads it up to the link's own limit, its list
// kept up to a cap. What each kind keeps is declared with its handler
// (dispatch.cpp).
#include <chrono>
#include <cstddef>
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
// The most a kind without a long list or text carries.
inline constexpr std::size_t kSmallCtrlMost = kBigCtrlBytes - 1;
// A big message names its kind among its members in its first this many
// bytes (every encoder writes it first); one that does not is refused. The
// kind found there only says where the message is read: the reading itself
// must find the same kind.
inline constexpr std::size_t kKindWithinBytes = 4096;

// What the viewer keeps of a kind; a kind it does not handle keeps only
// its kind and is refused from kBigCtrlBytes on.
const wire::Keep& ctrlKeep(std::string_view kind);
// The same for the transfer messages of the file channel ("download-begin",
// "download-end", "download-cancel"), none of which carries much.
const wire::Keep& fileMetaKeep(std::string_view kind);
// Whether a kind may carry a long list or text (read from kBigCtrlBytes on,
// by a worker of its own).
bool ctrlCarriesMuch(std::string_view kind);

// The kind a control message is to be read as: looked for in the whole
// text of a message under kBigCtrlBytes, in its first kKindWithinBytes
// otherwise. Empty for a message that names none there.
std::string ctrlKindOf(std::string_view json);

// One control message read as its kind says (keep, when given, in place of
// what ctrlKeep says): refused with TooLarge when it is longer than its
// kind carries, or when it is big and names no kind near its start;
// otherwise what decodeKept gives, refused too when the message turns out
// to name another kind than the one it was read for. `stop` as for
// decodeKept. On failure `partial`, when given, holds what the reading
// found of the message's members (its "id" too, where the message was
// refused for a list over its cap): enough to tell whoever waits for it.
base::Result<wire::Kept> readCtrl(std::string_view json, const std::function<bool()>& stop = {},
                                  const wire::Keep* keep = nullptr, wire::Msg* partial = nullptr);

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
