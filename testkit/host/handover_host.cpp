/*
 * Shares one control right among the viewers of a host double: it admits viewers, passes on
 * requests for control, applies the holder's answer and relays chat. Handlers change the member
 * list, the holder and the open question under mu_, and collect the resulting messages in an
 * Outbox that is sent once the lock is released. A holder of 0 means nobody has control. Each
 * joined session gets a watcher thread, which removes its member when the session ends.
 */
#include "testkit/host/handover_host.hpp"

#include <algorithm>
#include <chrono>

namespace testkit {

namespace {

using Outbox = std::vector<std::pair<std::shared_ptr<HostSession>, wire::Msg>>;

wire::Msg kindOf(std::string kind) {
  wire::Msg m;
  m.Kind = std::move(kind);
  return m;
}

}  // namespace

// The hook and the handlers set in attach capture this, so this object must outlive their last
// call.
HandoverHost::HandoverHost(HostDouble& host, HandoverOptions o) : o_(std::move(o)) {
  host.onSession([this](HostSession& s) { attach(s); });
}

// The watchers take mu_ in left, so joining them while holding it could deadlock. They notice the
// stop between waits of 50 ms.
HandoverHost::~HandoverHost() {
  stop_.fire();
  for (auto& t : watchers_)
    if (t.joinable()) t.join();
}

void HandoverHost::attach(HostSession& s) {
  s.onCtrl("viewerinfo", [this](HostSession& hs, const wire::Msg& m) { join(hs, m); });
  s.onCtrl("control-request", [this](HostSession& hs, const wire::Msg& m) { request(hs, m); });
  s.onCtrl("control-response", [this](HostSession& hs, const wire::Msg& m) { respond(hs, m); });
  s.onCtrl("viewer-message", [this](HostSession& hs, const wire::Msg& m) { message(hs, m); });
}

// Call with mu_ held, and use the pointer only under that lock, since left erases members. An
// expired session locks to null and so matches nothing.
HandoverHost::Member* HandoverHost::memberLocked(const HostSession& s) {
  for (auto& m : members_)
    if (m.s.lock().get() == &s) return &m;
  return nullptr;
}

HandoverHost::Member* HandoverHost::memberLocked(std::uint64_t id) {
  for (auto& m : members_)
    if (m.id == id) return &m;
  return nullptr;
}

void HandoverHost::listLocked(Outbox& out) const {
  for (const auto& to : members_) {
    auto s = to.s.lock();
    if (!s) continue;
    wire::Msg l = kindOf("viewer-list");
    // The list is built anew for each recipient because the last field marks the recipient's own
    // row.
    for (const auto& v : members_) l.Viewers.push_back({v.id, v.name, v.id == holder_, v.since, v.id == to.id});
    out.emplace_back(s, std::move(l));
  }
}

// Moves control to a member and closes the open question. With 1 holding, 2 asking and 3 watching,
// 1 gets a role without control, 2 a role with it, and all three get "control-granted" and then
// the new list.
void HandoverHost::grantLocked(std::uint64_t to, Outbox& out) {
  const std::uint64_t old = holder_;
  holder_ = to;
  asking_.reset();
  const Member* winner = memberLocked(to);
  for (const auto& m : members_) {
    auto s = m.s.lock();
    if (!s) continue;
    if (m.id == to || m.id == old) {
      wire::Msg role = kindOf("role");
      role.Control = m.id == to;
      out.emplace_back(s, role);
    }
    wire::Msg g = kindOf("control-granted");
    if (winner) g.Name = winner->name;
    out.emplace_back(s, g);
  }
  listLocked(out);
}

// Call without mu_, so that a slow send does not hold up the other handlers. The Outbox keeps its
// sessions alive until then.
void HandoverHost::sendAll(const Outbox& out) {
  for (const auto& [s, m] : out) (void)s->sendCtrl(m);
}

void HandoverHost::join(HostSession& s, const wire::Msg& info) {
  wire::Msg consent = kindOf("consent");
  consent.State = "accepted";
  (void)s.sendCtrl(consent);
  Outbox out;
  std::uint64_t id;
  {
    std::lock_guard lk(mu_);
    Member m;
    m.id = id = nextID_++;
    m.name = o_.nameOf ? o_.nameOf(s, info) : info.Name;
    // A join sequence number, not a clock time.
    m.since = static_cast<std::int64_t>(m.id);
    const std::string role = s.request().member("role");
    m.wantsControl = role.empty() || role == "control";
    m.s = s.weak_from_this();
    members_.push_back(m);
    wire::Msg r = kindOf("role");
    // Control goes to the first joiner that wants it while nobody holds it; an empty role counts
    // as wanting it.
    if (m.wantsControl && holder_ == 0) holder_ = id;
    r.Control = holder_ == id;
    out.emplace_back(s.shared_from_this(), r);
    listLocked(out);
    watchers_.emplace_back([this, w = s.weak_from_this(), id] { watch(w, id); });
  }
  sendAll(out);
}

void HandoverHost::request(HostSession& s, const wire::Msg& m) {
  Outbox out;
  {
    std::lock_guard lk(mu_);
    Member* from = memberLocked(s);
    if (!from) return;
    Member* h = memberLocked(holder_);
    std::shared_ptr<HostSession> hs = h ? h->s.lock() : nullptr;
    // Nobody is left to ask, or the asker already holds control, so it is granted at once.
    if (!hs || hs->ended() || holder_ == from->id) {
      grantLocked(from->id, out);
    } else {
      // One question is open at a time: a later request replaces it, and respond then ignores an
      // answer naming the earlier asker.
      asking_ = Asking{from->id, holder_};
      wire::Msg fwd = kindOf("control-request");
      fwd.From = from->id;
      fwd.Name = from->name;
      fwd.Text = m.Text;
      out.emplace_back(hs, fwd);
    }
  }
  sendAll(out);
}

void HandoverHost::respond(HostSession& s, const wire::Msg& m) {
  Outbox out;
  std::shared_ptr<HostSession> leaving;
  {
    std::lock_guard lk(mu_);
    // Recorded before the checks, so responses() also shows answers that are ignored.
    responses_.push_back(m);
    Member* me = memberLocked(s);
    if (!me || me->id != holder_ || !asking_ || asking_->from != m.From) return;
    Member* asker = memberLocked(m.From);
    if (!asker) return;
    if (m.Answer == "watch" || m.Answer == "leave") {
      if (m.Answer == "leave") leaving = me->s.lock();
      grantLocked(asker->id, out);
    } else {
      // Any other answer keeps control where it is; only the asker is told, by a "control-granted"
      // that names the present holder.
      asking_.reset();
      if (auto as = asker->s.lock()) {
        wire::Msg g = kindOf("control-granted");
        g.Name = me->name;
        g.Text = me->name + " kept control";
        out.emplace_back(as, g);
      }
    }
  }
  sendAll(out);
  // Sent last, so the leaving viewer first gets its role change and the new list.
  if (leaving) {
    wire::Msg end = kindOf("consent");
    end.State = o_.leaveConsent;
    (void)leaving->sendCtrl(end);
  }
}

void HandoverHost::message(HostSession& s, const wire::Msg& m) {
  Outbox out;
  {
    std::lock_guard lk(mu_);
    Member* from = memberLocked(s);
    if (!from) return;
    for (const auto& to : members_) {
      if (to.id == from->id) continue;
      if (auto ts = to.s.lock()) {
        wire::Msg f = kindOf("viewer-message");
        f.Name = from->name;
        f.Text = m.Text;
        out.emplace_back(ts, f);
      }
    }
  }
  sendAll(out);
}

void HandoverHost::left(std::uint64_t id) {
  Outbox out;
  {
    std::lock_guard lk(mu_);
    std::erase_if(members_, [&](const Member& m) { return m.id == id; });
    // Nobody is promoted here; control stays free until a member requests it or a new viewer
    // wanting it joins.
    if (holder_ == id) holder_ = 0;
    if (asking_ && asking_->from == id) {
      // The asker gave up: the holder's question is withdrawn.
      if (Member* h = memberLocked(asking_->to))
        if (auto hs = h->s.lock()) {
          wire::Msg g = kindOf("control-granted");
          g.Name = h->name;
          out.emplace_back(hs, g);
        }
      asking_.reset();
    }
    listLocked(out);
  }
  sendAll(out);
}

// Holds only a weak pointer between waits, so the thread does not keep a finished session alive
// for good; a session already destroyed counts as ended.
void HandoverHost::watch(std::weak_ptr<HostSession> w, std::uint64_t id) {
  while (!stop_.fired()) {
    auto s = w.lock();
    if (!s || s->waitEnded(std::chrono::milliseconds(50))) {
      left(id);
      return;
    }
  }
}

std::uint64_t HandoverHost::holder() const {
  std::lock_guard lk(mu_);
  return holder_;
}

std::vector<wire::Viewer> HandoverHost::viewers() const {
  std::lock_guard lk(mu_);
  std::vector<wire::Viewer> out;
  // No recipient here, so no row is marked as the reader's own.
  for (const auto& v : members_) out.push_back({v.id, v.name, v.id == holder_, v.since, false});
  return out;
}

std::uint64_t HandoverHost::idOf(const std::string& name) const {
  std::lock_guard lk(mu_);
  for (const auto& v : members_)
    if (v.name == name) return v.id;
  return 0;
}

std::vector<wire::Msg> HandoverHost::responses() const {
  std::lock_guard lk(mu_);
  return responses_;
}

}  // namespace testkit
