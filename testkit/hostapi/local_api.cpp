/*
 * Plays the host's local API from memory: status, sessions, chat, keys and settings live in JSON
 * values that requests read and change. handle() is the way in. It records the request, applies a
 * script if one is set for that method and path, and otherwise sends it through route() to
 * readRoute() or writeRoute(). One mutex covers this state; the helpers behind handle() take no
 * lock and rely on handle() holding it. Callbacks are collected during routing and run after the
 * lock is released.
 */
#include "testkit/hostapi/local_api.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <thread>

namespace testkit::hostapi {

namespace {

using clock = std::chrono::steady_clock;

struct capInfo {
  const char* key;
  const char* label;
  bool heavy;
};
// What a key can open, in the host's order.
constexpr capInfo kCaps[] = {
    {"screen", "See the screen", false},      {"input", "Use the mouse and keyboard", true},
    {"files", "Open and copy files", false},  {"delete", "Change and delete files", true},
    {"clipboard", "Share the clipboard", false}, {"tunnel", "Reach the local network", true},
};

// The named sets of caps. levelFor() compares a key's caps with these lists, so changing one also
// changes which keys carry its name.
Json levelsJson() {
  return Json::array({
      Json{{"name", "Watch"}, {"detail", "sees the screen only"}, {"caps", {"screen"}}},
      Json{{"name", "Help"}, {"detail", "sees, types and shares the clipboard"}, {"caps", {"screen", "input", "clipboard"}}},
      Json{{"name", "Full"},
           {"detail", "everything, files and network too"},
           {"caps", {"screen", "input", "files", "delete", "clipboard", "tunnel"}}},
  });
}

// The lifetimes offered for a new key. They match what createPin() makes of once and days: once
// gives "one use", 7 days gives a date, and 0 days without once gives "never expires".
Json livesJson() {
  return Json::array({
      Json{{"name", "One use"}, {"detail", "works once"}, {"once", true}, {"days", 0}, {"date", false}},
      Json{{"name", "7 days"}, {"detail", "then it expires"}, {"once", false}, {"days", 7}, {"date", false}},
      Json{{"name", "Until a date"}, {"detail", "you pick the moment"}, {"once", false}, {"days", 1}, {"date", true}},
      Json{{"name", "Forever"}, {"detail", "until you remove it"}, {"once", false}, {"days", 0}, {"date", false}},
  });
}

bool hasCap(const std::vector<std::string>& caps, std::string_view k) {
  return std::find(caps.begin(), caps.end(), k) != caps.end();
}

// Puts the labels of the given caps into one sentence, in the order of kCaps and not of the
// caller. Screen, input and clipboard give "Can see the screen, use the mouse and keyboard and
// share the clipboard." A cap that kCaps does not know is left out.
std::string sentenceFor(const std::vector<std::string>& caps) {
  std::vector<std::string> words;
  for (const auto& c : kCaps)
    if (hasCap(caps, c.key)) {
      std::string l = c.label;
      // The cast matters: tolower is undefined for a negative char value.
      l[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(l[0])));
      words.push_back(l);
    }
  if (words.empty()) return "Opens nothing.";
  std::string out = "Can ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out + ".";
}

// Finds the level with exactly these caps, or returns an empty text. Both lists are sorted first,
// so clipboard, input, screen is still Help; a repeated cap makes the lists differ and matches no
// level.
std::string levelFor(const std::vector<std::string>& caps) {
  for (const auto& l : levelsJson()) {
    auto want = l["caps"].get<std::vector<std::string>>();
    std::vector<std::string> a = want, b = caps;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) return l["name"].get<std::string>();
  }
  return "";
}

// Gives a row for each cap the host knows, switched on or not, so a client can draw the full list.
// The heavy member is present just on the rows that need it.
Json rowsFor(const std::vector<std::string>& caps) {
  Json rows = Json::array();
  for (const auto& c : kCaps) {
    Json r{{"key", c.key}, {"label", c.label}, {"on", hasCap(caps, c.key)}, {"detail", ""}};
    if (c.heavy) r["heavy"] = true;
    rows.push_back(std::move(r));
  }
  return rows;
}

Reply text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Reply json(const Json& j, int status = 200) {
  Reply r;
  r.status = status;
  r.body = j.dump();
  return r;
}

Reply ok() { return json(Json{{"ok", true}}); }

