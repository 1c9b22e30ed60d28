/*
 * Keeps one JSON file of Home state and works out the addresses and lists built from it. A load
 * parses the file into a fresh struct, then unseals the keys in place; a save seals a copy, so the
 * caller's struct keeps its plain keys. Both go through readFileInto, whose result lets a load
 * treat missing and damaged alike while a save first sets a damaged file aside. The functions on
 * recents touch no file: they take the old list and return a new one, which the caller has to
 * store.
 */
#include "viewerapp/home/homeprefs.hpp"

#include <set>

#include "base/file.hpp"
#include "base/rfc3339.hpp"
#include "base/strings.hpp"
#include "relay/id.hpp"
#include "viewerapp/session/config_dir.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;

// The per-user key that seals the Home's secrets: the viewer preferences'
// own, in the configuration folder above VYR.
fs::path keyFileFor(const fs::path& file) { return protectKeyPath(file.parent_path().parent_path()); }

// Uses the same three labels as sealSecrets; a new secret needs a line in both. unprotect gives
// back a string and no error, so a load has no failure to handle at this step.
void openSecrets(vyrHomePrefs& p, const fs::path& file) {
  sealedValues box(keyFileFor(file));
  p.E2EKey = box.unprotect(p.E2EKey, "e2eKey");
  for (auto& r : p.Recents) r.Key = box.unprotect(r.Key, "recents.key");
  p.Account.Key = box.unprotect(p.Account.Key, "account.key");
}

// Seals in place and stops at the first failure, which leaves earlier keys sealed and later ones
// plain. Pass a copy that is thrown away on error.
base::Status sealSecrets(vyrHomePrefs& p, const fs::path& file) {
  sealedValues box(keyFileFor(file));
  auto seal = [&](std::string& v, std::string_view field) -> base::Status {
    auto s = box.protect(v, field);
    if (!s) return std::unexpected(s.error());
    v = std::move(*s);
    return {};
  };
  if (auto st = seal(p.E2EKey, "e2eKey"); !st) return st;
  for (auto& r : p.Recents)
    if (auto st = seal(r.Key, "recents.key"); !st) return st;
  return seal(p.Account.Key, "account.key");
}

enum class fileState { missing, whole, damaged };

// Sets p only on whole, so a half-decoded struct never reaches the caller. Every read error except
// NotFound counts as damaged, a refused permission included.
fileState readFileInto(const fs::path& path, vyrHomePrefs& p) {
  auto text = base::readFile(path, kMaxFileBytes);
  if (!text) return text.error().is(base::Code::NotFound) ? fileState::missing : fileState::damaged;
  vyrHomePrefs got;
  if (!base::decodeJson(*text, got, base::JsonLimits{kMaxFileBytes, 64})) return fileState::damaged;
  p = std::move(got);
  return fileState::whole;
}

}  // namespace

void to_json(base::JsonWriter& w, const vyrAccount& a) {
  w.put("email", a.Email).put("key", a.Key).put("company", a.Company);
}
void from_json(base::JsonReader& r, vyrAccount& a) { r.get("email", a.Email).get("key", a.Key).get("company", a.Company); }

void to_json(base::JsonWriter& w, const vyrRecent& r) {
  w.put("target", r.Target).put("lastUsed", base::formatRFC3339Local(r.LastUsed)).opt("key", r.Key);
}

void from_json(base::JsonReader& r, vyrRecent& rec) {
  r.get("target", rec.Target).get("key", rec.Key);
  std::string when;
  r.get("lastUsed", when);
  // An empty time is accepted and leaves LastUsed as it was; a non-empty one that does not parse
  // fails the reader. Returning when the reader has already failed keeps this step from adding a
  // second error.
  if (!r.ok() || when.empty()) return;
  if (auto t = base::parseRFC3339(when)) rec.LastUsed = *t;
  else r.fail("json: lastUsed: not an RFC 3339 time");
}

