/*
 * Builds the Home's model, hands out its per-frame copy, runs its background tasks and spells its
 * state as a text that can be compared. Creation fills in the missing dependencies, loads the
 * preferences and kept changes, and passes a usable account key on before the key's check starts.
 * Tasks hold a shared pointer to the state and are counted, so a caller can wait for them. Saves
 * copy the preferences under the lock and write them after it is released.
 */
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

// Fills only members left empty, so a test's replacement stays. A port of 0 counts as unset.
void fillDefaults(homeDeps& d) {
  if (!d.clock) d.clock = &base::systemClock();
  if (d.api.port == 0) d.api.port = localHostPortSetting();
  if (!d.hostBinary) d.hostBinary = [] { return vyrHostBinary(); };
  if (!d.probeTarget) d.probeTarget = [](const std::string& t) { return probeVYRTarget(t); };
  if (!d.discover) d.discover = [](base::Duration t) { return lanaddr::discoverPeers(t); };
  if (!d.relayWatch)
    d.relayWatch = [](const std::vector<std::string>& ids, std::stop_token st, const relay::PresenceFunc& f) {
      // The relay client is looked up at each call, not when the defaults are filled in.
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

// An empty callback becomes one that does nothing: calling an empty std::function throws, and
// invalidate() is called without a check.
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
  // This comes before the refresh starts, because a 401 there clears the relay client's key; in
  // the other order a revoked key could be set again.
  st->deps().setAccount(usable ? acct : std::string());
  // A stored key is checked with the portal in the background.
  if (usable) st->go([st] { st->accountRefresh(); });
  // The changes the last end kept: said at their places until the Host
  // answers.
  st->kept_ = loadKeptChanges();
  st->keptLive_ = !st->kept_.empty();
  st->sayWaiting();
  return st;
}

vyrFrameSnap vyrHomeState::frame() const {
  std::shared_lock lk(mu);
  // The cast copies the frame part alone, leaving out the mutex, lanes and tasks; the copy is
  // complete before the lock is released.
  return static_cast<const vyrFrameSnap&>(*this);
}

void vyrHomeState::go(std::function<void()> fn, std::string name) {
  // Counted before the spawn, so a waitTasks right after go cannot miss the task. If the spawn
  // throws, the count is taken back, or waitTasks would use up its patience for nothing.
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
  // Capturing this is enough: the sender starts its work through go, whose task keeps the state
  // alive.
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


// ---- Change fingerprint.

namespace {

struct fpText {
  std::string s;
  // "ab" becomes "2:ab,", while "a" then "b" becomes "1:a,1:b,".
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
  // Ends a section: a bar stands where a length's digit would, so a list without a count has a
  // visible end.
  fpText& bar() {
    s += '|';
    return *this;
  }
};

void keyList(fpText& f, const std::vector<vyrAccessKey>& keys) {
  for (const auto& k : keys) f.str(k.ID).str(k.Summary);
}

}  // namespace

// Changes to prefs, outcomes, acctErr, lanPeers or recentOnline do not alter this text; they need
// an invalidate() of their own.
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
  // Of these lists only the size enters; changed contents at equal size show only through other
  // members, such as Seq.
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
  // A member is not moved implicitly on return, so the move saves copying the text.
  return std::move(f.s);
}

}  // namespace viewerapp