std::string routeKey(const std::string& method, const std::string& path) { return method + " " + path; }

// Formats in the local time zone, the same one keyChange() uses when it reads an until value.
std::string dateText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// A member of the body of the wanted type, or nullptr.
const Json* member(const Json& body, const char* name, Json::value_t type) {
  auto it = body.find(name);
  if (it == body.end()) return nullptr;
  // The parser stores a plain 5 as an unsigned number, which comparing type() with number_integer
  // would miss; is_number_integer accepts both kinds.
  if (type == Json::value_t::number_integer) return it->is_number_integer() ? &*it : nullptr;
  return it->type() == type ? &*it : nullptr;
}

// An empty text passes too, so callers check the length themselves.
bool allDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies a JSON list of texts into out. On false out may already hold the entries before the bad
// one, so callers drop it.
bool textList(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

}  // namespace

// The result starts with the code, which writeReply() cuts off at the first space. A code without
// a case still gets a usable phrase: 418 gives "418 Status".
std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 204: return "204 No Content";
    case 301: return "301 Moved Permanently";
    case 302: return "302 Found";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 409: return "409 Conflict";
    case 415: return "415 Unsupported Media Type";
    case 500: return "500 Internal Server Error";
    case 503: return "503 Service Unavailable";
    default: return std::to_string(status) + " Status";
  }
}

// Starts as a host that shares, has no PIN, no keys and no sessions. The names in docs_ double as
// endpoints: readRoute() serves docs_["e2e"] at /api/e2e. The chat needs its ver number from the
// start, because addChat() reads it before adding one.
LocalApi::LocalApi() {
  status_ = Json{{"version", "3.0.38"},
                 {"id", "1234567890"},
                 {"name", "VYR test host"},
                 {"pinSet", false},
                 {"share", Json{{"state", "on"}, {"text", "This device can be reached."}, {"reason", ""}}},
                 {"shareSwitch", true},
                 {"sharing", true},
                 {"warnings", Json::array()},
                 {"relayToday", "0 B / 1 GB"},
                 {"account", ""},
                 {"inControl", ""},
                 {"bytesUp", 0},
                 {"grantSaved", true},
                 {"direct_bytes", 0},
                 {"relay_bytes", 0},
                 {"pinFails", 0}};
  chat_ = Json{{"ver", 0}, {"messages", Json::array()}};
  docs_["e2e"] = Json{{"custom", false}};
  docs_["service"] = Json{{"supported", true}, {"installed", false}, {"running", false}};
  docs_["autostart"] = Json{{"supported", true}, {"installed", false}, {"asked", false}};
  docs_["menuentry"] = Json{{"supported", true}, {"installed", false}};
  docs_["permissions"] = Json::array();
  docs_["pins"] = Json::array();
  docs_["access-log"] = Json{{"rows", Json::array()}, {"days", 90}, {"path", "access.log"}};
}

// ---- Scripts and records.

void LocalApi::script(const std::string& method, const std::string& path, Script s) {
  // Setting a script again for the same method and path replaces the old one and starts its use
  // count at 0.
  std::lock_guard lk(mu_);
  scripts_[routeKey(method, path)] = scripted{std::move(s), 0};
}

// Answers the next n matching requests with this status, then lets the normal answers resume. With
// n = 2 and status 503, the first two requests get 503 and the third is routed as usual.
void LocalApi::failTimes(const std::string& method, const std::string& path, int n, int status) {
  Script s;
  s.status = status;
  s.body = "try again";
  s.times = n;
  script(method, path, std::move(s));
}

void LocalApi::clearScript(const std::string& method, const std::string& path) {
  std::lock_guard lk(mu_);
  scripts_.erase(routeKey(method, path));
}

void LocalApi::clearScripts() {
  std::lock_guard lk(mu_);
  scripts_.clear();
}

void LocalApi::setDown(bool down) {
  std::lock_guard lk(mu_);
  down_ = down;
}

bool LocalApi::down() const {
  std::lock_guard lk(mu_);
  return down_;
}

