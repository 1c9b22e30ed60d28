/*
 * Reads and writes the viewer's preferences file and serves the scale, language and address-book
 * names taken from it. A read decodes member by member and then opens the sealed secrets; a write
 * seals a copy, sets a damaged file aside and replaces the file atomically. savePrefsField and
 * saveSessionPrefs hold prefsFileLock across read, change and write, so that one save does not
 * undo another. Scale and language are loaded once, on first use, and live in atomics afterwards;
 * their setters change the running value first and the file second.
 */
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/nicks.hpp"

#include <cstdio>
#include <atomic>
#include <memory>
#include <system_error>
#include <utility>

#include "base/file.hpp"
#include "base/fill_cache.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/config_dir.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefsFile = "qev-viewer-prefs.json";
// Far above any real file (the address book keeps 20 recent entries), but a
// bound on what a planted file can make us read.
constexpr std::size_t kMaxPrefsBytes = std::size_t(4) << 20;

// ---- reading, tolerant of members of the wrong type ----

// Decodes one member when present; a member that does not fit its field
// is skipped (the field keeps its value) and marks the read as damaged.
template <class T>
void readMember(const base::JsonReader& r, std::string_view key, T& out, bool& damaged) {
  const base::Json* v = r.find(key);
  if (!v) return;
  // Decoding goes into a copy, so a decode that fails part way cannot leave the field half
  // changed.
  T tmp = out;
  if (auto st = base::JsonReader::decodeValue(std::string(key), *v, tmp); !st) {
    damaged = true;
    return;
  }
  out = std::move(tmp);
}

// A map of texts, entry by entry, so one bad entry does not cost the rest.
void readTextMap(const base::JsonReader& r, std::string_view key, textMap& out, bool& damaged) {
  const base::Json* v = r.find(key);
  if (!v || v->is_null()) return;
  if (!v->is_object()) {
    damaged = true;
    return;
  }
  // Built aside and moved in whole, so the file's map replaces what out held instead of merging
  // with it. A null entry becomes an empty text without counting as damage; a number, say, is left
  // out and does count.
  textMap m;
  for (const auto& [k, e] : v->items()) {
    if (e.is_string())
      m[k] = e.get<std::string>();
    else if (e.is_null())
      m[k];
    else
      damaged = true;
  }
  out = std::move(m);
}

void readBookEntry(const base::Json& j, bookEntry& e, bool& damaged) {
  base::JsonReader r(j);
  readMember(r, "addr", e.Addr, damaged);
  readMember(r, "name", e.Name, damaged);
  readMember(r, "note", e.Note, damaged);
  readMember(r, "fav", e.Fav, damaged);
  readMember(r, "lastSeen", e.LastSeen, damaged);
  readMember(r, "lastPath", e.LastPath, damaged);
}

void readBook(const base::JsonReader& r, std::vector<bookEntry>& out, bool& damaged) {
  const base::Json* v = r.find("book");
  if (!v || v->is_null()) return;
  if (!v->is_array()) {
    damaged = true;
    return;
  }
  std::vector<bookEntry> book;
  for (const auto& j : *v) {
    if (!j.is_object()) {
      damaged = true;
      continue;
    }
    // An object with one bad member is kept, with that field at its default; only an element that
    // is no object is dropped.
    bookEntry e;
    readBookEntry(j, e, damaged);
    book.push_back(std::move(e));
  }
  out = std::move(book);
}

