#include "viewerapp/home/vyr_home_state.hpp"

#include <algorithm>
#include <mutex>

#include "base/signal.hpp"
#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "base/tasks.hpp"
#include "relay/relay.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace {

void fillDefaults(homeDeps& d) {
  if (!d.clock) d.clock = &base::systemClock();
  if (d.api.port == 0) d.api.port = localHostPortSetting();
  if (!d.hostBinary) d.hostBinary = [] { return vyrHostBinary(); };
  if (!d.probeTarget) d.probeTarget = [](const std::string& t) { return probeVYRTarget(t); };
  if (!d.discover) d.discover = [](base::Duration t) { return lanaddr::discoverPeers(t); };
  if (!d.relayWatch)
    d.relayWatch = [](const std::vector<std::string>& ids, std::stop_token st, const relay::PresenceFunc& f) {
      return relay::client().Watch(ids, st, f);
    };
  if (!d.relayProbeMany)
    d.relayProbeMany = [](const std::vector<std::string>& ids, relay::PresenceMap& online) {
      return relay::client().ProbeMany(ids, online);
    };
  if (!d.setAccount) d.setAccount = [](const std::string& key) { relay::SetAccount(key); };
  if (!d.writePrefs) d.writePrefs = [](const vyrHomePrefs& p) { return saveVYRHomePrefs(p); };
}

}  // namespace

vyrHomeState::vyrHomeState(passkey, std::function<void()> inv, homeDeps deps)
    : invalidate(inv ? std::move(inv) : std::function<void()>([] {})), deps_(std::move(deps)) {
  fillDefaults(deps_);
}

std::shared_ptr<vyrHomeState> newVYRHomeState(std::function<void()> invalidate, homeDeps deps) {
  auto st = std::make_shared<vyrHomeState>(vyrHomeState::passkey{}, std::move(invalidate), std::move(deps));
  st->prefs = loadVYRHomePrefs();
  // A key that could not be opened (its per-user key is gone) is no key.
  const std::string& k = st->prefs.E2EKey;
  if (base::trimSpace(k).empty() || k.starts_with(kSealedPrefix)) st->prefs.E2EKey = std::string(builtinE2EKey());
  const std::string& acct = st->prefs.Account.Key;
  const bool usable = !acct.empty() && !stillSealed(acct);
  st->deps().setAccount(usable ? acct : std::string());
  // A stored key is checked with the portal in the background.
  if (usable) st->go([st] { st->accountRefresh(); });
  return st;
}

vyrFrameSnap vyrHomeState::frame() const {
  std::shared_lock lk(mu);
  return static_cast<const vyrFrameSnap&>(*this);
}

void vyrHomeState::go(std::function<void()> fn, std::string name) {
  tasks_.add();
  try {
    base::spawn(std::move(name), [self = shared_from_this(), fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // what the task holds goes before the state may
      self->tasks_.done();
    });
  } catch (...) {
    tasks_.done();
    throw;
  }
}

bool vyrHomeState::waitTasks(base::Duration patience) { return tasks_.waitFor(patience); }

// ---- Saves.

void vyrHomeState::savePrefs() {
  writes_.post("desktop.json", [this] {
    vyrHomePrefs copy;
    {
      std::shared_lock lk(mu);
      copy = prefs;
    }
    (void)deps_.writePrefs(copy);  // on failure the preferences live on in memory
  });
}

void vyrHomeState::saveSetting(std::string kind, std::function<void()> write) {
  writes_.post(std::move(kind), std::move(write));
}

bool vyrHomeState::flushSaves(base::Duration patience) {
  return writes_.waitIdle(std::chrono::duration_cast<std::chrono::milliseconds>(patience));
}

std::vector<std::string> vyrHomeState::unfinishedWrites() const {
  std::vector<std::string> out;
  for (const auto& i : writes_.unfinishedItems()) {
    // The settings files have the lane without a name; each write to the
    // host component has one of its own.
    const bool toHost = !i.lane.empty();
    if (i.running)
      out.push_back(i.name + (toHost ? " (sent, the Host has not answered)" : " (being written)"));
    else
      out.push_back(i.name + (toHost ? " (not sent: it waits for the one before)" : " (not written)"));
  }
  return out;
}

// ---- Change fingerprint.

namespace {

struct fpText {
  std::string s;
  fpText& str(std::string_view v) {
    // Lengths first, so two different lists can never spell the same text.
    s += std::to_string(v.size());
    s += ':';
    s += v;
    s += ',';
    return *this;
  }
  fpText& num(std::int64_t v) { return str(std::to_string(v)); }
  fpText& unum(std::uint64_t v) { return str(std::to_string(v)); }
  fpText& flag(bool v) { return str(v ? "true" : "false"); }
  fpText& bar() {
    s += '|';
    return *this;
  }
};

void keyList(fpText& f, const std::vector<vyrAccessKey>& keys) {
  for (const auto& k : keys) f.str(k.ID).str(k.Summary);
}

}  // namespace