std::vector<Request> LocalApi::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<Request> LocalApi::requestsTo(const std::string& method, const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<Request> out;
  for (const auto& r : requests_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

int LocalApi::hits(const std::string& method, const std::string& path) const {
  return static_cast<int>(requestsTo(method, path).size());
}

// Waits until n matching requests are on record, counting those since the last clearRequests(),
// and returns false if patience runs out first. handle() keeps the lock from recording to routing,
// so once this returns true the state change of the counted request is in place. Its callbacks may
// still be running and its reply may still be unsent.
bool LocalApi::awaitHits(const std::string& method, const std::string& path, int n,
                         std::chrono::milliseconds patience) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, patience, [&] {
    int c = 0;
    for (const auto& r : requests_) c += r.method == method && r.path == path;
    return c >= n;
  });
}

void LocalApi::clearRequests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

// ---- State.

Json LocalApi::status() const {
  std::lock_guard lk(mu_);
  return status_;
}

void LocalApi::setStatus(const std::string& member, Json value) {
  std::lock_guard lk(mu_);
  status_[member] = std::move(value);
}

// A session with fixedSeconds reports that duration; without it the seconds grow from now on. The
// returned id is the one /api/kick and removeSession() look for.
std::uint64_t LocalApi::addSession(const std::string& who, const std::string& transport,
                                   std::optional<std::int64_t> fixedSeconds) {
  std::lock_guard lk(mu_);
  session s{nextSession_++, who, transport, clock::now(), fixedSeconds};
  sessions_.push_back(s);
  return s.id;
}

// Ends a session from the test's side. Unlike /api/kick it does not call the onKick callback.
bool LocalApi::removeSession(std::uint64_t id) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const session& s) { return s.id == id; });
  if (it == sessions_.end()) return false;
  sessions_.erase(it);
  return true;
}

void LocalApi::setSessionSeconds(std::uint64_t id, std::int64_t seconds) {
  std::lock_guard lk(mu_);
  for (auto& s : sessions_)
    if (s.id == id) s.fixed = seconds;
}

void LocalApi::addChat(const std::string& name, const std::string& text) {
  std::lock_guard lk(mu_);
  // Shaped like the messages /api/chat stores, but with fromHost false. ver goes up by one with
  // each message, which lets a reader see that the chat changed.
  chat_["messages"].push_back(Json{{"name", name}, {"text", text}, {"ts", std::time(nullptr)}, {"fromHost", false}});
  chat_["ver"] = chat_["ver"].get<std::uint64_t>() + 1;
}

Json LocalApi::doc(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = docs_.find(name);
  return it == docs_.end() ? Json() : it->second;
}

// Replaces the whole document, and a new name becomes a GET endpoint under /api/. The one for
// access-log has to stay an object, since ledger() indexes it by name.
void LocalApi::setDoc(const std::string& name, Json value) {
  std::lock_guard lk(mu_);
  docs_[name] = std::move(value);
}

void LocalApi::setPickedFolder(std::string folder) {
  std::lock_guard lk(mu_);
  picked_ = std::move(folder);
}

void LocalApi::onKick(std::function<void(std::uint64_t, bool)> f) {
  std::lock_guard lk(mu_);
  onKick_ = std::move(f);
}

std::string LocalApi::pin() const {
  std::lock_guard lk(mu_);
  return pin_;
}

void LocalApi::setPin(std::string pin) {
  std::lock_guard lk(mu_);
  // Worked out before pin is moved from. An empty pin means none is set.
  status_["pinSet"] = !pin.empty();
  pin_ = std::move(pin);
}

bool LocalApi::sharing() const {
  std::lock_guard lk(mu_);
  auto it = status_.find("sharing");
  // A missing or non-boolean member counts as sharing, as setStatus() can put any value there.
  return it == status_.end() || !it->is_boolean() || it->get<bool>();
}

void LocalApi::onShare(std::function<void(bool)> f) {
  std::lock_guard lk(mu_);
  onShare_ = std::move(f);
}

void LocalApi::onHostChat(std::function<void(const std::string&, const std::string&)> f) {
  std::lock_guard lk(mu_);
  onHostChat_ = std::move(f);
}

Json LocalApi::sessionsJson() const {
  Json out = Json::array();
  auto now = clock::now();
  for (const auto& s : sessions_) {
    // A fixed value wins over the clock, so a test can expect an exact number.
    std::int64_t secs = s.fixed ? *s.fixed : std::chrono::duration_cast<std::chrono::seconds>(now - s.since).count();
    out.push_back(Json{{"id", s.id}, {"who", s.who}, {"transport", s.transport}, {"seconds", secs}});
  }
  return out;
}