// Fills p from the document, member by member. Returns false when some
// member did not fit.
bool decodePrefs(const base::Json& doc, prefs& p) {
  // The readers set this and never clear it, so one misfit marks the document while the members
  // after it are still read.
  bool damaged = false;
  base::JsonReader r(doc);
  readMember(r, "dark", p.Dark, damaged);
  readMember(r, "host", p.Host, damaged);
  readMember(r, "port", p.Port, damaged);
  readMember(r, "localPath", p.LocalPath, damaged);
  readMember(r, "remotePath", p.RemotePath, damaged);
  readTextMap(r, "remotePaths", p.RemotePaths, damaged);
  readTextMap(r, "nicks", p.Nicks, damaged);
  readMember(r, "localSortKey", p.LocalSortKey, damaged);
  readMember(r, "localSortAsc", p.LocalSortAsc, damaged);
  readMember(r, "remoteSortKey", p.RemoteSortKey, damaged);
  readMember(r, "remoteSortAsc", p.RemoteSortAsc, damaged);
  readMember(r, "localCols", p.LocalCols, damaged);
  readMember(r, "remoteCols", p.RemoteCols, damaged);
  readMember(r, "showHidden", p.ShowHidden, damaged);
  readMember(r, "e2ePin", p.E2EPin, damaged);
  readTextMap(r, "e2eKeys", p.E2EKeys, damaged);
  readTextMap(r, "grants", p.Grants, damaged);
  readMember(r, "winW", p.WinW, damaged);
  readMember(r, "winH", p.WinH, damaged);
  readMember(r, "homeDark", p.HomeDark, damaged);
  readBook(r, p.Book, damaged);
  readMember(r, "uiScale", p.UIScale, damaged);
  readTextMap(r, "menuDocks", p.MenuDocks, damaged);
  readMember(r, "menuDock", p.MenuDock, damaged);
  readMember(r, "relay", p.Relay, damaged);
  readMember(r, "railFolded", p.RailFolded, damaged);
  readMember(r, "quietLog", p.QuietLog, damaged);
  readMember(r, "lang", p.Lang, damaged);
  readMember(r, "relayPlain", p.RelayPlain, damaged);
  readMember(r, "relaySecure", p.RelaySecure, damaged);
  readMember(r, "relayTokenKey", p.RelayTokenKey, damaged);
  readMember(r, "portalHost", p.PortalHost, damaged);
  readMember(r, "hostApiPort", p.HostApiPort, damaged);
  return !damaged;
}

// Only damaged makes writePrefsLocked move the old file aside. Reading for use goes through
// readInto, which does not look at the state.
enum class fileState {
  missing,  // no file
  whole,    // read and decoded completely
  damaged,  // there, but unreadable, not JSON, too large, or with members that did not fit
  refused,  // a link or not a regular file: never read, never replaced
};

// Reads the file over p (values still sealed).
fileState readPrefsFile(const fs::path& path, prefs& p) {
  auto text = base::readFile(path, kMaxPrefsBytes);
  if (!text) {
    if (text.error().is(base::Code::NotFound)) return fileState::missing;
    if (text.error().is(base::Code::Refused)) return fileState::refused;
    return fileState::damaged;
  }
  auto doc = base::parseJson(*text, base::JsonLimits{kMaxPrefsBytes, 64});
  if (!doc || !doc->is_object()) return fileState::damaged;
  // A broken member leaves the members before and after it; the whole file
  // is still kept aside before the next write.
  return decodePrefs(*doc, p) ? fileState::whole : fileState::damaged;
}

void unsealSecrets(prefs& p, const fs::path& dir) {
  sealedValues box(protectKeyPath(dir));
  int unopened = 0;
  // The field names are the ones sealSecrets passes to protect; keep the two functions alike when
  // a secret is added or renamed.
  auto open = [&](std::string& v, std::string_view field) {
    v = box.unprotect(v, field);
    if (stillSealed(v)) ++unopened;
  };
  open(p.E2EPin, "e2ePin");
  for (auto& [k, v] : p.E2EKeys) open(v, "e2eKeys");
  for (auto& [k, v] : p.Grants) open(v, "grants");
  open(p.RelayTokenKey, "relayTokenKey");
  // Every read of the preferences comes through here, so the exchange keeps the message to once
  // per process.
  static std::atomic<bool> said{false};
  if (unopened > 0 && !said.exchange(true))
    dbg::Quiet("preferences: {} stored key(s) or token(s) could not be opened — their key file is gone or another; "
               "they are kept but not used",
               unopened);
}

// Seals in place and stops at the first failure, which can leave p partly sealed. The caller
// therefore passes a copy and gives up the write on an error.
base::Status sealSecrets(prefs& p, const fs::path& dir) {
  sealedValues box(protectKeyPath(dir));
  auto pin = box.protect(p.E2EPin, "e2ePin");
  if (!pin) return std::unexpected(pin.error());
  p.E2EPin = std::move(*pin);
  auto relayKey = box.protect(p.RelayTokenKey, "relayTokenKey");
  if (!relayKey) return std::unexpected(relayKey.error());
  p.RelayTokenKey = std::move(*relayKey);
  for (textMap* m : {&p.E2EKeys, &p.Grants}) {
    const char* field = m == &p.E2EKeys ? "e2eKeys" : "grants";
    for (auto& [k, v] : *m) {
      auto s = box.protect(v, field);
      if (!s) return std::unexpected(s.error());
      v = std::move(*s);
    }
  }
  return {};
}

