/*
 * Chooses the portal host, keeps it with the trust roots and time limit in one process-wide
 * record, and makes the account calls. applyPortalSettings fills the record through portalHostFrom
 * and configurePortal; until a host is stored there, accountCall fails before sending anything.
 * Each call works on its own copy of the record and hands back status and object unjudged, for
 * callers to read with replyText and replyOK.
 */
#include "viewerapp/session/portal.hpp"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "dbg/quiet.hpp"
#include "net/httpclient.hpp"
#include "net/url.hpp"
#include "base/bytes.hpp"
#include "base/strings.hpp"

namespace viewerapp {

namespace {

std::mutex& portalMu() {
  // Both kept to the end of the process: a sign-in may still be running.
  static auto* mu = new std::mutex;
  return *mu;
}

portalSettings& portalState() {
  static auto* s = new portalSettings;
  return *s;
}

std::string apiURL(const std::string& host) { return "https://" + host + "/portal/api"; }

}  // namespace

bool validPortalHost(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  // The bytes are taken as unsigned char because isalnum is undefined for negative values. '/',
  // '@', '?' and '#' fail here, before the address is parsed.
  for (unsigned char c : text)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) return false;
  // The address parses back to the same host and port and nothing else.
  auto u = net::parseUrl(apiURL(std::string(text)));
  return u && u->scheme == "https" && !u->hostname().empty() && u->host == text && u->path == "/portal/api" &&
         !u->hasQuery;
}

std::string portalHostFrom(const prefs& p, const envLookup& env, std::string* problem) {
  std::string v;
  if (env) {
    // A variable that is set but blank counts as unset, so the preference still applies.
    if (const char* e = env(kEnvPortalHost); e && !base::trimSpace(e).empty()) v = std::string(base::trimSpace(e));
  }
  if (v.empty()) v = std::string(base::trimSpace(p.PortalHost));
  if (v.empty()) return {};
  // A bad value from the environment ends the search: the preference is not tried in its place.
  if (!validPortalHost(v)) {
    if (problem) *problem = "portal: the portal host setting is no bare host name — no portal is used";
    return {};
  }
  return v;
}

void configurePortal(portalSettings s) {
  std::lock_guard lk(portalMu());
  portalState() = std::move(s);
}

portalSettings currentPortal() {
  std::lock_guard lk(portalMu());
  return portalState();
}

void applyPortalSettings() {
  std::string problem;
  // Starts from a fresh record, so roots and limit go back to their defaults along with the new
  // host.
  portalSettings s;
  s.host = portalHostFrom(loadPrefs(), [](const char* n) { return std::getenv(n); }, &problem);
  if (!problem.empty()) dbg::Quiet("{}", problem);
  configurePortal(std::move(s));
}

base::Result<portalReply> accountCall(const portalBody& body) {
  const portalSettings s = currentPortal();
  if (s.host.empty()) return base::fail(base::Code::Invalid, "portal: no portal host is set");
  base::OrderedJson obj = base::OrderedJson::object();  // sent in the order given
  for (const auto& [k, v] : body) obj[k] = v;
  net::HttpRequest req;
  req.method = "POST";
  req.url = apiURL(s.host);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = base::dumpJson(obj);
  net::HttpClientOptions opts;
  opts.maxBody = kPortalReplyCap;
  opts.failOverLimit = false;  // the rest is simply not read
  opts.roots = s.roots;
  auto resp = net::httpDo(req, std::chrono::steady_clock::now() + s.limit, opts);
  if (!resp) return base::fail(resp.error().wrap("portal"));
  portalReply out;
  out.status = resp->statusCode;
  // A reply cut at the cap or not JSON leaves obj empty, yet the call still succeeds with its
  // status.
  auto j = base::parseJson(base::asString(resp->body), base::JsonLimits{kPortalReplyCap, 64});
  if (j && j->is_object()) out.obj = std::move(*j);
  return out;
}

std::string replyText(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool replyOK(const base::Json& obj) {
  auto it = obj.find("ok");
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace viewerapp