// Adds a row to the access log. grant holds the key's id; a revoke is logged with no caps.
void LocalApi::ledger(const std::string& kind, const std::string& grant, const std::vector<std::string>& caps) {
  Json row{{"kind", kind},
           {"at", std::time(nullptr)},
           {"grant", grant},
           {"viewer", Json::object()},
           {"host", Json{{"name", status_["name"]}, {"user", "owner"}}},
           {"caps", caps}};
  docs_["access-log"]["rows"].push_back(std::move(row));
}

// Builds what a key editor shows for a set of caps: rows, level name, sentence and a proposed
// number. Nothing is stored, so asking again does not use up a key id.
Json LocalApi::composerFor(const std::vector<std::string>& caps, const std::string& folder) const {
  Json presets = Json::array();
  for (const auto& l : levelsJson()) presets.push_back(Json{{"name", l["name"]}, {"caps", l["caps"]}});
  // A proposal that changes with every key made, so a new one is visible.
  std::string pin = std::to_string(100000 + (nextKey_ * 7919) % 900000);
  return Json{{"pin", pin},
              {"pinError", ""},
              {"caps", caps},
              {"rows", rowsFor(caps)},
              {"presets", presets},
              {"levels", levelsJson()},
              {"presetName", levelFor(caps)},
              {"custom", "Custom"},
              {"lives", livesJson()},
              {"sentence", sentenceFor(caps)},
              {"wide", hasCap(caps, "input")},
              {"folderPick", true},
              {"folder", folder}};
}

// Builds the public form of a key as the lists show it. Caps that match no level are named Custom.
// The optional members folder, wide and created are left out when they do not apply, so their
// presence carries meaning.
Json LocalApi::keyFor(const std::string& id, const std::string& name, const std::vector<std::string>& caps,
                      const std::string& folder, const std::string& expiry, bool device) const {
  std::string level = levelFor(caps);
  Json k{{"id", id},
         {"name", name},
         {"level", level.empty() ? "Custom" : level},
         {"summary", (level.empty() ? std::string("Custom") : level) + " access"},
         {"sentence", sentenceFor(caps)},
         {"caps", rowsFor(caps)},
         {"expiry", expiry},
         {"lastUsed", "never used"}};
  if (!folder.empty()) k["folder"] = folder;
  if (hasCap(caps, "input")) k["wide"] = true;
  if (device) k["created"] = std::time(nullptr);
  return k;
}

// ---- Answers.

Reply LocalApi::handle(const Request& arrived) {
  std::vector<std::function<void()>> after;
  Reply out;
  // A copy, because a request taken late gets a new arrival time below.
  Request r = arrived;
  // A request taken late waits before anything else happens to it.
  bool late = false;
  {
    std::unique_lock lk(mu_);
    auto it = scripts_.find(routeKey(r.method, r.path));
    // takenLate works just together with delayOnly. A negative times means no limit; otherwise the
    // script applies while used is below times.
    if (it != scripts_.end() && it->second.s.delayOnly && it->second.s.takenLate &&
        (it->second.s.times < 0 || it->second.used < it->second.s.times)) {
      ++it->second.used;
      // Copied before unlocking: while this thread sleeps, another one may replace or clear the
      // script and leave the iterator dangling.
      const Script s = it->second.s;
      late = true;
      lk.unlock();
      std::this_thread::sleep_for(s.delay);
      if (s.holdUntil)
        while (!s.holdUntil->waitFor(std::chrono::milliseconds(10))) {
        }
      // The request counts as arriving now, after the wait, and is recorded after it too.
      r.at = std::chrono::steady_clock::now();
    }
  }
  {
    // Held through recording and routing, so requests change the state one at a time.
    std::lock_guard lk(mu_);
    requests_.push_back(r);
    cv_.notify_all();
    // A late request has already used its script once; looking it up again would count it twice
    // and delay it a second time.
    auto it = late ? scripts_.end() : scripts_.find(routeKey(r.method, r.path));
    bool scriptedNow = false;
    if (it != scripts_.end()) {
      scripted& sc = it->second;
      if (sc.s.times < 0 || sc.used < sc.s.times) {
        ++sc.used;
        scriptedNow = true;
        if (sc.s.delayOnly) {
          // The state changes at once and the reply alone is held back: a delayed POST to
          // /api/share has switched sharing before the client hears of it.
          out = route(r, after);
          out.delay = sc.s.delay;
          out.holdUntil = sc.s.holdUntil;
        } else {
          // route() is not called here, so a scripted failure of POST /api/pins creates no key.
          out.status = sc.s.status;
          out.body = sc.s.body;
          out.contentType = sc.s.contentType;
          out.headers = sc.s.headers;
          out.delay = sc.s.delay;
          out.holdUntil = sc.s.holdUntil;
          out.refuse = sc.s.refuse;
        }
      }
    }
    if (!scriptedNow) out = route(r, after);
  }
  // Run without the lock, so a callback may call methods of this object that take mu_ themselves.
  for (auto& f : after) f();
  return out;
}

