#pragma once
// The Home's own preferences, "desktop.json" in the folder "VYR" of the
// viewer's configuration folder: the last target typed on the Home, its
// end-to-end key, the recent targets and the portal account.
//
// The key values ("e2eKey", each recent target's "key" and the account's
// "key") are credentials: they are written sealed with the same per-user
// data protection as the viewer preferences and opened when read; a plain
// value of an older file reads as it stands and is sealed at the next save.
// The file is replaced whole through a temporary file, so a crash never
// leaves half of it; a file that cannot be read reads as empty preferences
// and stays untouched until the next deliberate save, which first keeps it
// aside as "desktop.json.broken".
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace viewerapp {

// At most this many recent targets are kept.
inline constexpr std::size_t kMaxRecents = 6;
// At most this many recent IDs are watched for presence.
inline constexpr std::size_t kMaxPresenceIDs = 50;

// The portal account; the viewer is signed in exactly when Key is not empty.
struct vyrAccount {
  std::string Email;    // "email"
  std::string Key;      // "key": the account key issued to this viewer
  std::string Company;  // "company"
  bool operator==(const vyrAccount&) const = default;
};

struct vyrRecent {
  std::string Target;     // "target": as typed, trimmed
  base::WallTime LastUsed{};  // "lastUsed": RFC 3339 in local time
  std::string Key;        // "key": the end-to-end key used; left out when empty
  bool operator==(const vyrRecent&) const = default;
};

struct vyrHomePrefs {
  std::string LastTarget;          // "lastTarget"
  std::string E2EKey;              // "e2eKey"
  std::vector<vyrRecent> Recents;  // "recents": newest first, at most kMaxRecents
  vyrAccount Account;              // "account": always written
  bool operator==(const vyrHomePrefs&) const = default;
};

void to_json(base::JsonWriter& w, const vyrAccount& a);
void from_json(base::JsonReader& r, vyrAccount& a);
void to_json(base::JsonWriter& w, const vyrRecent& r);
void from_json(base::JsonReader& r, vyrRecent& rec);
void to_json(base::JsonWriter& w, const vyrHomePrefs& p);
void from_json(base::JsonReader& r, vyrHomePrefs& p);

// <configuration folder>/VYR/desktop.json (the private folder in the
// temporary folder when there is no configuration folder).
std::filesystem::path vyrHomePrefsFile();

// The preferences of the file; empty ones when it is missing, unreadable
// or does not parse.
vyrHomePrefs loadVYRHomePrefs();

// Writes the file: the folder VYR is made when missing (0755), the secrets
// are sealed, and the JSON (indented by two spaces) replaces the file
// through a temporary file, mode 0600. Callers ignore the error: the
// preferences stay in memory.
base::Status saveVYRHomePrefs(const vyrHomePrefs& p);

// The target trimmed, with ":9150" added when it is not empty, not a remote
// ID and holds no colon.
std::string withDefaultPort(std::string_view target);

// The recent targets that are remote IDs, normalised, without repeats, in
// order, at most kMaxPresenceIDs.
std::vector<std::string> presenceIDs(const std::vector<vyrRecent>& recents);

// The recent list after a connect to target with key at time now: the new
// entry first, then the older ones of another address, at most kMaxRecents.
std::vector<vyrRecent> recentsAfterConnect(const std::vector<vyrRecent>& old, std::string_view target,
                                           std::string_view key, base::WallTime now);
// The recent list without every entry of target's address.
std::vector<vyrRecent> recentsWithout(const std::vector<vyrRecent>& old, std::string_view target);

}  // namespace viewerapp
