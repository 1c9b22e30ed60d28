#pragma once
// The viewer preferences: the record `prefs`, its file
// "qev-viewer-prefs.json", the process-wide lock that every writer of the
// file holds, and the small process-wide settings served from memory
// (language, UI scale, quiet log, menu docks, host nicknames).
//
// Readers take no lock: the file is only ever replaced whole. Writers hold
// prefsFileLock() from their read of the file to the write, so concurrent
// single-setting writes never lose each other's change. A session model's
// lock and the prefs-file lock are never held together.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_fwd.hpp"

namespace viewerapp {

using textMap = std::map<std::string, std::string>;

// One address-book entry: a target the viewer has reached.
struct bookEntry {
  std::string Addr{};          // "addr": the target as typed
  std::string Name{};          // "name"
  std::string Note{};          // "note", left out when empty
  bool Fav = false;            // "fav", left out when false
  std::int64_t LastSeen = 0;   // "lastSeen": seconds since 1970, left out when 0
  std::string LastPath{};      // "lastPath": kind of the last path that worked
  bool operator==(const bookEntry&) const = default;
};

void to_json(base::JsonWriter& w, const bookEntry& e);
void from_json(base::JsonReader& r, bookEntry& e);

// The viewer's settings, in the order of the keys in the file. A value made
// with prefs{} is the zero record (what a raw read of a missing file gives);
// prefsDefaults() has the defaults of a load.
struct prefs {
  bool Dark = false;                 // "dark": old appearance flag (default true)
  std::string Host{};                // "host": last target typed in a connect form
  int Port = 0;                      // "port": its port, 0 for none
  std::string LocalPath{};           // "localPath": folder of the local file pane
  std::string RemotePath{};          // "remotePath": kept as read
  textMap RemotePaths{};             // "remotePaths": host part -> remote folder
  textMap Nicks{};                   // "nicks": nicknames of hosts
  int LocalSortKey = 0;              // "localSortKey"
  bool LocalSortAsc = false;         // "localSortAsc" (default true)
  int RemoteSortKey = 0;             // "remoteSortKey"
  bool RemoteSortAsc = false;        // "remoteSortAsc" (default true)
  std::vector<int> LocalCols{};      // "localCols": column widths in dp, used when exactly 3
  std::vector<int> RemoteCols{};     // "remoteCols"
  bool ShowHidden = false;           // "showHidden"
  std::string E2EPin{};              // "e2ePin": the default end-to-end key
  textMap E2EKeys{};                 // "e2eKeys": end-to-end key per host key name
  textMap Grants{};                  // "grants": grant token per host key name
  int WinW = 0, WinH = 0;            // "winW", "winH": last window size in dp
  bool HomeDark = false;             // "homeDark": old appearance flag of the Home
  std::vector<bookEntry> Book{};     // "book": the address book
  double UIScale = 0;                // "uiScale": chosen scale, 0 = automatic
  textMap MenuDocks{};               // "menuDocks": section key -> "auto", "bar", "side"
  std::string MenuDock{};            // "menuDock": older single dock of the Screen section
  std::string Relay{};               // "relay": custom relay endpoint
  bool RailFolded = false;           // "railFolded"
  bool QuietLog = false;             // "quietLog"
  std::string Lang{};                // "lang": interface language code
  // The signalling and relay service this installation uses in place of
  // the built-in one (empty: the built-in value). Kept across starts,
  // unlike "relay"; the token key is sealed like the end-to-end keys.
  std::string RelayPlain{};          // "relayPlain": its plain WebSocket endpoint (ws://…)
  std::string RelaySecure{};         // "relaySecure": its secure endpoint (wss://…)
  std::string RelayTokenKey{};       // "relayTokenKey": the key its tokens are signed with
  std::string PortalHost{};          // "portalHost": the portal account service's host[:port]
  int HostApiPort = 0;               // "hostApiPort": this computer's host component's API port; 0: 9150
  bool operator==(const prefs&) const = default;
};

// The record as a load starts it: "dark" and both sort directions true.
prefs prefsDefaults();

// The file: the viewer's configuration folder joined with
// "qev-viewer-prefs.json" (see config_dir.hpp for the folder).
std::filesystem::path prefsPath();

// Defaults, the file over them, then the load-time corrections: an old
// "menuDock" moves into "menuDocks", and a "localPath" that is not an
// existing folder is emptied. Never fails: a missing or broken file gives
// the defaults.
prefs loadPrefs();

// The record exactly as the file holds it: no defaults, no corrections; the
// zero record when the file is missing or broken. Members of the wrong type
// read as missing.
prefs readPrefsRaw();

// Held by every writer of the file, from its read to its write.
std::mutex& prefsFileLock();

// Writes the record as the whole file (two-space indented JSON, mode 0600,
// keys and tokens sealed). A file that is there but could not be read
// whole is first kept aside as "qev-viewer-prefs.json.broken", so a write
// over a damaged file loses nothing. The caller holds prefsFileLock().
base::Status writePrefsLocked(const prefs& p);

// Replaces the file with the bytes: a new temporary file in the same folder
// (mode 0600), flushed and renamed over it; no temporary file is left when
// anything fails, and the old file then stays as it was.
base::Status replacePrefsFile(std::string_view bytes);

// Changes single settings: under the lock, reads the record raw, applies
// change and writes it.
base::Status savePrefsField(const std::function<void(prefs&)>& change);

// Writing a session's copy back: the fields that the single-setting writers
// own ("e2eKeys", "e2ePin", "book", "menuDocks", "quietLog", "uiScale",
// "grants", "relay", "nicks", "lang", "railFolded", and the relay service,
// portal and host API settings, which only the user edits) are taken from
// the file; every other field from the copy.
void mergeWriterOwnedFields(prefs& copy, const prefs& file);
// Under the lock: reads the file raw, merges it into the copy and writes
// the result. The session model copies its record under its own lock,
// releases it and then calls this (as state work).
base::Status saveSessionPrefs(prefs copy);

// The appearance fallback from the old flags: the first of "homeDark" and
// "dark" present in the file decides, true giving mode 0 (dark) and false
// mode 1 (light); nullopt when neither is there or the file does not parse.
std::optional<int> legacyViewerTheme();

// UI scale. The presets, in order; the last is also the upper bound.
inline constexpr std::array<double, 5> uiScalePresets = {1.0, 1.15, 1.3, 1.45, 1.6};
// The effective scale: the stored one clamped to [1, 1.6] (automatic, 0,
// gives 1). Read from the file on first use, then served from memory.
double currentUIScale();
// True when the stored scale is 0 (automatic).
bool uiScaleAuto();
// Stores the scale process-wide and saves "uiScale".
base::Status setUIScale(double scale);
// Stores the scale process-wide only, for a caller that saves "uiScale" on
// a task of its own.
void useUIScale(double scale);

// Menu docks of the session view's sections.
enum dockMode : int { dockAuto = 0, dockBar = 1, dockSide = 2 };
// Section keys in section order (index 0 to 4).
inline constexpr std::array<std::string_view, 5> menuDockSections = {"screen", "files", "tunnel", "chat", "drive"};
// The dock of each section from the file: "bar" 1, "side" 2, else 0.
std::array<dockMode, 5> currentMenuDocks();
// Saves "menuDocks"[section key] = "bar" (1), "side" (2) or "auto" (any
// other mode). A section index above 4 writes nothing.
base::Status setMenuDock(int section, int mode);

// The address book's name for an address, from a process-wide cache keyed
// by addrKey; empty when there is none. Entries whose name equals their
// address apart from letter case give none.
std::string hostNickname(std::string_view addr);
// Trimmed and lowered; of host:port the host alone.
std::string addrKey(std::string_view text);
// Drops the nickname cache; every write of the file does so.
void dropNicknameCache();

// Switches the quiet log to the file's "quietLog".
void ApplyQuietLogPref();
// Switches the quiet log at once, then saves "quietLog".
base::Status setQuietLog(bool on);

// The interface language: the file's "lang" on first use when it is a
// listed language, else "en"; applied to the translations.
std::string currentLang();
// An unlisted code becomes "en"; stores, applies and saves "lang".
base::Status setLang(std::string_view code);
// The same without the save, for a caller that saves "lang" on a task of
// its own; gives the code chosen.
std::string useLang(std::string_view code);

// Saves "railFolded".
base::Status setRailFolded(bool folded);

// The grant token a host last issued, looked up in a record's "grants" as
// end-to-end keys are looked up for a host; empty when there is none.
std::string grantTokenFor(const prefs& p, std::string_view host);
// Saves "grants"[key name of host] = token; an empty token writes nothing.
base::Status saveGrantToken(std::string_view host, std::string_view token);

namespace testing {
// Forgets the process-wide scale, language and nickname cache, so the next
// use reads the file again (tests switch between temporary homes).
void resetPrefsProcessState();
}  // namespace testing

}  // namespace viewerapp