// With no file the result is built on the values passed in, and with a damaged one on those plus
// whatever could be decoded. The caller is not told which it was.
prefs readInto(prefs p) {
  const fs::path path = prefsPath();
  readPrefsFile(path, p);
  unsealSecrets(p, path.parent_path());
  return p;
}

// ---- writing ----

void writePrefs(base::JsonWriter& w, const prefs& p) {
  // The file is rebuilt from these members alone. A new preference needs a line here and one in
  // decodePrefs under the same name, or the next save loses it.
  w.put("dark", p.Dark);
  w.put("host", p.Host);
  w.put("port", p.Port);
  w.put("localPath", p.LocalPath);
  w.put("remotePath", p.RemotePath);
  w.opt("remotePaths", p.RemotePaths);
  w.opt("nicks", p.Nicks);
  w.opt("localSortKey", p.LocalSortKey);
  w.put("localSortAsc", p.LocalSortAsc);
  w.opt("remoteSortKey", p.RemoteSortKey);
  w.put("remoteSortAsc", p.RemoteSortAsc);
  w.opt("localCols", p.LocalCols);
  w.opt("remoteCols", p.RemoteCols);
  w.opt("showHidden", p.ShowHidden);
  w.put("e2ePin", p.E2EPin);
  w.opt("e2eKeys", p.E2EKeys);
  w.opt("grants", p.Grants);
  w.opt("winW", p.WinW);
  w.opt("winH", p.WinH);
  w.opt("homeDark", p.HomeDark);
  w.opt("book", p.Book);
  w.opt("uiScale", p.UIScale);
  w.opt("menuDocks", p.MenuDocks);
  w.opt("menuDock", p.MenuDock);
  w.opt("relay", p.Relay);
  w.opt("railFolded", p.RailFolded);
  w.opt("quietLog", p.QuietLog);
  w.opt("lang", p.Lang);
  w.opt("relayPlain", p.RelayPlain);
  w.opt("relaySecure", p.RelaySecure);
  w.opt("relayTokenKey", p.RelayTokenKey);
  w.opt("portalHost", p.PortalHost);
  w.opt("hostApiPort", p.HostApiPort);
}

// ---- process-wide settings ----

struct processState {
  std::mutex initMu;  // serialises the first reads of scale and language
  std::atomic<bool> scaleReady{false};
  std::atomic<double> rawScale{0};
  std::atomic<bool> langReady{false};
  std::atomic<int> langIndex{0};
  // The address book's names by addrKey.
  base::FillCache<textMap> nicks;
};

processState& state() {
  static processState* s = new processState;  // outlives detached state work
  return *s;
}

const std::vector<uitext::Lang>& langs() {
  static const std::vector<uitext::Lang> l = uitext::Langs();
  return l;
}

int langIndexOf(std::string_view code) {
  const auto& l = langs();
  for (std::size_t i = 0; i < l.size(); ++i)
    if (l[i].Code == code) return int(i);
  return -1;
}

// Without an "en" entry the first language is used, so the list must hold at least one; callers
// index it with the result unchecked.
int englishIndex() {
  int i = langIndexOf("en");
  return i < 0 ? 0 : i;
}

void ensureScale() {
  auto& s = state();
  // Pairs with the release store at the end: a thread that sees the flag set also sees the scale
  // stored before it. Later calls pass without the lock.
  if (s.scaleReady.load(std::memory_order_acquire)) return;
  std::lock_guard lk(s.initMu);
  // Another thread may have done the load while this one waited for the lock.
  if (s.scaleReady.load(std::memory_order_relaxed)) return;
  s.rawScale.store(loadPrefs().UIScale, std::memory_order_relaxed);
  s.scaleReady.store(true, std::memory_order_release);
}