// Checks in a fixed order, which decides the error a bad request gets: an unknown path is 404,
// then a wrong method 405, a wrong content type 415 and a bad body 400. DELETE needs a JSON body
// as well.
Reply LocalApi::route(const Request& r, std::vector<std::function<void()>>& after) {
  if (r.path == "/panel" && r.method == "GET") {
    Reply p;
    p.contentType = "text/html; charset=utf-8";
    p.body = "<!doctype html><title>VYR host</title><h1>VYR host</h1>";
    return p;
  }
  if (!r.path.starts_with("/api/")) return text(404, "no such endpoint");
  if (r.method == "GET") return readRoute(r.path);
  if (r.method != "POST" && r.method != "PUT" && r.method != "DELETE") return text(405, "method not allowed");
  // Searched for and not compared, so that "application/json; charset=utf-8" passes.
  if (r.contentType.find("application/json") == std::string::npos) return text(415, "send JSON");
  // With exceptions off, a broken text gives a discarded value instead of a throw.
  Json body = Json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return text(400, "the body is not a JSON object");
  return writeRoute(r.method, r.path, body, after);
}

Reply LocalApi::readRoute(const std::string& path) {
  if (path == "/api/status") {
    // The viewer count is added to a copy, so it follows sessions_ and is not stored in the
    // status.
    Json s = status_;
    s["viewers"] = sessions_.size();
    return json(s);
  }
  if (path == "/api/sessions") return json(sessionsJson());
  if (path == "/api/chat") return json(chat_);
  if (path == "/api/capsentence") return json(composerFor({"screen"}, ""));
  if (path == "/api/folderpick") {
    if (picked_.empty()) return json(Json{{"ok", false}, {"folder", ""}});
    return json(Json{{"ok", true}, {"folder", picked_}});
  }
  // Cuts off "/api/", five characters, to get the document's name. The lookup uses find, as
  // operator[] would create an entry for a mistyped path.
  std::string name = path.substr(5);
  auto it = docs_.find(name);
  if (it == docs_.end()) return text(404, "no such endpoint");
  return json(it->second);
}

