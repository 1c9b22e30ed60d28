/*
 * Chooses the relay endpoints and token key and hands them to the process-wide relay client. Each
 * value takes the same path: pick finds its source, a check accepts or refuses it, and an accepted
 * one replaces the field in `base`. A refused or empty value leaves that field as it was, so one
 * bad setting does not spoil the others. Refusals are collected as lines of text, which
 * applyRelaySettings logs before it configures the client.
 */
#include "viewerapp/session/relay_config.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "net/url.hpp"
#include "relay/client.hpp"
#include "viewerapp/session/data_protect.hpp"

namespace viewerapp {

namespace {

// The value of one setting: the environment's when set and not blank,
// else the preferences'.
std::string pick(const envLookup& env, const char* name, const std::string& fromPrefs) {
  if (env) {
    // A variable that is set but blank falls through to the preferences, so it cannot be used to
    // clear a stored value.
    if (const char* v = env(name); v && !base::trimSpace(v).empty()) return std::string(base::trimSpace(v));
  }
  return std::string(base::trimSpace(fromPrefs));
}

bool endpointURL(const std::string& v, std::string_view scheme) {
  auto u = net::parseUrl(v);
  return u && u->scheme == scheme && !u->hostname().empty();
}

bool printableASCII(std::string_view v) {
  // The range starts above the space (0x20), so a key with a blank inside it is refused.
  for (unsigned char c : v)
    if (c < 0x21 || c > 0x7e) return false;
  return !v.empty();
}

}  // namespace

relay::Settings relaySettingsFrom(const prefs& p, const envLookup& env, std::vector<std::string>* problems,
                                  relay::Settings base) {
  auto problem = [&](std::string line) {
    if (problems) problems->push_back(std::move(line));
  };
  if (std::string v = pick(env, kEnvRelayPlain, p.RelayPlain); !v.empty()) {
    if (endpointURL(v, "ws"))
      base.plainEndpoint = v;
    else
      problem("relay: the plain endpoint setting is no ws:// URL — the built-in one is used");
  }
  if (std::string v = pick(env, kEnvRelaySecure, p.RelaySecure); !v.empty()) {
    if (endpointURL(v, "wss"))
      base.secureEndpoint = v;
    else
      problem("relay: the secure endpoint setting is no wss:// URL — the built-in one is used");
  }
  const std::string key = pick(env, kEnvRelayTokenKey, p.RelayTokenKey);
  if (!key.empty()) {
    // Tested before the characters are: a sealed text made of printable ones would otherwise be
    // taken as the key itself.
    if (stillSealed(key))
      problem("relay: the stored token key could not be opened — the built-in one is used");
    else if (!printableASCII(key))
      problem("relay: the token key setting holds characters other than printable ASCII — the built-in one is used");
    else
      base.tokenKey = key;
  }
  return base;
}

void applyRelaySettings() {
  std::vector<std::string> problems;
  relay::Settings s = relaySettingsFrom(loadPrefs(), [](const char* n) { return std::getenv(n); }, &problems);
  for (const auto& p : problems) dbg::Quiet("{}", p);
  relay::client().Configure(std::move(s));
}

}  // namespace viewerapp
