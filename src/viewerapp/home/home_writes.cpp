// The Home's writes to the host component: the lanes that keep each
// setting's writes in the order made, what the Home says of them at the
// place of the control they answer, the wait for an answer that is late,
// and the read-back of a setting whose write had no answer.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/scope.hpp"
#include "base/stdlog.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/home/setting_reads.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace viewerapp {

namespace {

// The lane of the writes given no lane: one of their own each.
constexpr std::string_view kOwnLane = "write ";
constexpr std::string_view kNamedLane = "host ";

// The path of a write named "METHOD /path".
std::string_view pathOfName(std::string_view name) {
  const auto sp = name.find(' ');
  return sp == std::string_view::npos ? std::string_view() : name.substr(sp + 1);
}

}  // namespace

std::string_view changeOfPath(std::string_view path) {
  if (path == "/api/share") return "Sharing on or off";
  if (path == "/api/grant") return "Choice of screens";
  if (path == "/api/kick") return "Ending a session";
  if (path == "/api/pin") return "Unattended PIN";
  if (path == "/api/e2e") return "End-to-end key";
  if (path == "/api/service") return "System service";
  if (path == "/api/autostart") return "Start at sign-in";
  if (path == "/api/menuentry") return "Application menu entry";
  if (path == "/api/chat") return "Host chat message";
  if (path == "/api/pins" || path == "/api/permissions") return "Access key change";
  return "Change to the Host";
}

outcomeAt outcomePlace(std::string_view path) {
  if (path == "/api/share" || path == "/api/grant") return outcomeAt::sharing;
  if (path == "/api/kick") return outcomeAt::viewers;
  if (path == "/api/pin") return outcomeAt::pin;
  if (path == "/api/e2e") return outcomeAt::hostKey;
  if (path == "/api/service" || path == "/api/autostart" || path == "/api/menuentry") return outcomeAt::component;
  if (path == "/api/chat") return outcomeAt::chat;
  if (path == "/api/pins" || path == "/api/permissions" || path == "/api/capsentence") return outcomeAt::keys;
  return outcomeAt::other;
}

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

std::function<void(const vyrHomeState::writeTurn&)> vyrHomeState::writeJob(const std::string& method,
                                                                            const std::string& path,
                                                                            base::OrderedJson body,
                                                                            const std::string& note, writeDone done) {
  return [this, method, path, body = std::move(body), note, done = std::move(done)](const writeTurn& turn) {
    const bool took = readsBack(path) ? writeSetting(turn, method, path, body, done)
                                      : writeNow(writeClient(), turn, method, path, body, note);
    // Told before the lists are read again: a field the Host took from is
    // emptied with the note, not after the reads.
    if (!readsBack(path) && done) done(took);
    invalidate();
    if (took) refreshAfterWrite();
  };
}

void vyrHomeState::write(const std::string& method, const std::string& path, base::OrderedJson body,
                         const std::string& note, const std::string& lane, writeDone done) {
  const base::OrderedJson last = body;
  queueWrite(lane, method, path, last, note, writeJob(method, path, std::move(body), note, std::move(done)));
}