void ensureLang() {
  auto& s = state();
  if (s.langReady.load(std::memory_order_acquire)) return;
  std::lock_guard lk(s.initMu);
  if (s.langReady.load(std::memory_order_relaxed)) return;
  // A code that is empty or not in the list counts as English. The flag is raised only after
  // uitext has its language, so whoever finds it set can rely on both.
  int i = langIndexOf(loadPrefs().Lang);
  if (i < 0) i = englishIndex();
  s.langIndex.store(i, std::memory_order_relaxed);
  uitext::Set(langs()[std::size_t(i)].Code);
  s.langReady.store(true, std::memory_order_release);
}

}  // namespace

void to_json(base::JsonWriter& w, const bookEntry& e) {
  w.put("addr", e.Addr);
  w.put("name", e.Name);
  w.opt("note", e.Note);
  w.opt("fav", e.Fav);
  w.opt("lastSeen", e.LastSeen);
  w.opt("lastPath", e.LastPath);
}

// readBook does not come through here but decodes with readBookEntry, so a new member of an entry
// belongs in both, and in to_json.
void from_json(base::JsonReader& r, bookEntry& e) {
  r.get("addr", e.Addr).get("name", e.Name).get("note", e.Note);
  r.get("fav", e.Fav).get("lastSeen", e.LastSeen).get("lastPath", e.LastPath);
}

// Members absent from the file leave their field alone, so these values hold until the file has
// its own. readPrefsRaw starts from a plain prefs{} instead.
prefs prefsDefaults() {
  prefs p;
  p.Dark = true;
  p.LocalSortAsc = true;
  p.RemoteSortAsc = true;
  return p;
}

fs::path prefsPath() { return viewerConfigDir() / kPrefsFile; }

prefs loadPrefs() {
  prefs p = readInto(prefsDefaults());
  // The older single dock setting is taken as that of the "screen" section, but only when no
  // per-section map was read: menuDock "side" alone gives {"screen": "side"}.
  if (p.MenuDocks.empty() && !p.MenuDock.empty()) p.MenuDocks = {{"screen", p.MenuDock}};
  if (!p.LocalPath.empty()) {
    // The error code overload does not throw, so a path that cannot be examined is cleared like
    // one that is gone.
    std::error_code ec;
    if (!fs::is_directory(p.LocalPath, ec)) p.LocalPath.clear();
  }
  return p;
}

// The basis for saving: it leaves out the adjustments of loadPrefs, which would otherwise reach
// the file. A LocalPath on a drive that is not mounted just now thus survives an unrelated save.
prefs readPrefsRaw() { return readInto(prefs{}); }

std::mutex& prefsFileLock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// Writes the bytes as they are. Unlike writePrefsLocked it does no sealing, keeps no damaged file
// aside and drops no cache, and it does not take prefsFileLock itself.
base::Status replacePrefsFile(std::string_view bytes) {
  auto dir = ensureViewerConfigDir();
  if (!dir) return std::unexpected(dir.error().wrap("save preferences"));
  return base::writeFileAtomic(*dir / kPrefsFile, bytes, 0600);
}

// Does not take prefsFileLock; the two save functions below call it with the lock held, from their
// read of the file to the end of the write.
base::Status writePrefsLocked(const prefs& p) {
  auto dir = ensureViewerConfigDir();
  if (!dir) return std::unexpected(dir.error().wrap("save preferences"));
  const fs::path path = *dir / kPrefsFile;

  // The caller's values stay in the clear. Sealing and formatting both finish before the file on
  // disk is touched, so a failure in either leaves it as it was.
  prefs sealed = p;
  if (auto st = sealSecrets(sealed, *dir); !st) return std::unexpected(st.error().wrap("save preferences"));
  base::JsonWriter w;
  writePrefs(w, sealed);
  auto text = w.dump(base::JsonStyle::Indented);
  if (!text) return std::unexpected(text.error().wrap("save preferences"));

  // What the writer read of a damaged file is all it could read; the file
  // itself is kept so nothing in it is lost to this write.
  prefs scratch;
  std::optional<fs::path> aside;
  if (readPrefsFile(path, scratch) == fileState::damaged) {
    // When the damaged file cannot be moved aside the save fails, rather than writing over it.
    auto moved = base::keepBroken(path);
    if (!moved) return std::unexpected(moved.error().wrap("save preferences"));
    aside = *moved;
  }
  auto st = base::writeFileAtomic(path, *text, 0600);
  // Without a new file, the damaged one goes back where it was.
  if (!st && aside) ::rename(aside->c_str(), path.c_str());
  // Dropped after the write: a lookup between an earlier drop and the write would fill the cache
  // from the old file and keep it.
  dropNicknameCache();
  return st;
}

