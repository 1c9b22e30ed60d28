/*
 * Picks the reading rules for a message by a cheap look at its leading kind, then decodes it once
 * under those rules. Control and file-channel messages share this path and differ only in the
 * table that supplies the rules. A separate limiter, with its own lock, thins out the log lines
 * about refused messages.
 */
#include "viewerapp/session/ctrl_read.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/session/peer_text.hpp"

namespace viewerapp {

namespace {


wire::Keep smallKeep(std::vector<std::string> members) {
  wire::Keep k(members);
  k.maxBytes = kSmallCtrlMost;
  return k;
}

// A kind given as the host wrote it, fit for a log line.
std::string shownKind(std::string_view kind) { return peerName(base::stripControl(kind)); }

}  // namespace

// The reference stays valid after the call because both the table and the fallback are static.
const wire::Keep& fileMetaKeep(std::string_view kind) {
  static const std::map<std::string, wire::Keep, std::less<>> table = {
      {"download-begin", smallKeep({"id", "name", "size", "offset", "mtime"})},
      {"download-end", smallKeep({"id", "size", "sum"})},
      {"download-cancel", smallKeep({})},
  };
  static const wire::Keep unknown = smallKeep({});
  auto it = table.find(kind);
  return it == table.end() ? unknown : it->second;
}

base::Result<wire::Kept> readFileMeta(std::string_view json) {
  return readCtrl(json, {}, &fileMetaKeep(ctrlKindOf(json)));
}

std::string ctrlKindOf(std::string_view json) {
  // A message of 65535 bytes is searched whole, one of 65536 only in its first 4096.
  const std::size_t within = json.size() < kBigCtrlBytes ? json.size() : kKindWithinBytes;
  return wire::leadingKind(json, within).value_or(std::string());
}

base::Result<wire::Kept> readCtrl(std::string_view json, const std::function<bool()>& stop, const wire::Keep* keep,
                                  wire::Msg* partial) {
  const std::string kind = ctrlKindOf(json);
  if (kind.empty() && json.size() >= kBigCtrlBytes)
    return base::fail(base::Code::TooLarge, fmt::format("it names no kind in its first {} bytes", kKindWithinBytes));
  const wire::Keep& k = keep ? *keep : ctrlKeep(kind);
  // Checked before decoding, so an oversized message costs no parse and leaves `partial`
  // untouched.
  if (json.size() > k.maxBytes)
    return base::fail(base::Code::TooLarge, fmt::format("that kind carries at most {} bytes", k.maxBytes));
  auto m = wire::decodeKept(json, k, stop, "called off", partial);
  if (!m) return m;
  // The size and member limits came from the first kind, so a result naming another kind was read
  // under the wrong rules.
  if (m->msg.Kind != kind)
    return base::fail(base::Code::Invalid, fmt::format("it names two kinds (\"{}\" first, \"{}\" in the end)",
                                                       shownKind(kind), shownKind(m->msg.Kind)));
  return m;
}

void ctrlRefusals::note(std::string_view json, const base::Error& why) {
  // A host that sends refused messages back to back does not fill the log.
  const auto now = std::chrono::steady_clock::now();
  std::size_t before;
  {
    std::lock_guard lk(mu_);
    // A zero `last_` means nothing was logged yet, so the first refusal is written at once.
    // Refusals at 0, 0.3, 0.6 and 1.2 seconds give two lines, the second counting 2 more.
    if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < std::chrono::seconds(1)) {
      ++held_;
      return;
    }
    last_ = now;
    before = std::exchange(held_, 0);
  }
  const std::string kind = shownKind(ctrlKindOf(json));
  if (before)
    dbg::Quiet("{}: a \"{}\" message of {} bytes from the host was not taken ({} more since the last line): {}",
               channel_, kind, json.size(), before, why.message());
  else
    dbg::Quiet("{}: a \"{}\" message of {} bytes from the host was not taken: {}", channel_, kind, json.size(),
               why.message());
}

}  // namespace viewerapp
