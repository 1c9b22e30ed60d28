#include "viewerapp/home/kept_changes.hpp"

#include <algorithm>
#include <system_error>

#include "base/file.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/home/setting_reads.hpp"
#include "viewerapp/home/vyr_home_state.hpp"
#include "viewerapp/session/config_dir.hpp"
#include "viewerapp/session/data_protect.hpp"

namespace viewerapp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;
// The member of a body that holds a PIN or a key.
constexpr std::string_view kSecret = "pin";

// The per-user key that seals the secrets: the viewer preferences' own, in
// the configuration folder above VYR.
fs::path keyFileFor(const fs::path& file) { return protectKeyPath(file.parent_path().parent_path()); }

// The field a secret of a write to the path is sealed for: a value sealed
// for one setting does not open as another's.
std::string sealField(std::string_view path) { return "unsentChange " + std::string(path); }

base::Result<base::OrderedJson> toFile(const keptChange& c, sealedValues& box) {
  base::OrderedJson j = base::OrderedJson::object();
  j["method"] = c.method;
  j["path"] = c.path;
  if (!c.body.is_null()) {
    base::OrderedJson body = c.body;
    if (auto it = body.find(kSecret); it != body.end() && it->is_string()) {
      auto sealed = box.protect(it->get<std::string>(), sealField(c.path));
      if (!sealed) return std::unexpected(sealed.error());
      *it = *sealed;
    }
    j["body"] = std::move(body);
  }
  if (!c.note.empty()) j["note"] = c.note;
  j["sent"] = c.sent;
  if (c.hostHad) j["hostHad"] = *c.hostHad;
  if (!c.mayHold.empty()) {
    base::OrderedJson may = base::OrderedJson::array();
    for (const bool b : c.mayHold) may.push_back(b);
    j["mayHold"] = std::move(may);
  }
  return j;
}

// One change of the file; nothing when it is not one (a hand-edited or
// damaged entry is dropped, not guessed at).
std::optional<keptChange> fromFile(const base::Json& j, sealedValues& box) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  keptChange c;
  auto method = text("method"), path = text("path");
  if (!method || !path || !path->starts_with("/api/")) return std::nullopt;
  c.method = *method;
  c.path = *path;
  if (auto n = text("note")) c.note = *n;
  if (auto it = j.find("sent"); it != j.end() && it->is_boolean()) c.sent = it->get<bool>();
  if (auto it = j.find("hostHad"); it != j.end() && it->is_boolean()) c.hostHad = it->get<bool>();
  if (auto it = j.find("mayHold"); it != j.end() && it->is_array())
    for (const auto& b : *it)
      if (b.is_boolean()) c.mayHold.push_back(b.get<bool>());
  if (auto it = j.find("body"); it != j.end() && it->is_object()) {
    c.body = base::OrderedJson(*it);
    if (auto s = c.body.find(kSecret); s != c.body.end() && s->is_string()) {
      std::string plain = box.unprotect(s->get<std::string>(), sealField(c.path));
      if (stillSealed(plain)) {
        // Its key is gone: the value is not known, and nothing else is sent
        // in its place.
        c.sealedLost = true;
        c.body = base::OrderedJson();
      } else {
        *s = std::move(plain);
      }
    }
  }
  return c;
}

}  // namespace

bool keptChange::resendable() const { return readsBack(path) && body.is_object() && !sealedLost; }

bool keptChange::changedSince(bool held) const {
  // What the Home read of the Host before is not known: nothing tells a
  // change apart.
  if (!hostHad) return false;
  if (held == *hostHad) return false;
  return std::find(mayHold.begin(), mayHold.end(), held) == mayHold.end();
}

fs::path keptChangesFile() { return viewerConfigDir() / "VYR" / "unsent-changes.json"; }

std::vector<keptChange> loadKeptChanges() { return loadKeptChanges(keptChangesFile()); }

std::vector<keptChange> loadKeptChanges(const fs::path& file) {
  auto text = base::readFile(file, kMaxFileBytes);
  if (!text) {
    if (!text.error().is(base::Code::NotFound)) dbg::Quiet("home: {}: {}", file.string(), text.error().message());
    return {};
  }
  auto doc = base::parseJson(*text, base::JsonLimits{kMaxFileBytes, 16});
  const base::Json* list = nullptr;
  if (doc && doc->is_object())
    if (auto it = doc->find("changes"); it != doc->end() && it->is_array()) list = &*it;
  if (!list) {
    // What cannot be read is kept aside, not read again at every start.
    dbg::Quiet("home: {} cannot be read; it is kept aside", file.string());
    (void)base::keepBroken(file);
    return {};
  }
  sealedValues box(keyFileFor(file));
  std::vector<keptChange> out;
  for (const auto& e : *list)
    if (auto c = fromFile(e, box)) out.push_back(std::move(*c));
  return out;
}

base::Status saveKeptChanges(const std::vector<keptChange>& changes) {
  return saveKeptChanges(keptChangesFile(), changes);
}

base::Status saveKeptChanges(const fs::path& file, const std::vector<keptChange>& changes) {
  if (changes.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(base::Error("remove " + file.string() + ": " + ec.message()));
    return {};
  }
  if (auto base = ensureViewerConfigDir(); !base) return std::unexpected(base.error().wrap("keep unsent changes"));
  if (auto st = base::makeDirs(file.parent_path(), 0755); !st)
    return std::unexpected(st.error().wrap("keep unsent changes"));
  sealedValues box(keyFileFor(file));
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& c : changes) {
    auto j = toFile(c, box);
    if (!j) return std::unexpected(j.error().wrap("keep unsent changes"));
    list.push_back(std::move(*j));
  }
  base::OrderedJson doc = base::OrderedJson::object();
  doc["changes"] = std::move(list);
  if (auto st = base::writeFileAtomic(file, base::dumpJson(doc, base::JsonStyle::Indented), 0600); !st)
    return std::unexpected(st.error().wrap("keep unsent changes"));
  return {};
}

std::string keptWaitingText(std::string_view path) {
  return std::string(changeOfPath(path)) + " \u2014 " + std::string(kKeptWaiting);
}

std::string_view heldNowWords(std::string_view path, bool held) {
  if (path == "/api/share") return held ? "sharing is on now" : "sharing is off now";
  if (path == "/api/pin") return held ? "it has an unattended PIN now" : "it has no unattended PIN now";
  if (path == "/api/e2e") return held ? "it uses a custom end-to-end key now" : "it uses the default end-to-end key now";
  if (path == "/api/service") return held ? "its user service is installed now" : "its user service is not installed now";
  if (path == "/api/autostart") return held ? "it starts when you sign in now" : "it does not start when you sign in now";
  if (path == "/api/menuentry") return held ? "VYR is in the application menu now" : "VYR is not in the application menu now";
  return {};
}

}  // namespace viewerapp