void to_json(base::JsonWriter& w, const vyrHomePrefs& p) {
  w.put("lastTarget", p.LastTarget).put("e2eKey", p.E2EKey).put("recents", p.Recents).put("account", p.Account);
}

void from_json(base::JsonReader& r, vyrHomePrefs& p) {
  r.get("lastTarget", p.LastTarget).get("e2eKey", p.E2EKey).get("recents", p.Recents).get("account", p.Account);
}

fs::path vyrHomePrefsFile() { return viewerConfigDir() / "VYR" / "desktop.json"; }

vyrHomePrefs loadVYRHomePrefs() {
  const fs::path path = vyrHomePrefsFile();
  vyrHomePrefs p;
  if (readFileInto(path, p) != fileState::whole) return {};
  openSecrets(p, path);
  return p;
}

base::Status saveVYRHomePrefs(const vyrHomePrefs& prefs) {
  auto base = ensureViewerConfigDir();
  if (!base) return std::unexpected(base.error().wrap("save home preferences"));
  const fs::path dir = *base / "VYR";
  if (auto st = base::makeDirs(dir, 0755); !st) return std::unexpected(st.error().wrap("save home preferences"));
  const fs::path path = dir / "desktop.json";
  vyrHomePrefs sealed = prefs;
  if (auto st = sealSecrets(sealed, path); !st) return std::unexpected(st.error().wrap("save home preferences"));
  auto text = base::encodeJson(sealed, base::JsonStyle::Indented);
  if (!text) return std::unexpected(text.error().wrap("save home preferences"));
  // What could not be read is kept aside rather than lost to this write.
  vyrHomePrefs scratch;
  // Comes after sealing and encoding, so a failure there leaves the old file in place. If setting
  // it aside fails, the save stops before the write would replace it.
  if (readFileInto(path, scratch) == fileState::damaged) {
    if (auto kept = base::keepBroken(path); !kept)
      return std::unexpected(kept.error().wrap("save home preferences"));
  }
  if (auto st = base::writeFileAtomic(path, *text, 0600); !st)
    return std::unexpected(st.error().wrap("save home preferences"));
  return {};
}

// " host " becomes "host:9150", while "host:22" is only trimmed. Any colon counts as a port
// already given, so a bare "::1" also stays as it is.
std::string withDefaultPort(std::string_view target) {
  std::string t(base::trimSpace(target));
  if (t.empty() || isVYRID(t) || t.find(':') != std::string::npos) return t;
  return t + ":9150";
}

std::vector<std::string> presenceIDs(const std::vector<vyrRecent>& recents) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : recents) {
    // The cap counts accepted IDs, so plain addresses and repeats use up no place.
    if (out.size() >= kMaxPresenceIDs) break;
    if (!relay::IsID(base::trimSpace(r.Target))) continue;
    std::string id = relay::NormalizeID(r.Target);
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

// Entries are matched by addrKey, not by their text, and the matching old entry goes together with
// its key, even when the new key is empty. With A to F stored, connecting to C gives C, A, B, D,
// E, F; connecting to G gives G, A, B, C, D, E and drops F.
std::vector<vyrRecent> recentsAfterConnect(const std::vector<vyrRecent>& old, std::string_view target,
                                           std::string_view key, base::WallTime now) {
  std::vector<vyrRecent> out;
  out.push_back(vyrRecent{std::string(target), now, std::string(key)});
  const std::string k = addrKey(target);
  for (const auto& r : old) {
    if (out.size() >= kMaxRecents) break;
    if (addrKey(r.Target) != k) out.push_back(r);
  }
  return out;
}

std::vector<vyrRecent> recentsWithout(const std::vector<vyrRecent>& old, std::string_view target) {
  std::vector<vyrRecent> out;
  const std::string k = addrKey(target);
  for (const auto& r : old)
    if (addrKey(r.Target) != k) out.push_back(r);
  return out;
}

}  // namespace viewerapp
