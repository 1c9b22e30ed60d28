#pragma once
// Which signalling and relay service this installation talks to: the
// built-in endpoints and token key, unless the preferences or the
// environment name others. Read once at start-up and handed to the
// process-wide relay client; the UDP reflector of punched paths follows the
// plain endpoint's address.
//
// Environment (wins over the preferences; meant for tests and for trying
// another service): VYR_RELAY_PLAIN, VYR_RELAY_SECURE, VYR_RELAY_TOKEN_KEY.
// Preferences: "relayPlain", "relaySecure", "relayTokenKey".
#include <functional>
#include <string>
#include <vector>

#include "relay/settings.hpp"
#include "viewerapp/session/prefs.hpp"

namespace viewerapp {

inline constexpr const char* kEnvRelayPlain = "VYR_RELAY_PLAIN";
inline constexpr const char* kEnvRelaySecure = "VYR_RELAY_SECURE";
inline constexpr const char* kEnvRelayTokenKey = "VYR_RELAY_TOKEN_KEY";

// Looks up an environment variable; null when it is not set.
using envLookup = std::function<const char*(const char* name)>;

// The settings the values give, over `base` (the built-in ones by default).
// A value that is not usable (an endpoint that is no ws:// or wss:// URL, a
// token key with characters other than printable ASCII) is left out, and
// the reason goes into `problems`, one line each, without the value.
relay::Settings relaySettingsFrom(const prefs& p, const envLookup& env, std::vector<std::string>* problems = nullptr,
                                  relay::Settings base = {});

// Start-up: the settings from the preferences file and the process
// environment, given to the process-wide relay client; problems go to the
// quiet log.
void applyRelaySettings();

}  // namespace viewerapp