// Applies the change to what the file holds now, not to a copy read earlier, so only the fields it
// touches differ. The change runs under a lock that is not recursive and so must not save
// preferences itself.
base::Status savePrefsField(const std::function<void(prefs&)>& change) {
  std::lock_guard lk(prefsFileLock());
  prefs p = readPrefsRaw();
  change(p);
  return writePrefsLocked(p);
}

// A session's copy may be older than the file, and these fields have been saved on their own
// since. With a copy at scale 1 and a file at 1.5, the save keeps 1.5. A field that gets its own
// savePrefsField writer belongs in this list, or the next session save puts the old value back.
void mergeWriterOwnedFields(prefs& copy, const prefs& file) {
  copy.E2EKeys = file.E2EKeys;
  copy.E2EPin = file.E2EPin;
  copy.Book = file.Book;
  copy.MenuDocks = file.MenuDocks;
  copy.QuietLog = file.QuietLog;
  copy.UIScale = file.UIScale;
  copy.Grants = file.Grants;
  copy.Relay = file.Relay;
  copy.Nicks = file.Nicks;
  copy.Lang = file.Lang;
  copy.RailFolded = file.RailFolded;
  copy.RelayPlain = file.RelayPlain;
  copy.RelaySecure = file.RelaySecure;
  copy.RelayTokenKey = file.RelayTokenKey;
  copy.PortalHost = file.PortalHost;
  copy.HostApiPort = file.HostApiPort;
}

// What the merge does not list, such as paths, sort order and window size, is taken from the
// session's copy.
base::Status saveSessionPrefs(prefs copy) {
  std::lock_guard lk(prefsFileLock());
  mergeWriterOwnedFields(copy, readPrefsRaw());
  return writePrefsLocked(copy);
}

// Looks at the document itself, since loadPrefs would fill in a default for a missing "dark". The
// first key that holds a boolean decides, true giving 0 and false 1: homeDark false with dark true
// gives 1. No usable key gives nothing.
std::optional<int> legacyViewerTheme() {
  auto text = base::readFile(prefsPath(), kMaxPrefsBytes);
  if (!text) return std::nullopt;
  auto doc = base::parseJson(*text, base::JsonLimits{kMaxPrefsBytes, 64});
  if (!doc || !doc->is_object()) return std::nullopt;
  base::JsonReader r(*doc);
  for (std::string_view key : {"homeDark", "dark"}) {
    const base::Json* v = r.find(key);
    if (v && v->is_boolean()) return v->get<bool>() ? 0 : 1;
  }
  return std::nullopt;
}

double currentUIScale() {
  ensureScale();
  double raw = state().rawScale.load(std::memory_order_relaxed);
  if (!(raw >= 1)) return 1;  // automatic, below 1, or not a number
  if (raw > uiScalePresets.back()) return uiScalePresets.back();
  return raw;
}

// Only exactly 0 means automatic. A stored 0.5 is also shown as 1 by currentUIScale but is not
// automatic.
bool uiScaleAuto() {
  ensureScale();
  return state().rawScale.load(std::memory_order_relaxed) == 0;
}

void useUIScale(double scale) {
  // The file's value has to be loaded first; otherwise the first read after this would load it
  // over the scale set here.
  ensureScale();
  state().rawScale.store(scale, std::memory_order_relaxed);
}

// The new scale is in use even when the write fails; the status tells only about the file.
base::Status setUIScale(double scale) {
  useUIScale(scale);
  return savePrefsField([scale](prefs& p) { p.UIScale = scale; });
}