void vyrHomeState::postEach(const std::string& path, std::vector<base::OrderedJson> bodies, const std::string& note,
                            const std::string& lane) {
  if (bodies.empty()) return;
  const base::OrderedJson last = bodies.back();
  queueWrite(lane, "POST", path, last, note, [this, path, bodies = std::move(bodies), note](const writeTurn& turn) {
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

vyrHomeState::writeTurn vyrHomeState::askTurn(const std::string& lane, const std::string& method,
                                              const std::string& path, const base::OrderedJson& last,
                                              const std::string& note) {
  writeTurn turn;
  turn.lane = lane;
  laneMark& l = lanes_[lane];
  turn.nth = ++l.asked;
  l.place = outcomePlace(path);
  l.method = method;
  l.path = path;
  l.note = note;
  l.last = last;
  l.heldSaid = false;
  trackAsked(lane, method, path, last, note);
  // What the place said before spoke of an earlier value.
  writeOutcome& o = outcome(l.place);
  o.note.clear();
  o.err.clear();
  return turn;
}

void vyrHomeState::runTurn(writeTurn turn, std::function<void(const writeTurn&)> job) {
  const std::string name = lanes_.at(turn.lane).method + " " + lanes_.at(turn.lane).path;
  writes_.post(turn.lane, "", name, [this, job = std::move(job), turn] {
    // The turn ends also when the job could not run to its end (no task
    // for its request): the lane must not wait for it for ever.
    auto ended = base::defer([&] {
      {
        std::unique_lock lk(mu);
        if (auto it = lanes_.find(turn.lane); it != lanes_.end()) ++it->second.ended;
      }
      settleLane(turn.lane);
    });
    job(turn);
  });
}

void vyrHomeState::queueWrite(const std::string& lane, const std::string& method, const std::string& path,
                              const base::OrderedJson& last, const std::string& note,
                              std::function<void(const writeTurn&)> job) {
  // The writes of one lane (a setting's, a key's, the sessions') reach the
  // host in the order asked for; any other write runs at once, in a lane of
  // its own.
  std::unique_lock lk(mu);
  queueWriteLocked(lane, method, path, last, note, std::move(job));
}

void vyrHomeState::queueWriteLocked(const std::string& lane, const std::string& method, const std::string& path,
                                    const base::OrderedJson& last, const std::string& note,
                                    std::function<void(const writeTurn&)> job) {
  const std::string full =
      lane.empty() ? std::string(kOwnLane) + std::to_string(++writeSeq_) : std::string(kNamedLane) + lane;
  writeTurn turn = askTurn(full, method, path, last, note);
  // Posted under the lock: a late answer that sends the last value again
  // takes its turn the same way, so the turns reach the lane in the order
  // they were asked for.
  runTurn(std::move(turn), std::move(job));
}

void vyrHomeState::writeAlone(std::string name, std::function<void()> job) {
  writes_.post(std::string(kOwnLane) + std::to_string(++writeSeq_), "", std::move(name), std::move(job));
}

void vyrHomeState::sayWaiting() {
  std::array<bool, kOutcomePlaces> waits{};
  for (const auto& [name, l] : lanes_)
    if (l.overdue || (l.late > 0 && !l.heldSaid)) waits[static_cast<std::size_t>(l.place)] = true;
  // A value kept from the last end waits for the Host to answer, to be
  // sent again: said with the setting it changes (a place may hold more
  // than one, and the page may show it away from its field).
  std::array<std::string, kOutcomePlaces> kept{};
  for (const auto& k : kept_)
    if (k.resendable() && kept[static_cast<std::size_t>(outcomePlace(k.path))].empty())
      kept[static_cast<std::size_t>(outcomePlace(k.path))] = keptWaitingText(k.path);
  for (std::size_t i = 0; i < kOutcomePlaces; ++i)
    outcomes[i].wait = waits[i] ? std::string(kWriteWaiting) : kept[i];
}

vyrHomeState::judged vyrHomeState::judge(const apiResult<net::HttpResponse>& r, bool sent, const std::string& method,
                                         const std::string& path) {
  if (!r) {
    // Nothing went out: nothing was taken.
    if (!sent) return {wrote::refused, std::string(failureNote(r.error()))};
    // The request reached the Host and no answer came (none in time, or
    // the connection ended without one): the Host may have taken it.
    dbg::Quiet("home: {} {}: no answer from the host: {}", method, path, r.error().error.message());
    return {wrote::unknown, std::string(kWriteUnknown)};
  }
  if (r->statusCode >= 200 && r->statusCode <= 299) return {wrote::took, {}};
  if (method == "PUT") {
    std::string err = base::displaySafe(base::trimSpace(bodyText(*r)));
    // Stored in English like every note; the page translates the start
    // when it draws the line.
    if (err.empty()) err = "the host refused: " + r->status;
    return {wrote::refused, err};
  }
  return {wrote::refused, "host returned " + r->status};
}

void vyrHomeState::noteOutcome(const std::string& lane, std::uint64_t nth, wrote how, const std::string& err,
                               bool sent) {
  auto it = lanes_.find(lane);
  if (it == lanes_.end()) return;
  laneMark& l = it->second;
  l.answerDue.reset();
  if (nth == l.asked) l.overdue = false;
  // An error is said at once; where the Host may have taken a setting's
  // write, what it holds is read back before anything is said.
  if (how == wrote::refused || (how == wrote::unknown && !readsBack(l.path))) {
    writeOutcome& o = outcome(l.place);
    o.err = err;
    o.note.clear();
  }
  if (how == wrote::unknown && readsBack(l.path)) l.doubt = true;
  if (nth >= l.outcomeOf) {
    l.outcomeOf = nth;
    l.latest = how;
    l.latestUnsent = how == wrote::refused && !sent;
  }
  sayWaiting();
}

void vyrHomeState::kickWatch() {
  {
    std::lock_guard lk(watchMu_);
    ++watchKicks_;
  }
  watchCv_.notify_all();
}

bool vyrHomeState::writeNow(const localHostClient& c, const writeTurn& turn, const std::string& method,
                            const std::string& path, const base::OrderedJson& body, const std::string&,
                            bool* reached) {
  // Past the write's time limit without an answer, its outcome is not
  // known: the Home says so, and waits on for the answer.
  watchWrite(turn.lane);
  // A refused PUT explains itself in at most 512 bytes of plain text.
  const bool isPut = method == "PUT";
  {
    std::unique_lock lk(mu);
    trackSent(turn, body);
  }
  bool sent = false;
  auto r = c.send(method, path, body, isPut ? 512 : localHostClient::kMaxBody, isPut, &sent);
  if (reached) *reached = r.has_value();
  const judged j = judge(r, sent, method, path);
  {
    std::unique_lock lk(mu);
    if (j.how == wrote::took) trackTaken(path, body);
    noteOutcome(turn.lane, turn.nth, j.how, j.err, sent);
  }
  // The watch looks again: it need not wait for this answer any more.
  kickWatch();
  return j.how == wrote::took;
}

bool vyrHomeState::writeSetting(const writeTurn& turn, const std::string& method, const std::string& path,
                                const base::OrderedJson& body, const writeDone& done) {
  watchWrite(turn.lane);
  struct answerSlot {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, passed = false;
    bool ending = false;  // the program ends
    std::stop_source stop;
    std::optional<apiResult<net::HttpResponse>> r;
    bool sent = false;
  };
  auto slot = std::make_shared<answerSlot>();
  const base::TimePoint start = std::chrono::steady_clock::now();
  // The request listens for its answer past the lane's wait, until the
  // late limit. The program's end lets it have its answer's time, as any
  // write, and closes it only once it is past that.
  const base::Duration answerLimit = std::max(deps_.api.writeTimeout, deps_.api.answerTimeout);
  const localHostClient late(deps_.api.port, deps_.api.writeTimeout, deps_.api.owners,
                             answerLimit + deps_.api.lateTimeout);
  {
    std::unique_lock lk(mu);
    trackSent(turn, body);
  }
  go(
      [this, slot, late, method, path, body, turn, done] {
        std::stop_callback onEnd(base::taskStopToken(), [slot] {
          std::lock_guard lk(slot->mu);
          slot->ending = true;
          if (slot->passed) slot->stop.request_stop();
        });
        bool sent = false;
        auto r = late.send(method, path, body, localHostClient::kMaxBody, false, &sent, slot->stop.get_token());
        bool passed;
        {
          std::lock_guard lk(slot->mu);
          slot->r = r;
          slot->sent = sent;
          slot->done = true;
          passed = slot->passed;
        }
        slot->cv.notify_all();
        if (!passed) return;
        // Listened for until the program ended: the log says that its
        // answer never came (the window that could show it is gone).
        if (slot->stop.stop_requested())
          base::stdlogf("viewer: the program ends before the Host answered {} {}", method, path);
        settleLate(turn, body, r, sent, done);
      },
      "Home write " + method + " " + path);
  {
    std::unique_lock lk(slot->mu);
    slot->cv.wait_until(lk, start + answerLimit, [&] { return slot->done; });
    if (!slot->done) {
      // Past the answer's limit: the lane goes on, and the request listens
      // on (settleLate is told once it ends, after these marks), unless the
      // program ends.
      slot->passed = true;
      if (slot->ending) slot->stop.request_stop();
      std::unique_lock lm(mu);
      laneMark& l = lanes_.at(turn.lane);
      ++l.late;
      l.answerDue.reset();
      if (turn.nth >= l.outcomeOf) {
        l.outcomeOf = turn.nth;
        l.latest = wrote::unknown;
      }
      lateLanes_.insert(turn.lane);
      lateRunning_.insert(turn.lane);
      std::lock_guard ll(lateMu_);
      ++lateOpen_;
    }
  }
  if (slot->passed) {
    auto itemEnds = base::defer([&] {
      std::unique_lock lk(mu);
      if (auto n = lateRunning_.find(turn.lane); n != lateRunning_.end()) lateRunning_.erase(n);
    });
    dbg::Quiet("home: {} {}: no answer in its time; the value is read back and the answer still listened for",
               method, path);
    // What the Host holds before the next write of the setting goes.
    const std::optional<bool> held = readBackSetting(writeClient(), path);
    bool said = false;
    {
      std::unique_lock lk(mu);
      if (auto it = lanes_.find(turn.lane); it != lanes_.end() && held) {
        laneMark& l = it->second;
        l.heldAtLimit = held;
        // The newest value, the only one whose answer is awaited, of a
        // setting whose flag is its whole value: what the Host holds is
        // said now (the row above shows it already), not that the Home
        // waits; an answer that still comes says the rest.
        if (flagIsWholeValue(path) && turn.nth == l.asked && l.late == 1) {
          const heldWords w = wordsForHeld(path, *held, body);
          writeOutcome& o = outcome(l.place);
          o.note = w.holdsIt ? l.note : std::string();
          o.err = w.holdsIt ? std::string() : std::string(w.words);
          l.heldSaid = true;
          l.overdue = false;
          sayWaiting();
          said = true;
        }
      }
    }
    if (said) invalidate();
    kickWatch();
    if (done) done(false);
    return false;
  }
  const judged j = judge(*slot->r, slot->sent, method, path);
  {
    std::unique_lock lk(mu);
    if (j.how == wrote::took) trackTaken(path, body);
    noteOutcome(turn.lane, turn.nth, j.how, j.err, slot->sent);
  }
  kickWatch();
  if (done) done(j.how == wrote::took);
  return j.how == wrote::took;
}

void vyrHomeState::settleLate(const writeTurn& turn, const base::OrderedJson& body,
                              const apiResult<net::HttpResponse>& r, bool sent, const writeDone& done) {
  bool newest = false, tookNewest = false;
  {
    std::unique_lock lk(mu);
    auto it = lanes_.find(turn.lane);
    laneMark& l = it->second;  // kept while a write of it is listened for
    const judged j = judge(r, sent, l.method, l.path);
    --l.late;
    if (j.how == wrote::took) trackTaken(l.path, body);
    if (auto n = lateLanes_.find(turn.lane); n != lateLanes_.end()) lateLanes_.erase(n);
    newest = turn.nth == l.asked;
    if (j.how == wrote::took && !newest && l.last != body) {
      // Taken only now, after the writes that followed it: the Host holds
      // an older value than the user's last. That is sent again, in the
      // lane, before anything is said.
      dbg::Quiet("home: {} {}: an earlier write was taken late; the last value is sent again", l.method, l.path);
      const base::OrderedJson last = l.last;
      const std::string method = l.method, path = l.path, note = l.note;
      writeTurn again = askTurn(turn.lane, method, path, last, note);
      runTurn(std::move(again), writeJob(method, path, last, note, {}));
    } else if (j.how == wrote::unknown) {
      l.doubt = true;
    } else if (newest) {
      noteOutcome(turn.lane, turn.nth, j.how, j.err, sent);
    }
    tookNewest = newest && j.how == wrote::took;
    sayWaiting();
  }
  if (newest && done) done(tookNewest);
  invalidate();
  settleLane(turn.lane);
  {
    std::lock_guard lk(lateMu_);
    --lateOpen_;
  }
  lateCv_.notify_all();
}

void vyrHomeState::settleLane(const std::string& lane) {
  std::string path, note;
  base::OrderedJson last;
  std::uint64_t asked = 0;
  std::optional<bool> atLimit;
  {
    std::unique_lock lk(mu);
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) return;
    laneMark& l = it->second;
    if (l.ended < l.asked || l.late > 0) return;
    // A refusal of the last write is what the Home says; where a write of
    // a setting had no answer, what the Host holds is.
    const bool unsure = l.latest == wrote::unknown || (l.latest == wrote::took && l.doubt);
    if (!unsure || !readsBack(l.path)) {
      // A write that was refused said so when its answer came.
      if (l.latest == wrote::took) {
        writeOutcome& o = outcome(l.place);
        o.note = l.note;
        o.err.clear();
      }
      // Known: the Host's own answer. A write that never went out as the
      // program ends is kept, as one without an answer is.
      const bool known = l.latest == wrote::took || (l.latest == wrote::refused && !l.latestUnsent);
      const bool rewrite = untrack(lane, known);
      lanes_.erase(it);
      sayWaiting();
      lk.unlock();
      invalidate();
      if (rewrite) saveKeptFile();
      return;
    }
    path = l.path;
    note = l.note;
    last = l.last;
    asked = l.asked;
    atLimit = l.heldAtLimit;
  }
  // A write of the setting went out and its answer never came: what the
  // Host holds now is read before anything is said (not any more once the
  // program ends).
  std::optional<bool> held;
  if (!base::taskStopToken().stop_requested()) held = readBackSetting(writeClient(), path);
  // Read now, it is what the Host holds for good; read at the answer's
  // limit, a write may have been taken after it.
  const bool readNow = held.has_value();
  if (!held) held = atLimit;
  bool rewrite = false;
  {
    std::unique_lock lk(mu);
    auto it = lanes_.find(lane);
    // A newer write of the setting came meanwhile: it settles the lane.
    if (it == lanes_.end() || it->second.asked != asked || it->second.late > 0) return;
    writeOutcome& o = outcome(it->second.place);
    const heldWords w = held ? wordsForHeld(path, *held, last) : heldWords{false, kWriteUnknown};
    o.note = w.holdsIt ? note : std::string();
    o.err = w.holdsIt ? std::string() : std::string(w.words);
    rewrite = untrack(lane, readNow);
    lanes_.erase(it);
    sayWaiting();
  }
  invalidate();
  if (rewrite) saveKeptFile();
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

// ---- What is still under way.

bool vyrHomeState::flushSaves(base::Duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  for (;;) {
    if (!writes_.waitIdle(left())) return false;
    {
      std::unique_lock lk(lateMu_);
      if (!lateCv_.wait_until(lk, deadline, [&] { return lateOpen_ == 0; })) return false;
    }
    // A late answer may have sent a value again meanwhile.
    if (writes_.idle()) return true;
  }
}

std::vector<std::string> vyrHomeState::unfinishedWrites() const {
  std::vector<std::string> out;
  std::multiset<std::string> sameWrite;
  {
    std::shared_lock lk(mu);
    for (const auto& lane : lateLanes_)
      if (auto it = lanes_.find(lane); it != lanes_.end())
        out.push_back(it->second.method + " " + it->second.path + " (sent, the Host has not answered)");
    sameWrite = lateRunning_;
  }
  for (const auto& i : writes_.unfinishedItems()) {
    // A late write still reading the value back is named above already.
    if (auto n = sameWrite.find(i.lane); i.running && n != sameWrite.end()) {
      sameWrite.erase(n);
      continue;
    }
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

std::vector<vyrHomeState::pendingChange> vyrHomeState::pendingChanges() const {
  constexpr std::string_view kSent = "sent, the Host has not answered yet";
  constexpr std::string_view kWaits = "not sent yet, it waits for the Host to answer an earlier change";
  // One change per lane, as far as its last value got.
  std::vector<std::string> order;
  std::map<std::string, pendingChange> byLane;
  auto note = [&](const std::string& lane, std::string_view what, std::string_view state) {
    auto [it, fresh] = byLane.try_emplace(lane, pendingChange{std::string(what), std::string(state)});
    if (fresh) order.push_back(lane);
    else it->second.state = std::string(state);  // a later write of the lane: its state counts
  };
  {
    std::shared_lock lk(mu);
    for (const auto& lane : lateLanes_)
      if (auto it = lanes_.find(lane); it != lanes_.end()) note(lane, changeOfPath(it->second.path), kSent);
  }
  for (const auto& i : writes_.unfinishedItems()) {
    if (i.lane.empty())
      note("", "Settings file", i.running ? "being written" : "not written yet");
    else
      note(i.lane, changeOfPath(pathOfName(i.name)), i.running ? kSent : kWaits);
  }
  std::vector<pendingChange> out;
  for (const auto& lane : order) out.push_back(byLane.at(lane));
  return out;
}

}  // namespace viewerapp
