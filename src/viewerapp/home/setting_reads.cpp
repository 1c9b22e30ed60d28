#include "viewerapp/home/setting_reads.hpp"

namespace viewerapp {

namespace {

constexpr std::string_view kShare = "/api/share", kPin = "/api/pin", kKey = "/api/e2e";

// The written PIN or key is empty (it turns the setting off).
bool writesNone(const base::OrderedJson& body) {
  auto it = body.find("pin");
  return it == body.end() || !it->is_string() || it->get<std::string>().empty();
}

}  // namespace

bool readsBack(std::string_view path) { return path == kShare || path == kPin || path == kKey; }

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
  return std::nullopt;
}

heldWords wordsForHeld(std::string_view path, bool held, const base::OrderedJson& body) {
  if (path == kShare) {
    auto it = body.find("on");
    const bool wanted = it != body.end() && it->is_boolean() && it->get<bool>();
    if (held == wanted) return {true, {}};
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
  return {false, {}};
}

}  // namespace viewerapp
