#pragma once
// The viewer's end-to-end keys: one key per host, a default key for hosts
// without their own, and the built-in default that a host uses out of the
// box. The keys live in the viewer preferences; the dialers read them from
// a process-wide store that is published whole after every change, so a
// reader never takes a lock. Key texts are never logged.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace viewerapp {

using e2eKeyMap = std::map<std::string, std::string>;

// One published state of the keys; never changed once published.
struct e2eKeyStore {
  e2eKeyMap keys;   // host key name -> key text (a private copy)
  std::string def;  // the default key, may be empty
  // Keys that are saved but could not be read (what unlocks them is gone):
  // the names of such host keys, and whether the default key is one.
  std::set<std::string> unreadable;
  bool defUnreadable = false;
};

// The built-in default key: six digits, the same as the host component's
// out-of-the-box key. A build setting (VYR_BUILTIN_E2E_KEY), not a constant
// spread through the code.
std::string_view builtinE2EKey();

// The current store, read from the preferences on first use.
std::shared_ptr<const e2eKeyStore> e2eKeys();
// Makes a store from copies of both and publishes it, replacing the old one.
void publishE2EKeys(const e2eKeyMap& keys, std::string_view def);

// The name a host's key is stored under: the host text trimmed; a remote
// ID without its blanks. So "123 456 7890" and "1234567890" name one host.
std::string e2eKeyName(std::string_view host);
// The entry for a host: under the trimmed text, else under its key name,
// else any entry whose own name comes to the same (an ID whatever its
// blanks, a host name or address whatever its letter case); empty when
// none is set.
std::string lookupE2EKey(const e2eKeyMap& keys, std::string_view host);
// Removes every entry of the host (each spelling that lookupE2EKey finds).
void forgetE2EKey(e2eKeyMap& keys, std::string_view host);

// The key a handshake with the target uses: the host's own key, else the
// default key, else the built-in one.
std::string e2eKeyForHost(std::string_view target);
// Whether the store holds a non-empty key under the key name of the
// target's host (the exact name only, letter case aside).
bool e2eHostHasOwnKey(std::string_view target);
// Whether the key a session with the target should use was saved but
// cannot be read: the host's own key, or, for a host without one, the
// default key. Such a key must be entered again.
bool e2eKeyUnreadable(std::string_view target);
// One sentence on which key a session with the target uses and why.
std::string keyOriginFor(std::string_view target);

// What a save left behind: the table and default key as written (the
// session model puts them into its copy of the preferences) and whether the
// file write worked. The new keys are published either way, so they are
// used until the process ends; a failed write must still be shown to the
// user, since the key will be gone at the next start.
struct savedE2EKeys {
  e2eKeyMap keys;
  std::string pin;
  base::Status written;
};

// Stores, replaces or clears the key of the target's host; an empty target
// means the default key. Holds the prefs-file lock from the read of the
// file to the publication of the new store.
savedE2EKeys saveE2EKeyForHost(std::string_view target, std::string_view key);
// Remembers a key that came with a connect request: an empty key is
// ignored, and the built-in key is stored only while the target would use
// the built-in key anyway, so it never replaces a key that was set.
// nullopt when nothing was stored.
std::optional<savedE2EKeys> setE2EKeyForHost(std::string_view target, std::string_view key);

// "%d digits" when every character is a decimal digit, else
// "%d characters" (characters, not bytes).
std::string keyShape(std::string_view key);

// A new random key: four groups of four symbols joined by "-", from an
// alphabet of 30 that leaves out 0, 1, I, L, O and U.
std::string randomE2EKey();
inline constexpr std::string_view kKeyAlphabet = "23456789ABCDEFGHJKMNPQRSTVWXYZ";

namespace testing {
// Drops the published store, so the next e2eKeys() reads the file again.
void forgetE2EKeyStore();
}  // namespace testing

}  // namespace viewerapp