// Changes the state for one write and answers it. Callbacks go into after with copied values,
// because body belongs to route() and is gone by the time they run.
Reply LocalApi::writeRoute(const std::string& method, const std::string& path, const Json& body,
                           std::vector<std::function<void()>>& after) {
  using vt = Json::value_t;
  if (method == "PUT") {
    if (path == "/api/pins") return keyChange("pins", body);
    if (path == "/api/permissions") return keyChange("permissions", body);
    return text(405, "method not allowed");
  }
  if (method == "DELETE") {
    if (path != "/api/pins") return text(405, "method not allowed");
    const Json* id = member(body, "id", vt::string);
    if (!id) return text(400, "id missing");
    auto& pins = docs_["pins"];
    for (auto it = pins.begin(); it != pins.end(); ++it)
      if ((*it)["id"] == *id) {
        // The loop must end here, since erase invalidates the iterator. The same holds for the
        // permissions below.
        pins.erase(it);
        ledger("revoke", id->get<std::string>(), {});
        return ok();
      }
    return text(404, "no such key");
  }
  if (path == "/api/share") {
    const Json* on = member(body, "on", vt::boolean);
    if (!on) return text(400, "on missing");
    status_["sharing"] = *on;
    status_["share"] = on->get<bool>()
                           ? Json{{"state", "on"}, {"text", "This device can be reached."}, {"reason", ""}}
                           : Json{{"state", "off"}, {"text", "Sharing is off."}, {"reason", "You stopped sharing."}};
    if (auto f = onShare_) after.push_back([f, v = on->get<bool>()] { f(v); });
    return ok();
  }
  if (path == "/api/pin" || path == "/api/e2e") {
    const Json* pin = member(body, "pin", vt::string);
    if (!pin) return text(400, "pin missing");
    std::string p = pin->get<std::string>();
    if (path == "/api/pin") {
      // An empty PIN is allowed and removes the current one. "123" is too short and "12a4" is not
      // all digits.
      if (!p.empty() && (p.size() < 4 || !allDigits(p)))
        return text(400, "a PIN is 4 or more digits");
      status_["pinSet"] = !p.empty();
      pin_ = p;
    } else {
      if (!p.empty() && p.size() < 6) return text(400, "a key has 6 or more characters");
      // Just the fact that a custom key is set is kept, not the key itself.
      docs_["e2e"]["custom"] = !p.empty();
    }
    return ok();
  }
  if (path == "/api/kick") {
    auto it = body.find("id");
    const Json* block = member(body, "block", vt::boolean);
    // is_number_unsigned turns away negative and fractional ids before the conversion to an
    // unsigned type.
    if (it == body.end() || !it->is_number_unsigned() || !block) return text(400, "id and block wanted");
    std::uint64_t id = it->get<std::uint64_t>();
    auto s = std::find_if(sessions_.begin(), sessions_.end(), [&](const session& x) { return x.id == id; });
    if (s == sessions_.end()) return text(404, "no such session");
    sessions_.erase(s);
    if (auto f = onKick_) after.push_back([f, id, b = block->get<bool>()] { f(id, b); });
    return ok();
  }
  if (path == "/api/grant") {
    status_["grantSaved"] = false;
    return ok();
  }
  if (path == "/api/chat") {
    const Json* t = member(body, "text", vt::string);
    if (!t || t->get<std::string>().empty()) return text(400, "text missing");
    chat_["messages"].push_back(
        Json{{"name", status_["name"]}, {"text", *t}, {"ts", std::time(nullptr)}, {"fromHost", true}});
    chat_["ver"] = chat_["ver"].get<std::uint64_t>() + 1;
    if (auto f = onHostChat_) {
      const std::string name = status_["name"].is_string() ? status_["name"].get<std::string>() : std::string();
      after.push_back([f, name, text = t->get<std::string>()] { f(name, text); });
    }
    return ok();
  }
  if (path == "/api/service" || path == "/api/autostart" || path == "/api/menuentry") {
    const Json* a = member(body, "action", vt::string);
    std::string action = a ? a->get<std::string>() : "";
    // /api/service gives the document named service; the constructor sets up all three names that
    // reach this line.
    Json& d = docs_[path.substr(5)];
    const std::string off = path == "/api/menuentry" ? "remove" : "uninstall";
    if (action == "install") d["installed"] = true;
    else if (action == off) d["installed"] = false;
    else return text(400, "unknown action");
    // The service runs exactly when it is installed; there is no separate start.
    if (path == "/api/service") d["running"] = d["installed"];
    if (path == "/api/autostart") d["asked"] = true;
    return ok();
  }
  if (path == "/api/permissions") {
    const Json* id = member(body, "id", vt::string);
    if (!id) return text(400, "id missing");
    auto& g = docs_["permissions"];
    for (auto it = g.begin(); it != g.end(); ++it)
      if ((*it)["id"] == *id) {
        g.erase(it);
        ledger("revoke", id->get<std::string>(), {});
        return ok();
      }
    return text(404, "no such key");
  }
  if (path == "/api/capsentence") {
    std::vector<std::string> caps;
    auto c = body.find("caps");
    if (c == body.end() || !textList(*c, caps)) return text(400, "caps missing");
    const Json* f = member(body, "folder", vt::string);
    return json(composerFor(caps, f ? f->get<std::string>() : ""));
  }
  if (path == "/api/pins") return createPin(body);
  return text(404, "no such endpoint");
}