// A section with no entry, or with a text other than "bar" and "side", keeps the zero mode from
// the initialiser. The result follows the order of menuDockSections, which must not outgrow its
// five places.
std::array<dockMode, 5> currentMenuDocks() {
  std::array<dockMode, 5> out{};
  const prefs p = loadPrefs();
  for (std::size_t i = 0; i < menuDockSections.size(); ++i) {
    auto it = p.MenuDocks.find(std::string(menuDockSections[i]));
    if (it == p.MenuDocks.end()) continue;
    if (it->second == "bar") out[i] = dockBar;
    if (it->second == "side") out[i] = dockSide;
  }
  return out;
}

base::Status setMenuDock(int section, int mode) {
  // A section out of range is ignored and reported as success, with nothing written.
  if (section < 0 || std::size_t(section) >= menuDockSections.size()) return {};
  const char* value = mode == dockBar ? "bar" : mode == dockSide ? "side" : "auto";
  const std::string key(menuDockSections[std::size_t(section)]);
  return savePrefsField([&](prefs& p) { p.MenuDocks[key] = value; });
}

// Lower case and without the port, so one host reached on two ports shares a key. Text that does
// not split is used whole.
std::string addrKey(std::string_view text) {
  std::string t = base::toLower(base::trimSpace(text));
  if (auto hp = splitHostPort(t)) return std::move(hp->host);
  return t;
}

std::string hostNickname(std::string_view addr) {
  // Kept only when no write dropped the cache meanwhile, so a map built
  // from an older file never outlives the write that replaced it.
  auto names = state().nicks.get([] {
    textMap m;
    for (const bookEntry& e : loadPrefs().Book) {
      // A name that merely repeats the address, whatever its case, is no nickname. Of several
      // entries with the same key, the last one in the book wins.
      if (e.Name.empty() || base::equalFold(e.Name, e.Addr)) continue;
      m[addrKey(e.Addr)] = e.Name;
    }
    return m;
  });
  auto it = names->find(addrKey(addr));
  return it == names->end() ? std::string() : it->second;
}

void dropNicknameCache() {
  state().nicks.drop();
  dropNickCache();  // the host nicknames of "nicks" are read again too
}

void ApplyQuietLogPref() { dbg::SetQuiet(loadPrefs().QuietLog); }

// The switch takes effect before the write and stays in effect if the write fails.
base::Status setQuietLog(bool on) {
  dbg::SetQuiet(on);
  return savePrefsField([on](prefs& p) { p.QuietLog = on; });
}

std::string currentLang() {
  ensureLang();
  return std::string(langs()[std::size_t(state().langIndex.load(std::memory_order_relaxed))].Code);
}

std::string useLang(std::string_view code) {
  int i = langIndexOf(code);
  if (i < 0) i = englishIndex();
  const std::string chosen(langs()[std::size_t(i)].Code);
  // Before the store, for the same reason as in useUIScale: a later first load would put the
  // file's language back.
  ensureLang();
  state().langIndex.store(i, std::memory_order_relaxed);
  uitext::Set(chosen);
  return chosen;
}

base::Status setLang(std::string_view code) {
  // Saves the code really chosen, so an unknown one is stored as the fallback language and not as
  // given.
  const std::string chosen = useLang(code);
  return savePrefsField([&](prefs& p) { p.Lang = chosen; });
}

base::Status setRailFolded(bool folded) {
  return savePrefsField([folded](prefs& p) { p.RailFolded = folded; });
}

std::string grantTokenFor(const prefs& p, std::string_view host) { return lookupE2EKey(p.Grants, host); }

base::Status saveGrantToken(std::string_view host, std::string_view token) {
  // An empty token changes nothing; in particular it does not remove one stored earlier.
  if (token.empty()) return {};
  // Stored under the name form of the end-to-end keys, because grantTokenFor searches this map
  // with lookupE2EKey.
  const std::string name = e2eKeyName(host);
  const std::string tok(token);
  return savePrefsField([&](prefs& p) { p.Grants[name] = tok; });
}

namespace testing {
void resetPrefsProcessState() {
  auto& s = state();
  // Waits for a first load in progress. Clearing the flags is enough: the old values stay in place
  // until the next getter reads the file again.
  std::lock_guard lk(s.initMu);
  s.scaleReady.store(false);
  s.langReady.store(false);
  dropNicknameCache();
}
}  // namespace testing

}  // namespace viewerapp
