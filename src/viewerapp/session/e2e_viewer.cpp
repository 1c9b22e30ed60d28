#include "viewerapp/session/e2e_viewer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "base/atomic_shared.hpp"
#include "base/bytes.hpp"
#include "base/strings.hpp"
#include "relay/id.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/target.hpp"

#ifndef VYR_BUILTIN_E2E_KEY
#error "VYR_BUILTIN_E2E_KEY must be set by the build"
#endif

namespace viewerapp {

namespace {

base::AtomicShared<const e2eKeyStore>& storeSlot() {
  static auto* slot = new base::AtomicShared<const e2eKeyStore>();  // outlives detached state work
  return *slot;
}

// A value that could not be opened is no key: it is left out, so the
// default key or the built-in one applies; its name is kept, so the user
// can be told that a key was saved and must be entered again.
std::shared_ptr<const e2eKeyStore> makeStore(const e2eKeyMap& keys, std::string_view def) {
  auto s = std::make_shared<e2eKeyStore>();
  for (const auto& [k, v] : keys) {
    if (!stillSealed(v))
      s->keys.emplace(k, v);
    else
      s->unreadable.insert(k);
  }
  if (!stillSealed(def))
    s->def = std::string(def);
  else
    s->defUnreadable = true;
  return s;
}

// Characters of a UTF-8 text; a byte that starts no valid sequence counts
// as one character. Sets allDigits when every character is 0 to 9.
std::size_t countChars(std::string_view s, bool& allDigits) {
  allDigits = true;
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < '0' || c > '9') allDigits = false;
      ++i;
      continue;
    }
    allDigits = false;
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    if (len > 1 && i + len <= s.size() && base::validUtf8(s.substr(i, len)))
      i += len;
    else
      ++i;
  }
  return n;
}

savedE2EKeys saveLocked(std::string_view target, std::string_view key) {
  const std::string host = targetHost(target);
  prefs p = readPrefsRaw();
  if (host.empty()) {
    p.E2EPin = std::string(key);
  } else {
    forgetE2EKey(p.E2EKeys, host);
    if (!key.empty()) p.E2EKeys[e2eKeyName(host)] = std::string(key);
  }
  savedE2EKeys out;
  out.written = writePrefsLocked(p);
  // Published even when the write failed: the key is then used until the
  // process ends, and the caller reports that it was not stored.
  publishE2EKeys(p.E2EKeys, p.E2EPin);
  out.keys = std::move(p.E2EKeys);
  out.pin = std::move(p.E2EPin);
  return out;
}

// Whether a stored entry's name and a key name name one host: an ID
// whatever its blanks, anything else whatever its letter case.
bool sameKeyName(std::string_view stored, std::string_view name) {
  return base::equalFold(e2eKeyName(stored), name);
}

// The key stored under exactly the key name, letter case aside; empty when
// none.
std::string ownKey(const e2eKeyMap& keys, const std::string& name) {
  if (name.empty()) return {};
  if (auto it = keys.find(name); it != keys.end() && !it->second.empty()) return it->second;
  for (const auto& [k, v] : keys)
    if (!v.empty() && base::equalFold(k, name)) return v;
  return {};
}

}  // namespace

std::string_view builtinE2EKey() { return VYR_BUILTIN_E2E_KEY; }

std::shared_ptr<const e2eKeyStore> e2eKeys() {
  auto& slot = storeSlot();
  if (auto s = slot.load()) return s;
  prefs p = loadPrefs();
  std::shared_ptr<const e2eKeyStore> fresh = makeStore(p.E2EKeys, p.E2EPin);
  std::shared_ptr<const e2eKeyStore> none;
  // A store published while the file was being read is newer than the file
  // we read, so it wins.
  if (slot.compare_exchange_strong(none, fresh)) return fresh;
  return none;
}

void publishE2EKeys(const e2eKeyMap& keys, std::string_view def) { storeSlot().store(makeStore(keys, def)); }

std::string e2eKeyName(std::string_view host) {
  std::string_view t = base::trimSpace(host);
  if (relay::IsID(t)) return relay::NormalizeID(t);
  return std::string(t);
}

std::string lookupE2EKey(const e2eKeyMap& keys, std::string_view host) {
  if (keys.empty()) return {};
  // A value that could not be opened counts as none (keys and grant tokens).
  auto usable = [](const std::string& v) { return !v.empty() && !stillSealed(v); };
  if (auto it = keys.find(std::string(base::trimSpace(host))); it != keys.end() && usable(it->second))
    return it->second;
  const std::string name = e2eKeyName(host);
  if (auto it = keys.find(name); it != keys.end() && usable(it->second)) return it->second;
  // A hand-edited file may hold an ID with its blanks in other places, and
  // a host name or address is the same host in any letter case.
  for (const auto& [k, v] : keys)
    if (usable(v) && sameKeyName(k, name)) return v;
  return {};
}

