#include "viewerapp/home/setting_reads.hpp"

namespace viewerapp {

namespace {

constexpr std::string_view kShare = "/api/share", kPin = "/api/pin", kKey = "/api/e2e", kService = "/api/service",
                           kAutostart = "/api/autostart", kMenu = "/api/menuentry";

// The written PIN or key is empty (it turns the setting off).
bool writesNone(const base::OrderedJson& body) {
  auto it = body.find("pin");
  return it == body.end() || !it->is_string() || it->get<std::string>().empty();
}

// The host component's settings that are installed or not.
bool installs(std::string_view path) { return path == kService || path == kAutostart || path == kMenu; }

// Whether the body installs (true) or removes (false) the setting.
std::optional<bool> installWanted(std::string_view path, const base::OrderedJson& body) {
  auto it = body.find("action");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  const std::string action = it->get<std::string>();
  if (action == "install") return true;
  if (action == (path == kMenu ? "remove" : "uninstall")) return false;
  return std::nullopt;
}

// "installed" of a read of the path.
template <class T>
std::optional<bool> readInstalled(const localHostClient& c, std::string_view path) {
  auto r = c.get(path);
  if (!r || r->statusCode != 200) return std::nullopt;
  T v;
  if (!decodeBody(*r, v)) return std::nullopt;
  return v.Installed;
}

}  // namespace

bool flagIsWholeValue(std::string_view path) { return path == kShare || installs(path); }

bool readsBack(std::string_view path) { return path == kShare || path == kPin || path == kKey || installs(path); }

std::optional<bool> readBackSetting(const localHostClient& c, std::string_view path) {
  if (path == kShare || path == kPin) {
    auto st = fetchVYRHost(c);
    if (!st) return std::nullopt;
    return path == kShare ? st->Sharing : st->PinSet;
  }
  if (path == kKey) {
    auto r = c.get(kKey);
    if (!r || r->statusCode != 200) return std::nullopt;
    vyrE2EStatus e;
    if (!decodeBody(*r, e)) return std::nullopt;
    return e.Custom;
  }
  if (path == kService) return readInstalled<vyrServiceStatus>(c, path);
  if (path == kAutostart) return readInstalled<vyrAutostartStatus>(c, path);
  if (path == kMenu) return readInstalled<vyrMenuStatus>(c, path);
  return std::nullopt;
}

std::optional<bool> flagWritten(std::string_view path, const base::OrderedJson& body) {
  if (path == kShare) {
    auto it = body.find("on");
    return it != body.end() && it->is_boolean() && it->get<bool>();
  }
  if (path == kPin || path == kKey) return !writesNone(body);
  if (installs(path)) return installWanted(path, body);
  return std::nullopt;
}

heldWords wordsForHeld(std::string_view path, bool held, const base::OrderedJson& body) {
  if (path == kShare) {
    if (held == *flagWritten(path, body)) return {true, {}};
    return {false, held ? kHeldSharingOn : kHeldSharingOff};
  }
  const bool none = writesNone(body);
  // No PIN (the default key) is told apart from any other value; two PINs
  // (two keys) are not.
  if (path == kPin) {
    if (!held) return none ? heldWords{true, {}} : heldWords{false, kHeldNoPin};
    return {false, none ? kHeldPinStill : kHeldPinUnsure};
  }
  if (path == kKey) {
    if (!held) return none ? heldWords{true, {}} : heldWords{false, kHeldDefaultKey};
    return {false, none ? kHeldKeyStill : kHeldKeyUnsure};
  }
  if (installs(path)) {
    // Installed or not is the whole of these settings.
    if (installWanted(path, body) == held) return {true, {}};
    if (path == kService) return {false, held ? kHeldServiceOn : kHeldServiceOff};
    if (path == kAutostart) return {false, held ? kHeldAutostartOn : kHeldAutostartOff};
    return {false, held ? kHeldMenuOn : kHeldMenuOff};
  }
  return {false, {}};
}

}  // namespace viewerapp