std::string vyrHomeState::homeFingerprint() const {
  std::shared_lock lk(mu);
  fpText f;
  const vyrHostStatus& h = host;
  f.str(h.Version).str(h.ID).str(h.Name).num(h.Viewers).flag(h.PinSet).bar();
  f.unum(h.BytesUp).unum(h.DirectBytes).unum(h.RelayBytes).flag(h.GrantSaved).bar();
  f.str(h.InControl).num(h.PinFails).flag(h.Sharing).flag(h.ShareSwitch).str(h.RelayTodayLine).str(h.AccountLine);
  for (const auto& w : h.Warnings) f.str(w);
  f.bar().flag(menu.Supported).flag(menu.Installed).bar();
  f.flag(online).flag(starting).str(hostErr).num(static_cast<int>(portHeld)).num(portCheckErr);
  f.str(share.State).str(share.Text).str(share.Reason).bar();
  f.flag(e2eCustom).bar();
  // The sessions' ages are drawn too, so a change of an age alone redraws.
  for (const auto& s : sessions) f.unum(s.ID).str(s.Who).str(s.Transport).num(s.Seconds);
  f.bar().flag(service.Supported).flag(service.Installed).flag(service.Running);
  f.flag(autostart.Supported).flag(autostart.Installed).flag(autostart.Asked).bar();
  f.unum(chat.Ver).bar();
  f.flag(grantsKnown).flag(pinsKnown);
  keyList(f, grants);
  keyList(f, pins);
  f.bar().str(h.Receipt).bar();
  f.num(comp.Seq).num(comp.PinSeq).num(comp.Created).flag(comp.Busy).str(comp.Pin).str(comp.Sentence);
  f.str(comp.Folder).str(comp.Err).unum(comp.Rows.size()).unum(comp.Presets.size()).unum(comp.Lives.size());
  f.unum(comp.Levels.size()).bar();
  // The ledger is drawn from the state as well.
  f.flag(accessKnown);
  for (const auto& a : access) {
    f.str(a.Kind).num(a.At).str(a.Grant).str(a.Path).str(a.How).str(a.Folder).num(a.Until).num(a.Closed);
    f.str(a.By);
    for (const auto* p : {&a.Viewer, &a.Host}) f.str(p->Name).str(p->ID).str(p->IP).str(p->Platform).str(p->Version).str(p->User);
    for (const auto& c : a.Caps) f.str(c);
  }
  return std::move(f.s);
}

// ---- Writes.

void vyrHomeState::post(const std::string& path, base::OrderedJson body, const std::string& note,
                        const std::string& lane, writeDone done) {
  write("POST", path, std::move(body), note, lane, std::move(done));
}
void vyrHomeState::put(const std::string& path, base::OrderedJson body, const std::string& note,
                       const std::string& lane) {
  write("PUT", path, std::move(body), note, lane);
}
void vyrHomeState::del(const std::string& path, base::OrderedJson body, const std::string& note,
                       const std::string& lane) {
  write("DELETE", path, std::move(body), note, lane);
}

localHostClient vyrHomeState::writeClient() const {
  return localHostClient(deps_.api.port, deps_.api.writeTimeout, deps_.api.owners, deps_.api.answerTimeout);
}

void vyrHomeState::refreshAfterWrite() {
  go(
      [this] {
        // Nothing more is read once the program ends.
        if (base::taskStopToken().stop_requested()) return;
        const localHostClient c(deps_.api.port, deps_.api.writeTimeout, deps_.api.owners);
        refreshSettings(c, true, true);
        invalidate();
      },
      "Home reads after a write");
}

void vyrHomeState::write(const std::string& method, const std::string& path, base::OrderedJson body,
                         const std::string& note, const std::string& lane, writeDone done) {
  queueWrite(lane, method + " " + path,
             [this, method, path, body = std::move(body), note, done = std::move(done)](const writeTurn& turn) {
               const bool took = writeNow(writeClient(), turn, method, path, body, note);
               // Told before the lists are read again: a field the Host took
               // from is emptied with the note, not after the reads.
               if (done) done(took);
               invalidate();
               if (took) refreshAfterWrite();
             });
}

void vyrHomeState::postEach(const std::string& path, std::vector<base::OrderedJson> bodies, const std::string& note,
                            const std::string& lane) {
  if (bodies.empty()) return;
  queueWrite(lane, "POST " + path, [this, path, bodies = std::move(bodies), note](const writeTurn& turn) {
    const localHostClient c = writeClient();
    bool any = false;
    for (const auto& body : bodies) {
      bool reached = true;
      any = writeNow(c, turn, "POST", path, body, note, &reached) || any;
      if (!reached) break;
    }
    invalidate();
    if (any) refreshAfterWrite();
  });
}

void vyrHomeState::queueWrite(const std::string& lane, std::string name, std::function<void(const writeTurn&)> job) {
  // The writes of one lane (a key's, the sessions') reach the host in the
  // order asked for; any other write runs at once, in a lane of its own.
  writeTurn turn;
  turn.lane = lane.empty() ? "write " + std::to_string(++writeSeq_) : "host " + lane;
  {
    std::unique_lock lk(mu);
    turn.nth = ++lanes_[turn.lane].asked;
  }
  const std::string laneName = turn.lane;
  writes_.post(laneName, "", std::move(name), [this, job = std::move(job), turn = std::move(turn)] {
    job(turn);
    // The lane is forgotten with its last write.
    std::unique_lock lk(mu);
    if (auto it = lanes_.find(turn.lane); it != lanes_.end() && it->second.asked == turn.nth) lanes_.erase(it);
    sayWaiting();
  });
}