void forgetE2EKey(e2eKeyMap& keys, std::string_view host) {
  if (keys.empty()) return;
  keys.erase(std::string(base::trimSpace(host)));
  const std::string name = e2eKeyName(host);
  keys.erase(name);
  std::erase_if(keys, [&](const auto& kv) { return sameKeyName(kv.first, name); });
}

std::string e2eKeyForHost(std::string_view target) {
  auto store = e2eKeys();
  std::string key = lookupE2EKey(store->keys, targetHost(target));
  if (!key.empty()) return key;
  if (!store->def.empty()) return store->def;
  return std::string(builtinE2EKey());
}

bool e2eHostHasOwnKey(std::string_view target) {
  auto store = e2eKeys();
  return !ownKey(store->keys, e2eKeyName(targetHost(target))).empty();
}

namespace {

// Whether a key saved under any spelling of the host's name could not be read.
bool ownUnreadable(const e2eKeyStore& store, std::string_view host) {
  const std::string name = e2eKeyName(host);
  return std::any_of(store.unreadable.begin(), store.unreadable.end(),
                     [&](const std::string& k) { return sameKeyName(k, name); });
}

}  // namespace

bool e2eKeyUnreadable(std::string_view target) {
  auto store = e2eKeys();
  const std::string host = targetHost(target);
  if (!lookupE2EKey(store->keys, host).empty()) return false;
  if (ownUnreadable(*store, host)) return true;
  return store->def.empty() && store->defUnreadable;
}

std::string keyOriginFor(std::string_view target) {
  auto store = e2eKeys();
  const std::string host = targetHost(target);
  if (std::string own = ownKey(store->keys, e2eKeyName(host)); !own.empty())
    return uitext::FillTexts(uitext::T("using the key saved for %s (not the default) — %s"), {host, keyShape(own)});
  // A key that was saved but cannot be read is not the same as none: the
  // host that was given it refuses any other, so the user must enter it again.
  // Said in the user's language (the connectivity test shows it as a line).
  const std::string_view fallback = uitext::T(!store->def.empty() ? "your default key" : "the built-in public key");
  if (lookupE2EKey(store->keys, host).empty() && ownUnreadable(*store, host))
    return uitext::FillTexts(
        uitext::T("the key saved for %s could not be read (what unlocks the saved keys on this computer is gone or was "
                  "replaced) — enter it again and save it. Until then %s is used, which a host with its own key refuses."),
        {host, fallback});
  if (store->def.empty() && store->defUnreadable)
    return std::string(uitext::T(
        "your default key could not be read (what unlocks the saved keys on this computer is gone or was replaced) — "
        "enter it again and save it. Until then the built-in public key is used, which a host that was given a key "
        "refuses."));
  if (!store->def.empty())
    return uitext::FillTexts(uitext::T("using YOUR DEFAULT key, because nothing is saved for %s — %s. If this machine "
                                       "has its own key, save it against the address."),
                             {host, keyShape(store->def)});
  return std::string(uitext::T("using the BUILT-IN public key, because neither this machine nor your default has one "
                               "set. A host that was given a key will refuse this."));
}

savedE2EKeys saveE2EKeyForHost(std::string_view target, std::string_view key) {
  // Such a key would read back as a value that could not be opened.
  if (stillSealed(key)) {
    savedE2EKeys out;
    auto store = e2eKeys();
    out.keys = store->keys;
    out.pin = store->def;
    out.written = base::fail(base::Code::Invalid,
                             fmt::format("a key may not begin with \"{}\" — choose another key", kSealedPrefix));
    return out;
  }
  std::lock_guard lk(prefsFileLock());
  return saveLocked(target, key);
}

std::optional<savedE2EKeys> setE2EKeyForHost(std::string_view target, std::string_view key) {
  if (key.empty()) return std::nullopt;
  if (key == builtinE2EKey() && e2eKeyForHost(target) != builtinE2EKey()) return std::nullopt;
  return saveE2EKeyForHost(target, key);
}

std::string keyShape(std::string_view key) {
  bool digits = false;
  std::size_t n = countChars(key, digits);
  return uitext::FillTexts(uitext::T(digits ? "%s digits" : "%s characters"), {std::to_string(n)});
}

std::string randomE2EKey() {
  static_assert(kKeyAlphabet.size() == 30);
  std::string out;
  out.reserve(19);
  std::array<std::uint8_t, 32> pool{};
  std::size_t used = pool.size();
  for (int sym = 0; sym < 16;) {
    if (used == pool.size()) {
      base::randomBytes(pool);  // aborts the process when the kernel has no randomness
      used = 0;
    }
    std::uint8_t b = pool[used++];
    // 240 is the largest multiple of 30 that fits a byte; higher bytes would
    // favour the first symbols.
    if (b >= 240) continue;
    if (sym > 0 && sym % 4 == 0) out.push_back('-');
    out.push_back(kKeyAlphabet[b % 30]);
    ++sym;
  }
  return out;
}

namespace testing {
void forgetE2EKeyStore() { storeSlot().store(nullptr); }
}  // namespace testing

}  // namespace viewerapp
