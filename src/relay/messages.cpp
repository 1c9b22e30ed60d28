/*
 * Translates between the protocol's JSON texts and the viewer's structs. Incoming text goes
 * through decodeAnswer, which parses it once and keeps the document in the Answer for later member
 * lookups. decodeCandidates reads its fields from a JSON object and then cleans them, so unusable
 * addresses and ports do not reach its caller. Each request is built as a JSON object and
 * serialised by dump.
 */
#include "relay/messages.hpp"

#include <limits>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "net/addr.hpp"

namespace relay {

namespace {

// The port members arrive as JSON integers of any size; a value that is no
// TCP port means "none".
int portValue(std::int64_t v) { return v >= 0 && v <= 65535 ? static_cast<int>(v) : 0; }

bool isIPLiteral(const std::string& s) { return net::IP::parse(s).has_value(); }

std::vector<std::string> onlyIPs(std::vector<std::string> in) {
  std::erase_if(in, [](const std::string& s) { return !isIPLiteral(s); });
  return in;
}

std::string dump(const base::Json& j) { return base::dumpJson(j); }

}  // namespace

base::Result<Candidates> decodeCandidates(const base::Json& answer) {
  Candidates c;
  // Read as 64-bit integers so that a number such as 70000 reaches portValue intact and ends as 0.
  std::int64_t port = 0, mapped = 0;
  base::JsonReader r(answer);
  r.get("online", c.Online)
      .get("reflexive", c.Reflexive)
      .get("lan", c.LAN)
      .get("ip6", c.IP6)
      .get("port", port)
      .get("mapped", mapped)
      .get("nat", c.Nat)
      .get("version", c.Version)
      .get("samepublic", c.SamePublic)
      .get("reason", c.Reason);
  // The reader's status is checked once for the whole chain. After this point a bad value no
  // longer fails the decode: it is cleared, dropped or set to 0.
  if (auto st = r.status(); !st) return std::unexpected(st.error());
  if (!isIPLiteral(c.Reflexive)) c.Reflexive.clear();
  c.LAN = onlyIPs(std::move(c.LAN));
  c.IP6 = onlyIPs(std::move(c.IP6));
  c.Port = portValue(port);
  c.Mapped = portValue(mapped);
  c.Nat = shownText(c.Nat);
  c.Version = shownText(c.Version);
  c.Reason = shownText(c.Reason);
  return c;
}

const base::Json* Answer::member(std::string_view name) const {
  base::JsonReader r(body());
  return r.find(name);
}

std::optional<std::string> Answer::text(std::string_view name) const {
  const base::Json* v = member(name);
  // Absent and null both give an empty string, so decodeAnswer accepts an object without "type",
  // while a "type" of 5 gives nullopt and rejects the answer.
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<Answer> decodeAnswer(std::string_view text) {
  auto j = base::parseJson(text);
  if (!j || !j->is_object()) return std::nullopt;
  Answer a;
  // Must be stored before the type is read, because text() reaches the object through body(),
  // which dereferences doc.
  a.doc = std::make_shared<const base::Json>(std::move(*j));
  auto type = a.text("type");
  if (!type) return std::nullopt;
  a.type = std::move(*type);
  return a;
}

std::string shownText(std::string_view text) { return base::stripControl(text); }

// base::Json keeps object members sorted by name, which is the order the
// service expects.
std::string lookupRequest(std::string_view target, std::string_view token, std::string_view account) {
  base::Json j = base::Json::object();
  j["role"] = "lookup";
  j["target"] = std::string(target);
  j["token"] = std::string(token);
  j["account"] = std::string(account);
  return dump(j);
}

std::string viewerRequest(std::string_view target, std::string_view token, std::string_view device,
                          std::string_view account) {
  base::Json j = base::Json::object();
  j["role"] = "viewer";
  j["target"] = std::string(target);
  j["token"] = std::string(token);
  j["device"] = std::string(device);
  j["account"] = std::string(account);
  return dump(j);
}

std::string probeRequest(std::string_view target, std::string_view token) {
  base::Json j = base::Json::object();
  j["role"] = "probe";
  j["target"] = std::string(target);
  j["token"] = std::string(token);
  return dump(j);
}

namespace {
std::string listRequest(std::string_view role, const std::vector<std::string>& targets,
                        const std::vector<std::string>& tokens) {
  base::Json j = base::Json::object();
  j["role"] = std::string(role);
  j["targets"] = targets;
  j["tokens"] = tokens;
  return dump(j);
}
}  // namespace

std::string probeManyRequest(const std::vector<std::string>& targets, const std::vector<std::string>& tokens) {
  // Shares its role with probeRequest; the plural members "targets" and "tokens" are what differs.
  return listRequest("probe", targets, tokens);
}

std::string watchRequest(const std::vector<std::string>& targets, const std::vector<std::string>& tokens) {
  return listRequest("watch", targets, tokens);
}

std::string encodePunchRequest(const PunchRequest& r) {
  base::Json j = base::Json::object();
  j["role"] = r.role;
  j["target"] = r.target;
  j["token"] = r.token;
  // An unset account leaves the member out, whereas one set to an empty string is still sent.
  if (r.account) j["account"] = *r.account;
  j["ep"] = r.ep;
  j["eps"] = r.eps;
  j["device"] = r.device;
  j["control"] = r.control;
  if (r.v6) j["v6"] = true;
  if (r.wide) j["wide"] = true;
  if (r.test) j["test"] = true;
  return dump(j);
}

}  // namespace relay