void vyrHomeState::writeAlone(std::string name, std::function<void()> job) {
  writes_.post("write " + std::to_string(++writeSeq_), "", std::move(name), std::move(job));
}

void vyrHomeState::sayWaiting() {
  const bool any = std::any_of(lanes_.begin(), lanes_.end(), [](const auto& l) { return l.second.overdue; });
  actionWait = any ? std::string(kWriteWaiting) : std::string();
}

bool vyrHomeState::writeNow(const localHostClient& c, const writeTurn& turn, const std::string& method,
                            const std::string& path, const base::OrderedJson& body, const std::string& note,
                            bool* reached) {
  // Past the write's time limit without an answer, its outcome is not
  // known: the Home says so, and waits on for the answer.
  watchWrite(turn.lane);
  // A refused PUT explains itself in at most 512 bytes of plain text.
  const bool isPut = method == "PUT";
  bool sent = false;
  auto r = c.send(method, path, body, isPut ? 512 : localHostClient::kMaxBody, isPut, &sent);
  if (reached) *reached = r.has_value();
  std::string err;
  if (!r) {
    if (!sent) {
      // Nothing went out: nothing was taken.
      err = std::string(failureNote(r.error()));
    } else {
      // The request reached the Host and no answer came (none in time, or
      // the connection ended without one): the Host may have taken it.
      dbg::Quiet("home: {} {}: no answer from the host: {}", method, path, r.error().error.message());
      err = std::string(kWriteUnknown);
    }
  } else if (r->statusCode < 200 || r->statusCode > 299) {
    if (isPut) {
      err = base::displaySafe(base::trimSpace(bodyText(*r)));
      // Stored in English like every note; the page translates the start
      // when it draws the line.
      if (err.empty()) err = "the host refused: " + r->status;
    } else {
      err = "host returned " + r->status;
    }
  }
  {
    std::unique_lock lk(mu);
    auto it = lanes_.find(turn.lane);
    // A later write of this lane was asked for: its outcome is what the
    // Home will say, and until then that it is not known yet.
    const bool last = it == lanes_.end() || it->second.asked == turn.nth;
    if (last || !err.empty()) {
      actionErr = err;
      actionNote = err.empty() ? note : std::string();
      // Only ending sessions writes to "/api/kick".
      noteOnSessions_ = err.empty() && path == "/api/kick";
    }
    if (it != lanes_.end()) {
      it->second.answerDue.reset();
      if (last) it->second.overdue = false;
    }
    sayWaiting();
  }
  // The watch looks again: it need not wait for this answer any more.
  {
    std::lock_guard lk(watchMu_);
    ++watchKicks_;
  }
  watchCv_.notify_all();
  return err.empty();
}

void vyrHomeState::watchWrite(const std::string& lane) {
  {
    std::unique_lock lk(mu);
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) return;
    it->second.answerDue = std::chrono::steady_clock::now() + deps_.api.writeTimeout;
  }
  bool start = false;
  {
    std::lock_guard lk(watchMu_);
    ++watchKicks_;
    if (!watchRunning_) start = watchRunning_ = true;
  }
  watchCv_.notify_all();
  if (!start) return;
  try {
    go([this] { runWriteWatch(); }, "Home write watch");
  } catch (...) {
    // No task: the write goes on, and the next one tries again.
    std::lock_guard lk(watchMu_);
    watchRunning_ = false;
  }
}

void vyrHomeState::runWriteWatch() {
  // A burst of writes (the end of many sessions) keeps one task: it ends
  // only after a moment with none under way.
  constexpr auto kLinger = std::chrono::milliseconds(200);
  const std::stop_token ending = base::taskStopToken();
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lk(watchMu_);
      seen = watchKicks_;
    }
    // The lanes whose answer is overdue now, and the next time one will be.
    std::optional<base::TimePoint> next;
    bool marked = false;
    {
      std::unique_lock lk(mu);
      const base::TimePoint now = std::chrono::steady_clock::now();
      for (auto& [name, l] : lanes_) {
        if (!l.answerDue) continue;
        if (*l.answerDue <= now) {
          l.answerDue.reset();
          l.overdue = true;
          marked = true;
        } else if (!next || *l.answerDue < *next) {
          next = l.answerDue;
        }
      }
      if (marked) sayWaiting();
    }
    if (marked) invalidate();
    std::unique_lock lk(watchMu_);
    const auto until = next ? *next : std::chrono::steady_clock::now() + kLinger;
    const bool kicked = watchCv_.wait_until(lk, ending, until, [&] { return watchKicks_ != seen; });
    if (ending.stop_requested() || (!kicked && !next)) {
      watchRunning_ = false;
      return;
    }
  }
}

}  // namespace viewerapp
