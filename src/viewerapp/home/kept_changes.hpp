#pragma once
// The changes to the host component that the program's end cut off: a
// write not sent yet, or sent and never answered, when the last window
// closed (a logout's signal, "Close anyway", the X server gone). They are
// kept in "unsent-changes.json" beside desktop.json, so the user's last
// value is not lost with the process: at the next start the Home says so,
// and sends it once the Host answers (or asks first, where the Host's value
// changed in between).
//
// The file is replaced whole through a temporary file, mode 0600. A PIN or
// a key in a kept value (the "pin" member of its body) is a credential: it
// is sealed with the viewer's per-user data protection, as desktop.json's
// keys are, and opened when read; one that cannot be opened (the key file
// gone) is never sent. A file that cannot be read is kept aside as
// "unsent-changes.json.broken" and reads as none.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace viewerapp {

// One change: a setting's last value, or a write of another kind the Home
// only names (a chat message, the end of a session, a key's change), whose
// body is not kept.
struct keptChange {
  std::string method, path;  // "POST", "/api/pin"
  base::OrderedJson body;    // the user's last value (settings that read back only)
  std::string note;          // what the Home says once the Host took it
  bool sent = false;         // the last value went out, and the Host never answered it
  // The setting's flag as the Home read it of the Host when the change was
  // made, and the flags of every value of it that went out since (the Host
  // may have taken any of them): a Host that holds none of these at the
  // next start was changed in between.
  std::optional<bool> hostHad;
  std::vector<bool> mayHold;
  bool sealedLost = false;   // read back: a secret of its body could not be opened
  bool operator==(const keptChange&) const = default;

  // The Home sends it again at the next start: a setting whose value it has.
  bool resendable() const;
  // The Host now holds held: it was changed since, by someone else.
  bool changedSince(bool held) const;
};

// <configuration folder>/VYR/unsent-changes.json.
std::filesystem::path keptChangesFile();

// The changes of the file; none when it is missing or cannot be read.
std::vector<keptChange> loadKeptChanges();
std::vector<keptChange> loadKeptChanges(const std::filesystem::path& file);

// Writes the changes (the folder made when missing, secrets sealed); with
// none, the file is removed.
base::Status saveKeptChanges(const std::vector<keptChange>& changes);
base::Status saveKeptChanges(const std::filesystem::path& file, const std::vector<keptChange>& changes);

// What the Home says of kept changes, in English (table keys).
// A setting that waits for the Host to answer at the next start, said
// after the change's name (changeOfPath): "Unattended PIN — VYR closed …";
// the pages translate either side of the dash.
inline constexpr std::string_view kKeptWaiting =
    "VYR closed before the Host took this change. It is sent again once the Host answers.";
std::string keptWaitingText(std::string_view path);
// Another write that went out and was not answered, and one never sent.
inline constexpr std::string_view kKeptNotKnown =
    "VYR closed before the Host answered this change: it is not known whether the Host took it.";
inline constexpr std::string_view kKeptNotSent = "VYR closed before this change was sent: the Host did not get it.";

// What the Host holds now of a setting whose value changed while VYR was
// closed, in English (a table key): "it has no unattended PIN now".
std::string_view heldNowWords(std::string_view path, bool held);

}  // namespace viewerapp
