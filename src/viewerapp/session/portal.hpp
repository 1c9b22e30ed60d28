#pragma once
// The portal account service: where it is, whom the viewer trusts to be it,
// and the one call that every account and nickname operation makes. A call
// is an HTTPS POST of a JSON object of strings to "/portal/api" on the
// portal host; the answer is read as a JSON object of at most 64 KiB within
// one time limit over the whole request. The portal is reached over HTTPS
// only, its certificate and host name are checked, a redirect is never
// followed, and nothing of a request body (password, keys) is ever logged.
//
// The portal host is a setting without a default: the environment's
// VYR_PORTAL_HOST, else "portalHost" of the viewer preferences. With none
// set, no call is made at all. Tests and whole-program runs give the
// portal's CA through the trust store (TlsRoots, or SSL_CERT_FILE for the
// system store); verification is never switched off.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "net/tls.hpp"
#include "viewerapp/session/relay_config.hpp"

namespace viewerapp {

inline constexpr const char* kEnvPortalHost = "VYR_PORTAL_HOST";
// The whole of one portal call may take at most this long.
inline constexpr base::Duration kPortalLimit = std::chrono::seconds(12);
// The most reply bytes read; anything after is not read.
inline constexpr std::size_t kPortalReplyCap = 64 * 1024;

struct portalSettings {
  std::string host;  // "name" or "name:port"; empty: no portal
  std::shared_ptr<const net::TlsRoots> roots;  // trusted CAs; absent: the system's store
  base::Duration limit = kPortalLimit;
};

// True when text is a bare host name or address with an optional port:
// nothing that could change the scheme, the path or the user part of the
// address a call goes to.
bool validPortalHost(std::string_view text);

// The portal host the values give (the environment wins); empty when none
// is set or the value is not a bare host, with the reason in problem.
std::string portalHostFrom(const prefs& p, const envLookup& env, std::string* problem = nullptr);

// The process-wide settings every call reads.
void configurePortal(portalSettings s);
portalSettings currentPortal();
// Start-up: the portal host from the preferences and the environment.
void applyPortalSettings();

// A portal request body: every value is a string; "action" names the call.
using portalBody = std::vector<std::pair<std::string, std::string>>;

struct portalReply {
  base::Json obj = base::Json::object();  // empty when the body was no JSON object within the cap
  int status = 0;                         // returned unchecked
};

// One portal call (`accountCall`). Fails when no portal host is set (no
// call is made), or when the request could not be sent or its answer's
// header did not arrive within the limit.
base::Result<portalReply> accountCall(const portalBody& body);

// Readers of reply keys: a key of another type counts as missing.
std::string replyText(const base::Json& obj, const char* key);
bool replyOK(const base::Json& obj);

}  // namespace viewerapp
