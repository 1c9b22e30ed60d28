#pragma once
// The settings of the host component whose value the Home can read back
// after a write to one of them had no answer: whether sharing is on
// ("sharing" of the status), whether a PIN is set ("pinSet" of the
// status), whether a custom end-to-end key is in use ("custom" of
// "/api/e2e"), and whether the service, the start at sign-in and the menu
// entry are installed ("installed" of "/api/service", "/api/autostart" and
// "/api/menuentry"). The API gives no more than that flag of each (a PIN or
// a key is never read back), so where the flag cannot tell the user's value
// from another, the Home says that it cannot.
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "viewerapp/home/localhost.hpp"

namespace viewerapp {

// Whether a write to the path sets a setting that reads back.
bool readsBack(std::string_view path);
// Whether the flag read back is the whole of the setting's value (sharing,
// the service, the start at sign-in, the menu entry), so that it tells the
// user's value from any other; a PIN's or a key's flag does not.
bool flagIsWholeValue(std::string_view path);

// The setting's flag as the Host holds it now; nothing when the read fails
// (or the path has no setting that reads back).
std::optional<bool> readBackSetting(const localHostClient& c, std::string_view path);

// What the Home says once the Host, holding the flag `held`, was read back
// for the write of `body` to the path: the write's note where the Host
// holds that value for sure (empty words), else what it holds, in English
// (a table key).
struct heldWords {
  bool holdsIt = false;
  std::string_view words;  // when it does not: what the Host holds
};
heldWords wordsForHeld(std::string_view path, bool held, const base::OrderedJson& body);

// The flag a write of body to the path leaves the Host with: sharing on, a
// PIN set, a custom key, installed. Nothing for a path that does not read
// back, or a body that sets none (an unknown action).
std::optional<bool> flagWritten(std::string_view path, const base::OrderedJson& body);

// The words, in English (table keys).
inline constexpr std::string_view kHeldSharingOn = "The Host did not answer — sharing is on.";
inline constexpr std::string_view kHeldSharingOff = "The Host did not answer — sharing is off.";
inline constexpr std::string_view kHeldNoPin = "The Host did not answer — it has no unattended PIN.";
inline constexpr std::string_view kHeldPinStill = "The Host did not answer — it still has an unattended PIN.";
inline constexpr std::string_view kHeldPinUnsure =
    "The Host did not answer — it has an unattended PIN, but VYR cannot tell whether it is the last one you saved.";
inline constexpr std::string_view kHeldDefaultKey = "The Host did not answer — it uses the default end-to-end key.";
inline constexpr std::string_view kHeldKeyStill = "The Host did not answer — it still uses a custom end-to-end key.";
inline constexpr std::string_view kHeldKeyUnsure =
    "The Host did not answer — it uses a custom end-to-end key, but VYR cannot tell whether it is the last one you "
    "saved.";
inline constexpr std::string_view kHeldServiceOn = "The Host did not answer — its user service is installed.";
inline constexpr std::string_view kHeldServiceOff = "The Host did not answer — its user service is not installed.";
inline constexpr std::string_view kHeldAutostartOn = "The Host did not answer — it starts when you sign in.";
inline constexpr std::string_view kHeldAutostartOff = "The Host did not answer — it does not start when you sign in.";
inline constexpr std::string_view kHeldMenuOn = "The Host did not answer — VYR is in the application menu.";
inline constexpr std::string_view kHeldMenuOff = "The Host did not answer — VYR is not in the application menu.";

}  // namespace viewerapp
