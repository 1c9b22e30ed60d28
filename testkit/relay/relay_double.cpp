/*
 * Plays the signalling and relay service for tests: connections that pass the upgrade have their
 * JSON requests token-checked, recorded and answered in turn. serveConn() reads them, handle()
 * lets a test's hook or script step in first, and answer() gives the service's own reply. A watch
 * or a viewer session takes its connection over until it ends. Hosts, scripts, watchers, sessions
 * and records are shared under mu_, which is released before a blocking write, and cv_ wakes the
 * wait functions. stop() has to cut the hosts' side before it joins their threads.
 */
#include "testkit/relay/relay_double.hpp"

#include <boost/asio/ssl.hpp>

#include <algorithm>

#include "base/json.hpp"
#include "testkit/loopserver.hpp"
#include "testkit/relay/token_check.hpp"
#include "testkit/tlsecho.hpp"

namespace testkit {

using json = nlohmann::json;

namespace {

// A missing member and one that is not a string both read as "", so {"role": 5} ends up as an
// unknown role instead of throwing.
std::string textMember(const json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Clears ok on a fault but never sets it, so the caller starts with true and can collect the
// outcome of several calls in one flag.
std::vector<std::string> listMember(const json& j, const char* name, bool& ok) {
  std::vector<std::string> out;
  auto it = j.find(name);
  if (it == j.end() || !it->is_array()) {
    ok = false;
    return out;
  }
  for (const auto& e : *it) {
    if (!e.is_string()) {
      ok = false;
      return out;
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Waits until the write has completed or failed, so call it without mu_: a client that reads
// slowly would otherwise stall every user of the double.
bool send(ServerWs& ws, const json& j) { return ws.write(j.dump(), true); }

json typed(const char* type) { return json{{"type", type}}; }

}  // namespace

// The server comes last because its threads run serveConn(), which reads o_ and tls_.
RelayDouble::RelayDouble(Options o) : o_(std::move(o)) {
  if (o_.tls) tls_ = serverTlsContext(*o_.tls);
  server_ = std::make_unique<LoopServer>([this](boost::asio::ip::tcp::socket& s) { serveConn(s); }, o_.ip);
}

RelayDouble::~RelayDouble() { stop(); }

std::uint16_t RelayDouble::port() const { return server_->port(); }

std::string RelayDouble::url(const std::string& path) const {
  std::string host = o_.ip.find(':') != std::string::npos ? "[" + o_.ip + "]" : o_.ip;
  return std::string(tls_ ? "wss://" : "ws://") + host + ":" + std::to_string(port()) + path;
}

// Only the first call does the work, so the destructor may follow an explicit stop(). stopped_ is
// set in the same locked section that copies sessions_: a viewer arriving meanwhile is either in
// the copy or sees stopped_ in serveViewer() and starts no host thread.
void RelayDouble::stop() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    open = sessions_;
  }
  // Cutting the hosts' side ends hosts that wait on their transport.
  for (auto& s : open) s->t->hostGone();
  server_->stop();
  std::vector<std::thread> threads;
  {
    // The threads are taken out under the lock but joined without it, since a serve function that
    // calls back into the double needs mu_ before it can return.
    std::lock_guard lk(mu_);
    threads.swap(hostThreads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

std::int64_t RelayDouble::now() const {
  if (o_.unixNow) return o_.unixNow();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Replaces a host already registered under id, its presence included, and tells open watches
// nothing; setOnline() does that.
void RelayDouble::addHost(const std::string& id, RelayHost h) {
  std::lock_guard lk(mu_);
  hosts_[id] = std::move(h);
}

void RelayDouble::addHost(const std::string& id, RelayServeFunc serve) {
  RelayHost h;
  h.serve = std::move(serve);
  addHost(id, std::move(h));
}

// An unknown id is created here with default settings and no serve function, so it can be online
// for lookups while viewers still get "host-offline". The watchers are collected under the lock
// and written to after it, because send() blocks.
void RelayDouble::setOnline(const std::string& id, bool online) {
  std::vector<std::shared_ptr<Watcher>> ws;
  {
    std::lock_guard lk(mu_);
    hosts_[id].online = online;
    for (auto& w : watchers_)
      if (std::find(w->targets.begin(), w->targets.end(), id) != w->targets.end()) ws.push_back(w);
  }
  json p = {{"type", "presence"}, {"id", id}, {"online", online}};
  for (auto& w : ws) send(*w->ws, p);
}

void RelayDouble::setBusy(const std::string& id, bool busy) {
  std::lock_guard lk(mu_);
  hosts_[id].busy = busy;
}

// The sessions stay in sessions_ until their viewers' connections end, so sessions() still counts
// them after this returns.
void RelayDouble::hostGone(const std::string& id) {
  std::vector<std::shared_ptr<Session>> gone;
  {
    std::lock_guard lk(mu_);
    for (auto& s : sessions_)
      if (s->hostId == id) gone.push_back(s);
  }
  for (auto& s : gone) s->t->hostGone();
  setOnline(id, false);
}

// Holds for every later request of the role until it is replaced or cleared; it is not used up by
// one request.
void RelayDouble::script(const std::string& role, RelayReply r) {
  std::lock_guard lk(mu_);
  scripts_[role] = std::move(r);
}

void RelayDouble::clearScripts() {
  std::lock_guard lk(mu_);
  scripts_.clear();
}

// The hook is called without mu_, so it may use the double's other methods. An empty function
// removes it.
void RelayDouble::onRequest(std::function<std::optional<std::vector<WsFrame>>(const RelayRequest&)> f) {
  std::lock_guard lk(mu_);
  onRequest_ = std::move(f);
}

// Affects only upgrades decided from now on; connections already open carry on.
void RelayDouble::refuseUpgrades(int status) {
  std::lock_guard lk(mu_);
  refuseStatus_ = status;
}

// Without a value the normal object of targets is sent again. A JSON null held in v counts as a
// value and is sent as it is.
void RelayDouble::answerBatchProbeWith(std::optional<json> v) {
  std::lock_guard lk(mu_);
  batchProbeValue_ = std::move(v);
}

// The hook answers "rdial" as well as "punch". An empty function brings the default answer back.
void RelayDouble::onPunch(std::function<json(const RelayRequest&)> f) {
  std::lock_guard lk(mu_);
  onPunch_ = std::move(f);
}

int RelayDouble::watchers() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(watchers_.size());
}

// The count must equal n, so waiting for 0 waits until the last watch has gone. False means that
// patience ran out.
bool RelayDouble::waitWatchers(int n, std::chrono::milliseconds patience) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, patience, [&] { return static_cast<int>(watchers_.size()) == n; });
}

// Writes from a copy of the list, since each write waits for its connection and the watch threads
// need mu_ to leave. The shared pointers keep a watch that ends meanwhile valid.
void RelayDouble::pushToWatchers(const std::string& text) {
  std::vector<std::shared_ptr<Watcher>> ws;
  {
    std::lock_guard lk(mu_);
    ws = watchers_;
  }
  for (auto& w : ws) w->ws->write(text, true);
}

void RelayDouble::pingWatchers(const std::string& payload) {
  std::vector<std::shared_ptr<Watcher>> ws;
  {
    std::lock_guard lk(mu_);
    ws = watchers_;
  }
  for (auto& w : ws) w->ws->ping(payload);
}

// Pongs are grouped by watch, in the order the watches opened, and those of a watch that has ended
// are no longer included.
std::vector<std::string> RelayDouble::watchPongs() const {
  std::vector<std::shared_ptr<Watcher>> ws;
  {
    std::lock_guard lk(mu_);
    ws = watchers_;
  }
  std::vector<std::string> out;
  for (auto& w : ws) {
    auto p = w->ws->pongs();
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

std::vector<RelayRequest> RelayDouble::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<RelayRequest> RelayDouble::requests(const std::string& role) const {
  std::lock_guard lk(mu_);
  std::vector<RelayRequest> out;
  for (const auto& r : requests_)
    if (r.role == role) out.push_back(r);
  return out;
}

// At least n is enough here, unlike in the waits for watchers and sessions, because requests_ only
// grows.
bool RelayDouble::waitRequests(std::size_t n, std::chrono::milliseconds patience) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, patience, [&] { return requests_.size() >= n; });
}

int RelayDouble::connections() const { return server_->accepted(); }

int RelayDouble::sessions() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(sessions_.size());
}

bool RelayDouble::waitSessions(int n, std::chrono::milliseconds patience) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, patience, [&] { return static_cast<int>(sessions_.size()) == n; });
}

std::vector<int> RelayDouble::closeCodes() const {
  std::lock_guard lk(mu_);
  return closeCodes_;
}

// Serves one connection from upgrade to end. Requests are handled strictly one after another, so a
// blocking answer delays the next request of the same connection.
void RelayDouble::serveConn(boost::asio::ip::tcp::socket& s) {
  auto ws = ServerWs::accept(s, tls_.get(), [this](const UpgradeRequest& r) {
    std::lock_guard lk(mu_);
    // A set status wins over the path check. 101 makes ServerWs accept; any other number is sent
    // as the HTTP status.
    if (refuseStatus_) return refuseStatus_;
    return std::find(o_.paths.begin(), o_.paths.end(), r.path()) != o_.paths.end() ? 101 : 404;
  });
  // A refused or failed upgrade leaves neither a request nor a close code behind.
  if (!ws) return;
  const std::string path = ws->request().path();
  for (;;) {
    WsFrame f;
    if (ws->read(f) != ServerWs::ReadStatus::Ok) break;
    if (!f.text) continue;
    RelayRequest r;
    r.path = path;
    r.raw = f.data;
    // With exceptions off, bad JSON gives a discarded value. Such text, like JSON that is not an
    // object, gets no reply and is not recorded, so waitRequests() does not count it.
    r.body = json::parse(f.data, nullptr, false);
    if (r.body.is_discarded() || !r.body.is_object()) continue;
    r.role = textMember(r.body, "role");

    // Tokens: one for "target", or one per entry of "targets".
    if (r.body.contains("targets")) {
      bool ok = true;
      auto targets = listMember(r.body, "targets", ok);
      auto tokens = listMember(r.body, "tokens", ok);
      // Both lists must be well formed, filled and of equal length before tokens[i] may be read
      // for targets[i].
      ok = ok && !targets.empty() && targets.size() == tokens.size();
      r.tokenRole = "view";
      // Stops at the first bad pair. With targets "a" and "b" and a failing token for "b",
      // tokenReason becomes "b: " plus the check's reason, tokenValid is false and tokenRole is
      // emptied.
      for (std::size_t i = 0; ok && i < targets.size(); ++i) {
        auto v = checkRelayToken(o_.tokenKey, targets[i], tokens[i], now());
        if (!v.valid) r.tokenReason = targets[i] + ": " + v.reason;
        if (!v.valid || v.role != "view") ok = false;
      }
      // Also reached by a valid token whose role is not "view", as the loop leaves no reason for
      // that.
      if (!ok && r.tokenReason.empty()) r.tokenReason = "targets and tokens do not match";
      r.tokenValid = ok;
      if (!ok) r.tokenRole.clear();
    } else {
      auto v = checkRelayToken(o_.tokenKey, textMember(r.body, "target"), textMember(r.body, "token"), now());
      r.tokenValid = v.valid;
      r.tokenRole = v.role;
      r.tokenReason = v.reason;
    }
    {
      // Recorded before it is answered: a test woken by waitRequests() finds the request here,
      // though its reply may not have been sent yet.
      std::lock_guard lk(mu_);
      requests_.push_back(r);
      cv_.notify_all();
    }
    if (!handle(ws, r)) break;
  }
  // Runs for every upgraded connection that ends, whatever its role. A watcher or session has been
  // removed by then, so its code may appear slightly after the count drops.
  std::lock_guard lk(mu_);
  closeCodes_.push_back(ws->closeCode());
  cv_.notify_all();
}

// The hook goes first, then the script for the role, then the normal answer. Both are copied under
// mu_ and used without it, so a test may change them while a request is being handled.
bool RelayDouble::handle(const std::shared_ptr<ServerWs>& ws, RelayRequest& r) {
  std::function<std::optional<std::vector<WsFrame>>(const RelayRequest&)> hook;
  std::optional<RelayReply> reply;
  {
    std::lock_guard lk(mu_);
    hook = onRequest_;
    if (auto it = scripts_.find(r.role); it != scripts_.end()) reply = it->second;
  }
  if (hook) {
    // No value passes the request on to the script; an empty list ends it here with nothing sent.
    if (auto frames = hook(r)) {
      for (const auto& f : *frames) ws->write(f.data, f.text);
      return true;
    }
  }
  if (!reply) return answer(ws, r);
  // These go out for every kind, even Silence and Drop. write() waits for each frame, so they are
  // sent before Drop cuts the connection.
  for (const auto& f : reply->before) ws->write(f.data, f.text);
  switch (reply->kind) {
    case RelayReply::Kind::Answer:
      return answer(ws, r);
    case RelayReply::Kind::Error:
      send(*ws, json{{"type", "error"}, {"message", reply->message}});
      return true;
    case RelayReply::Kind::HostOffline:
      send(*ws, typed("host-offline"));
      return true;
    case RelayReply::Kind::Busy:
      send(*ws, typed("busy"));
      return true;
    case RelayReply::Kind::Silence:
      return true;
    case RelayReply::Kind::Drop:
      ws->abort();
      return false;
  }
  return true;
}

// The role is checked before the token, so an unknown role with a bad token gets "unknown role".
// Returning false tells serveConn() to stop reading.
bool RelayDouble::answer(const std::shared_ptr<ServerWs>& ws, const RelayRequest& r) {
  const std::string& role = r.role;
  // These roles need a token whose own role is "view"; the others need only a valid one.
  bool viewOnly = role == "lookup" || role == "probe" || role == "watch";
  bool known = viewOnly || role == "viewer" || role == "punch" || role == "rdial";
  if (!known) {
    send(*ws, json{{"type", "error"}, {"message", "unknown role"}});
    return true;
  }
  if (!r.tokenValid || (viewOnly && r.tokenRole != "view")) {
    send(*ws, json{{"type", "error"}, {"message", "invalid token"}});
    return true;
  }
  std::string target = textMember(r.body, "target");
  // Reads hosts_, so call it with mu_ held. An unknown ID counts as offline.
  auto isOnline = [&](const std::string& id) {
    auto it = hosts_.find(id);
    return it != hosts_.end() && it->second.online;
  };

  if (role == "lookup") {
    json a = typed("candidates");
    {
      std::lock_guard lk(mu_);
      auto it = hosts_.find(target);
      if (it != hosts_.end()) {
        // The host's candidates are copied first, so "online" always shows the real presence,
        // while a "reason" given by the test is kept.
        for (const auto& [k, v] : it->second.candidates.items()) a[k] = v;
        a["online"] = it->second.online;
        if (!it->second.online && !a.contains("reason")) a["reason"] = "not-connected";
      } else {
        a["online"] = false;
        a["reason"] = "not-connected";
      }
    }
    send(*ws, a);
    return true;
  }
  if (role == "probe") {
    json a = typed("probe");
    {
      std::lock_guard lk(mu_);
      if (r.body.contains("targets")) {
        if (batchProbeValue_) {
          a["online"] = *batchProbeValue_;
        } else {
          json m = json::object();
          // get() cannot throw here: the token check above required every target to be a string.
          // With "a" online and "b" unknown the answer holds {"a":true,"b":false}; a single probe
          // gets a plain boolean instead.
          for (const auto& t : r.body["targets"]) m[t.get<std::string>()] = isOnline(t.get<std::string>());
          a["online"] = m;
        }
      } else {
        a["online"] = isOnline(target);
      }
    }
    send(*ws, a);
    return true;
  }
  if (role == "watch") {
    serveWatch(ws, r);
    return false;
  }
  if (role == "viewer") {
    serveViewer(ws, r);
    return false;
  }
  // "punch" and "rdial".
  std::function<json(const RelayRequest&)> hook;
  json a;
  {
    std::lock_guard lk(mu_);
    hook = onPunch_;
    // Only "punch" has a default. An "rdial" without a hook leaves a null, and null sends nothing.
    if (!hook && role == "punch") {
      auto it = hosts_.find(target);
      if (it == hosts_.end() || !it->second.online) {
        a = typed("host-offline");
      } else {
        a = typed("punch-ans");
        a["ep"] = it->second.punchEp;
        a["eps"] = it->second.punchEps;
      }
    }
  }
  if (hook) a = hook(r);
  if (!a.is_null()) send(*ws, a);
  return true;
}

void RelayDouble::serveWatch(const std::shared_ptr<ServerWs>& ws, const RelayRequest& r) {
  auto w = std::make_shared<Watcher>();
  w->ws = ws;
  for (const auto& t : r.body["targets"]) w->targets.push_back(t.get<std::string>());
  {
    // The table is queued on the connection before the watcher is seen by
    // setOnline(): a change made once the watcher counts then always
    // follows the table, which would otherwise overwrite it with the state
    // from before the change.
    std::lock_guard lk(mu_);
    if (o_.watchSendsTable) {
      json table = json::object();
      for (const auto& t : w->targets) {
        auto it = hosts_.find(t);
        table[t] = it != hosts_.end() && it->second.online;
      }
      // Queued instead of waited for, because mu_ is held.
      ws->writeSoon(json{{"type", "presence"}, {"online", table}}.dump(), true);
    }
    watchers_.push_back(w);
    cv_.notify_all();
  }
  for (;;) {
    // The deadline is set anew after each message, so pings come after silence: with 100 ms, a
    // message at 60 ms moves the next ping to 160 ms. Messages themselves are read and ignored.
    auto deadline = o_.watchPingEvery.count() > 0 ? ServerWs::Clock::now() + o_.watchPingEvery
                                                  : ServerWs::Clock::time_point::max();
    WsFrame f;
    auto st = ws->read(f, deadline);
    if (st == ServerWs::ReadStatus::Ended) break;
    if (st == ServerWs::ReadStatus::Timeout) ws->ping("keepalive");
  }
  std::lock_guard lk(mu_);
  std::erase(watchers_, w);
  cv_.notify_all();
}

void RelayDouble::serveViewer(const std::shared_ptr<ServerWs>& ws, const RelayRequest& r) {
  std::string target = textMember(r.body, "target");
  RelayServeFunc serve;
  bool busy = false;
  {
    std::lock_guard lk(mu_);
    auto it = hosts_.find(target);
    // If the host is unknown, offline or has no serve function, serve stays empty and the viewer
    // gets "host-offline"; busy counts only for a host that could serve.
    if (it != hosts_.end() && it->second.online && it->second.serve) {
      serve = it->second.serve;
      busy = it->second.busy;
    }
  }
  if (!serve || busy) {
    send(*ws, typed(serve ? "busy" : "host-offline"));
    // The viewer closes; the connection carries nothing more.
    WsFrame f;
    while (ws->read(f) == ServerWs::ReadStatus::Ok) {
    }
    return;
  }
  // Sent before the host's thread starts, so no message of the host can overtake it.
  send(*ws, typed("ready"));
  auto session = std::make_shared<Session>();
  session->hostId = target;
  session->t = std::make_shared<RelayedTransport>(ws);
  {
    std::lock_guard lk(mu_);
    // stop() has already copied its lists by then; a thread added now would not be joined.
    if (stopped_) return;
    sessions_.push_back(session);
    auto t = session->t;
    // serve and t are captured by value: the host may run on after this function has returned,
    // until stop() joins it.
    hostThreads_.emplace_back([serve, t] { serve(t); });
    cv_.notify_all();
  }
  // The host's thread does the reading through the transport; this one only waits for the end. The
  // hour is no limit, as the loop just waits again.
  while (!ws->waitEnded(std::chrono::hours(1))) {
  }
  std::lock_guard lk(mu_);
  std::erase(sessions_, session);
  cv_.notify_all();
}

}  // namespace testkit
