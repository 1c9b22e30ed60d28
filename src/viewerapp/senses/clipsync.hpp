#pragma once
// The clipboard sync of one session: the poller's stop signal and what came
// from the host last, so the poller does not send the host's own item back.
// Guarded by the session model's lock. A host's text is kept once, by the
// local clipboard; the sync remembers texts by their digests.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/signal.hpp"
#include "clipboard/clipboard.hpp"
#include "wire/keep.hpp"

namespace viewerapp {

// How often the poller looks at the local clipboard.
inline constexpr std::chrono::milliseconds kClipboardPollEvery{700};

// One item of the host's clipboard, waiting to be put on the local one.
struct hostClipItem {
  bool picture = false;
  std::string text;  // the text, or the picture as Base64
  // Not empty: the host's message as it came, too big to be read on the
  // session's read task; the writer reads the text out of it.
  wire::MsgText message;
};

// The text of a host's clipboard message as the local clipboard takes it:
// a picture's Base64 as it is; a text through the one filter of host
// texts, keeping its own lines (control characters other than tab and line
// ends go, and so do the marks that reorder a line, so a pasted text
// carries no terminal escapes and reads in the order it was written).
std::string hostClipText(std::string_view text, bool picture);

// A clipboard text by its SHA-256: what the sync remembers of a text it
// does not keep (the clipboard keeps it).
using textID = std::array<std::uint8_t, 32>;
textID textDigest(std::string_view text);

struct clipState {
  std::optional<base::Signal> clipStop;  // set while a poller runs
  // The last text from the host, by its digest: the local clipboard holds
  // the one copy of it, and the poller does not send it back.
  std::optional<textID> lastRecvText;
  // The local clipboard's number for that text while it still holds it
  // (Clipboard::PutText); 0 when it cannot tell or holds something else.
  std::uint64_t lastRecvItem = 0;
  // The picture last received from the host, by what it shows
  // (pictureDigest), so that it compares with what the local clipboard
  // gives back after re-encoding it.
  std::array<std::uint8_t, 32> lastRecvImg{};
  // The local clipboard; empty: the process's own (clipboard::system()).
  std::shared_ptr<clipboard::Clipboard> board;
  // The poller's ticker; the system clock when null. Set before the session
  // connects (tests drive the poll on a fake clock).
  base::Clock* clock = nullptr;
  // The host's newest item not yet taken by the clipboard writer, and
  // whether a writer runs: items are written in turn, off the session's
  // read task, and one that a newer item overtakes while it waits is
  // dropped.
  std::optional<hostClipItem> inbox;
  bool writing = false;
};

// Texts this program put on the clipboard itself that must stay on this
// machine (a new end-to-end key): the clipboard sync of every session skips
// them. Only their SHA-256 digests are remembered, the last few.
void keepFromHosts(std::string_view text);
bool keptFromHosts(std::string_view text);
bool keptFromHosts(const textID& id);

// Pollers of the process still running; each one's last step is to leave
// this count, after its last look at its clock (tests wait for none before
// their clocks go).
int clipPollersRunning();

}  // namespace viewerapp
