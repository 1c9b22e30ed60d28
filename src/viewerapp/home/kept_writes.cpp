// The changes to the host component kept across the program's end: each
// lane's change is kept track of from its first write until its outcome is
// known; the window's end keeps those without one in the file of kept
// changes; the next start sends a setting's last value again once the Host
// answers (or asks first, where the Host's value changed in between) and
// names the other changes.
#include <algorithm>
#include <mutex>

#include "base/ending.hpp"
#include "base/stdlog.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/home/setting_reads.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace viewerapp {

namespace {

// The lane a setting's writes take (the Home's own buttons use it too).
std::string settingLane(const std::string& path) { return "setting " + path; }

// The program ends: what has no outcome yet will not get one in this run.
bool programEnds() { return base::taskStopToken().stop_requested() || base::endRequested().has_value(); }

}  // namespace

std::optional<bool> vyrHomeState::heldFlagNow(std::string_view path) const {
  if (!online) return std::nullopt;
  if (path == "/api/share") return host.Sharing;
  if (path == "/api/pin") return host.PinSet;
  if (path == "/api/e2e") return e2eCustom;
  if (path == "/api/service") return service.Installed;
  if (path == "/api/autostart") return autostart.Installed;
  if (path == "/api/menuentry") return menu.Installed;
  return std::nullopt;
}

void vyrHomeState::trackAsked(const std::string& lane, const std::string& method, const std::string& path,
                              const base::OrderedJson& last, const std::string& note) {
  tracked& t = tracked_[lane];
  keptChange& c = t.change;
  if (c.method.empty()) {
    // What the Host held as the change began, and what a write of it this
    // run already left it with.
    c.hostHad = heldFlagNow(path);
    if (auto it = lastTaken_.find(path); it != lastTaken_.end()) c.mayHold.push_back(it->second);
  }
  t.setting = readsBack(path);
  c.method = method;
  c.path = path;
  c.note = note;
  c.body = t.setting ? last : base::OrderedJson();
  c.sent = false;
  if (!t.setting) return;
  // A value of the setting kept from the last end gives way to this newer
  // one: the last click is the user's last word.
  auto same = [&](const keptChange& k) { return k.path == path; };
  std::erase_if(kept_, same);
  if (std::erase_if(keptAsked_, same) > 0)
    std::erase_if(keptAsks, [&](const keptAsk& a) { return a.what == std::string(changeOfPath(path)); });
}

void vyrHomeState::trackSent(const writeTurn& turn, const base::OrderedJson& body) {
  auto it = tracked_.find(turn.lane);
  if (it == tracked_.end()) return;
  keptChange& c = it->second.change;
  if (auto l = lanes_.find(turn.lane); l != lanes_.end() && turn.nth == l->second.asked) c.sent = true;
  if (auto f = flagWritten(c.path, body); f && std::find(c.mayHold.begin(), c.mayHold.end(), *f) == c.mayHold.end())
    c.mayHold.push_back(*f);
}

void vyrHomeState::trackTaken(const std::string& path, const base::OrderedJson& body) {
  if (auto f = flagWritten(path, body)) lastTaken_[path] = *f;
}

bool vyrHomeState::untrack(const std::string& lane, bool known) {
  auto it = tracked_.find(lane);
  if (it == tracked_.end()) return false;
  // Kept: the Host's answer will not come in this run, and the window's
  // end keeps the change for the next.
  if (!known && programEnds()) return false;
  tracked_.erase(it);
  return keptAtEnd_ || keptLive_;
}

void vyrHomeState::writeKeptFile() {
  std::lock_guard fl(keptFileMu_);
  std::vector<keptChange> all;
  {
    std::shared_lock lk(mu);
    all = kept_;
    all.insert(all.end(), keptAsked_.begin(), keptAsked_.end());
    for (const auto& [lane, t] : tracked_) all.push_back(t.change);
  }
  if (auto st = saveKeptChanges(all); !st) {
    base::stdlogf("viewer: {}", st.error().message());
    return;
  }
  std::unique_lock lk(mu);
  keptLive_ = !all.empty();
}

void vyrHomeState::saveKeptFile() {
  bool ending;
  {
    std::shared_lock lk(mu);
    ending = keptAtEnd_;
  }
  // Once the window's end kept the changes, an outcome that still comes is
  // written at once: the settings lane may not run again.
  if (ending) writeKeptFile();
  else saveSetting("unsent changes", [this] { writeKeptFile(); });
}

void vyrHomeState::keepUnfinished() {
  {
    std::unique_lock lk(mu);
    keptAtEnd_ = true;
  }
  writeKeptFile();
}

void vyrHomeState::handKept() {
  std::vector<keptChange> todo;
  {
    std::unique_lock lk(mu);
    if (kept_.empty() || handing_) return;
    handing_ = true;
    todo = kept_;
  }
  go(
      [this, todo = std::move(todo)] {
        std::vector<keptChange> resend, named;
        std::vector<std::pair<keptChange, bool>> ask;
        for (const auto& k : todo) {
          if (base::taskStopToken().stop_requested()) break;
          if (!k.resendable()) {
            named.push_back(k);
            continue;
          }
          // What the Host holds now; a read that fails leaves the change
          // for the next good status read.
          const std::optional<bool> held = readBackSetting(writeClient(), k.path);
          if (!held) continue;
          if (k.changedSince(*held)) ask.emplace_back(k, *held);
          else resend.push_back(k);
        }
        {
          // One step with the decisions: a value the user saved meanwhile
          // took the kept one's place, and nothing older may follow it.
          std::unique_lock lk(mu);
          handing_ = false;
          auto still = [&](const keptChange& k) {
            auto it = std::find(kept_.begin(), kept_.end(), k);
            if (it == kept_.end()) return false;
            kept_.erase(it);
            return true;
          };
          for (const auto& k : named) {
            if (!still(k)) continue;
            writeOutcome& o = outcome(outcomePlace(k.path));
            o.err = std::string(k.sent ? kKeptNotKnown : kKeptNotSent);
            o.note.clear();
          }
          for (const auto& [k, held] : ask) {
            if (!still(k)) continue;
            keptAsked_.push_back(k);
            keptAsks.push_back({std::string(changeOfPath(k.path)), std::string(heldNowWords(k.path, held))});
          }
          for (const auto& k : resend) {
            if (!still(k)) continue;
            dbg::Quiet("home: {} {}: the change kept from the last end is sent again", k.method, k.path);
            queueWriteLocked(settingLane(k.path), k.method, k.path, k.body, k.note,
                             writeJob(k.method, k.path, k.body, k.note, {}));
          }
          sayWaiting();
        }
        invalidate();
        saveKeptFile();
      },
      "Home kept changes");
}

void vyrHomeState::answerKept(bool send) {
  {
    // Queued with the answer, in one step: a value saved meanwhile already
    // took the asked one's place.
    std::unique_lock lk(mu);
    std::vector<keptChange> asked;
    asked.swap(keptAsked_);
    keptAsks.clear();
    if (send)
      for (const auto& k : asked)
        queueWriteLocked(settingLane(k.path), k.method, k.path, k.body, k.note,
                         writeJob(k.method, k.path, k.body, k.note, {}));
    sayWaiting();
  }
  invalidate();
  saveKeptFile();
}

}  // namespace viewerapp
