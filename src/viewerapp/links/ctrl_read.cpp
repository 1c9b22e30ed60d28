#include "viewerapp/links/ctrl_read.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/session/peer_text.hpp"

namespace viewerapp {

namespace {

// The most a kind without a long list or text carries.
constexpr std::size_t kSmallMost = kBigCtrlBytes - 1;

struct kindRule {
  std::vector<std::string> members;  // what its handler reads
  bool much = false;                 // it may carry a long list or text
  std::size_t maxItems = std::numeric_limits<std::size_t>::max();
  bool refuseLonger = false;
};

wire::Keep keepOf(const kindRule& r) {
  wire::Keep k(r.members);
  k.maxBytes = r.much ? wire::kMaxMsgBytes : kSmallMost;
  k.maxItems = r.maxItems;
  k.refuseLonger = r.refuseLonger;
  return k;
}

// The kinds the viewer takes and the members each handler reads.
const std::map<std::string, wire::Keep, std::less<>>& kinds() {
  static const auto table = [] {
    const std::map<std::string, kindRule, std::less<>> rules = {
        {"bye", {{}}},
        {"chat", {{"name", "text", "ts", "fromHost"}}},
        {"note", {{"text"}}},
        {"role", {{"control", "nofiles", "caps", "folder", "access", "until", "summary", "text"}}},
        // An answer to a file-system call: what each call reads of it. A
        // folder of more items than an answer may hold is refused whole,
        // not cut: a transfer must not take a part of a folder for all of
        // it.
        {"fsx-r",
         {{"id", "error", "exists", "isdir", "size", "mtime", "total", "free", "entries", "data", "n", "path"},
          true,
          kMaxFolderEntries,
          true}},
        {"grant", {{"text"}}},
        {"cursor", {{"cursor"}}},
        {"consent", {{"state", "resume"}}},
        {"picture", {{"value", "colors"}}},
        {"fs-error", {{"name", "error", "reason"}}},
        {"hostinfo", {{"version", "platform", "name", "deskid", "noaudio", "norestart"}}},
        {"monitors", {{"count", "index"}}},
        {"clipboard", {{"text"}, true}},
        // A listing and a viewer list are cut to their caps where they are
        // read away from the read task (a small one, read here, where it is
        // counted past the cap, holds few).
        {"fs-listing", {{"id", "path", "parent", "entries", "error"}, true}},
        {"file-result", {{"name", "path", "error", "reason"}}},
        {"viewer-list", {{"viewers"}, true}},
        {"audio-error", {{"text"}}},
        {"audio-start", {{"value"}}},
        {"update-status", {{"text"}}},
        {"viewer-message", {{"name", "text"}}},
        {"clipboard-image", {{"text"}, true}},
        {"control-granted", {{"text", "name"}}},
        {"control-request", {{"from", "name", "text"}}},
    };
    std::map<std::string, wire::Keep, std::less<>> t;
    for (const auto& [kind, rule] : rules) t.emplace(kind, keepOf(rule));
    return t;
  }();
  return table;
}

// A kind given as the host wrote it, fit for a log line.
std::string shownKind(std::string_view kind) { return peerName(base::stripControl(kind)); }

}  // namespace

const wire::Keep& ctrlKeep(std::string_view kind) {
  static const wire::Keep unknown = keepOf({{}});
  const auto& t = kinds();
  auto it = t.find(kind);
  return it == t.end() ? unknown : it->second;
}

const wire::Keep& fileMetaKeep(std::string_view kind) {
  static const std::map<std::string, wire::Keep, std::less<>> table = {
      {"download-begin", keepOf({{"id", "name", "size", "offset", "mtime"}})},
      {"download-end", keepOf({{"id", "size", "sum"}})},
      {"download-cancel", keepOf({{}})},
  };
  static const wire::Keep unknown = keepOf({{}});
  auto it = table.find(kind);
  return it == table.end() ? unknown : it->second;
}

base::Result<wire::Kept> readFileMeta(std::string_view json) {
  return readCtrl(json, {}, &fileMetaKeep(ctrlKindOf(json)));
}

bool ctrlCarriesMuch(std::string_view kind) { return ctrlKeep(kind).maxBytes > kSmallMost; }

std::string ctrlKindOf(std::string_view json) {
  const std::size_t within = json.size() < kBigCtrlBytes ? json.size() : kKindWithinBytes;
  return wire::leadingKind(json, within).value_or(std::string());
}

std::int64_t ctrlID(std::string_view json) {
  const std::string_view v = wire::rawMember(json.substr(0, kKindWithinBytes), "id");
  std::int64_t id = 0;
  if (v.empty() || std::from_chars(v.data(), v.data() + v.size(), id).ptr != v.data() + v.size()) return 0;
  return id;
}

base::Result<wire::Kept> readCtrl(std::string_view json, const std::function<bool()>& stop, const wire::Keep* keep) {
  const std::string kind = ctrlKindOf(json);
  if (kind.empty() && json.size() >= kBigCtrlBytes)
    return base::fail(base::Code::TooLarge, fmt::format("it names no kind in its first {} bytes", kKindWithinBytes));
  const wire::Keep& k = keep ? *keep : ctrlKeep(kind);
  if (json.size() > k.maxBytes)
    return base::fail(base::Code::TooLarge, fmt::format("that kind carries at most {} bytes", k.maxBytes));
  auto m = wire::decodeKept(json, k, stop);
  if (!m) return m;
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
