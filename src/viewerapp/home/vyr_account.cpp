// Sign-in to the portal account, sign-out and the check of a stored key.
// The portal calls happen outside the Home's lock; under it each operation
// only marks itself running, stores its outcome and hands the key to the
// relay client, so the relay client's key always follows the order of the
// stored outcomes. desktop.json is written by the Home's saver, after the
// lock is released.
#include "viewerapp/home/vyr_account.hpp"

#include <unistd.h>

#include <mutex>

#include "viewerapp/home/vyr_home_state.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/session/nicks.hpp"
#include "viewerapp/session/portal.hpp"

namespace viewerapp {

std::string acctUnreachable(const std::string& host) { return "Could not reach " + host + "."; }

vyrAccount accountFrom(const base::Json& reply) {
  vyrAccount a;
  auto it = reply.find("account");
  if (it == reply.end() || !it->is_object()) return a;
  a.Company = replyText(*it, "company");
  a.Email = replyText(*it, "email");
  return a;
}

std::string accountLine(const vyrAccount& a) { return a.Company; }

std::string deviceName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf);
}

void vyrHomeState::accountSignIn(const std::string& email, const std::string& password) {
  {
    std::unique_lock lk(mu);
    if (acctBusy) return;  // one sign-in at a time
    acctBusy = true;
    acctErr.clear();
  }
  invalidate();
  auto r = accountCall({{"action", "login"}, {"email", email}, {"password", password}, {"device", deviceName()}});
  bool signedIn = false;
  {
    std::unique_lock lk(mu);
    acctBusy = false;
    if (!r) {
      acctErr = acctUnreachable(currentPortal().host);
    } else if (r->status == 401) {
      acctErr = kAcctWrongLogin;
    } else if (r->status == 429) {
      acctErr = kAcctTooMany;
    } else if (r->status == 200 && replyOK(r->obj) && !replyText(r->obj, "key").empty()) {
      vyrAccount a = accountFrom(r->obj);
      a.Key = replyText(r->obj, "key");
      if (a.Email.empty()) a.Email = email;
      prefs.Account = a;
      deps_.setAccount(a.Key);
      signedIn = true;
    } else {
      // Also a 200 whose "ok" is not true, or that gives no key: a sign-in
      // without a key would leave the viewer signed out while saying nothing.
      acctErr = kAcctUnavailable;
    }
  }
  if (signedIn) savePrefs();
  invalidate();
  if (!signedIn) return;
  std::string key;
  {
    std::shared_lock lk(mu);
    key = prefs.Account.Key;  // empty when a sign-out came in meanwhile: nothing is pushed
  }
  applyAccountNicks(nicksFrom(r->obj), key, true);
  invalidate();
}

void vyrHomeState::accountSignOut() {
  std::string old;
  {
    std::unique_lock lk(mu);
    old = prefs.Account.Key;
    prefs.Account = {};
    acctErr.clear();
    deps_.setAccount("");
  }
  savePrefs();
  invalidate();
  // Signed out here whatever the portal answers.
  if (!old.empty()) (void)accountCall({{"action", "logout"}, {"key", old}});
}

void vyrHomeState::accountRefresh() {
  std::string key;
  {
    std::shared_lock lk(mu);
    key = prefs.Account.Key;
  }
  if (key.empty() || stillSealed(key)) return;
  auto r = accountCall({{"action", "whoami"}, {"key", key}});
  if (!r) return;  // silent: the viewer stays signed in
  bool changed = false, merge = false;
  {
    std::unique_lock lk(mu);
    // A sign-out or another sign-in while the check ran wins over its answer.
    if (prefs.Account.Key != key) return;
    if (r->status == 401) {
      prefs.Account = {};
      deps_.setAccount("");
      acctErr = kAcctRevoked;
      changed = true;
    } else if (r->status == 200 && replyOK(r->obj)) {
      vyrAccount a = accountFrom(r->obj);
      a.Key = key;
      if (!prefs.Account.Email.empty()) a.Email = prefs.Account.Email;
      prefs.Account = a;
      changed = merge = true;
    }
  }
  if (changed) savePrefs();
  invalidate();
  if (merge)
    go([this, nicks = nicksFrom(r->obj), key] {
      applyAccountNicks(nicks, key, false);
      invalidate();
    });
}

}  // namespace viewerapp