// Changes one key in the pins or permissions list. The first member found decides: caps, then
// life, then until. A body with both caps and life changes the caps and leaves the expiry as it
// was.
Reply LocalApi::keyChange(const std::string& list, const Json& body) {
  auto id = body.find("id");
  if (id == body.end() || !id->is_string()) return text(400, "id missing");
  Json* key = nullptr;
  for (auto& k : docs_[list])
    if (k["id"] == *id) key = &k;
  if (!key) return text(404, "no such key");
  if (auto c = body.find("caps"); c != body.end()) {
    std::vector<std::string> caps;
    if (!textList(*c, caps)) return text(400, "caps must be a list of texts");
    auto f = body.find("folder");
    std::string folder = f != body.end() && f->is_string() ? f->get<std::string>() : "";
    // The key is built anew from the request, so a body without folder drops the old folder. The
    // id, name and expiry are carried over.
    Json fresh = keyFor((*key)["id"], (*key)["name"], caps, folder, (*key)["expiry"], list == "permissions");
    // keyFor() stamps a device key with the current time, so the first creation time is put back.
    if (key->contains("created")) fresh["created"] = (*key)["created"];
    *key = std::move(fresh);
    ledger("grant", id->get<std::string>(), caps);
    return ok();
  }
  if (auto l = body.find("life"); l != body.end() && l->is_string()) {
    std::string life = l->get<std::string>();
    if (life == "once") (*key)["expiry"] = "one use";
    else if (life == "forever") (*key)["expiry"] = "never expires";
    else if (life == "days") {
      auto d = body.find("days");
      if (d == body.end() || !d->is_number_integer()) return text(400, "days missing");
      // With days at 7 the expiry becomes the local date and time 604800 seconds from now; 0 and
      // 366 are refused.
      long long n = d->get<long long>();
      if (n < 1 || n > 365) return text(400, "a key lasts 1 to 365 days");
      (*key)["expiry"] = "until " + dateText(std::time(nullptr) + n * 86400);
    } else {
      return text(400, "unknown life");
    }
    return ok();
  }
  if (auto u = body.find("until"); u != body.end() && u->is_string()) {
    std::string until = u->get<std::string>();
    std::tm tm{};
    // The length check refuses text behind the minutes, which strptime would leave unread and
    // accept. 2030-01-02T03:04 has 16 characters and is stored as "until 2030-01-02 03:04".
    if (until.size() != 16 || !strptime(until.c_str(), "%Y-%m-%dT%H:%M", &tm)) return text(400, "until is YYYY-MM-DDTHH:MM");
    // Lets mktime work out whether summer time applies at that moment.
    tm.tm_isdst = -1;
    if (std::mktime(&tm) <= std::time(nullptr)) return text(400, "that moment has passed");
    (*key)["expiry"] = "until " + until.substr(0, 10) + " " + until.substr(11);
    return ok();
  }
  return text(400, "nothing to change");
}

// Adds a number key. The checks come before anything is changed, so a refused request uses up no
// id and leaves no log row.
Reply LocalApi::createPin(const Json& body) {
  using vt = Json::value_t;
  const Json* pin = member(body, "pin", vt::string);
  const Json* name = member(body, "name", vt::string);
  const Json* folder = member(body, "folder", vt::string);
  const Json* once = member(body, "once", vt::boolean);
  // Not read through member(), which matches one type: days may be whole or fractional, so 0.5
  // gives 43200 seconds.
  auto days = body.find("days");
  std::vector<std::string> caps;
  auto c = body.find("caps");
  if (!pin || !name || !folder || !once || days == body.end() || !days->is_number() || c == body.end() ||
      !textList(*c, caps))
    return text(400, "caps, days, folder, name, once and pin wanted");
  std::string p = pin->get<std::string>();
  if (p.size() < 4 || !allDigits(p)) return text(400, "a number key is 4 or more digits");
  for (const auto& [keyID, number] : pinNumbers_)
    if (number == p) return text(409, "that number is taken");
  if (caps.empty()) return text(400, "a key must open something");
  // once or forever is the starting point; an until text overrides both, and days counts just when
  // there is neither until nor once.
  std::string expiry = once->get<bool>() ? "one use" : "never expires";
  if (auto u = body.find("until"); u != body.end() && u->is_string()) expiry = "until " + u->get<std::string>();
  else if (!once->get<bool>() && days->get<double>() > 0)
    expiry = "until " + dateText(std::time(nullptr) + static_cast<std::time_t>(days->get<double>() * 86400));
  // Moving nextKey_ on also changes the number composerFor() proposes next.
  std::string id = "pin-" + std::to_string(nextKey_++);
  Json k = keyFor(id, name->get<std::string>(), caps, folder->get<std::string>(), expiry, false);
  pinNumbers_[id] = p;  // kept apart: the list never shows a key's number
  docs_["pins"].push_back(std::move(k));
  ledger("grant", id, caps);
  return ok();
}

}  // namespace testkit::hostapi
