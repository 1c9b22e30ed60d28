// The host monitor: the status of the host component every second, its
// sessions, chat, keys, ledger and settings on a schedule, the redraw when
// what the Home shows has changed, and the start of the component.
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "base/signal.hpp"
#include "base/subprocess.hpp"
#include "base/tasks.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace viewerapp {

namespace {

constexpr base::Duration kTick = std::chrono::seconds(1);
// Failed status reads in a row after which the component counts as offline.
constexpr int kOfflineAfter = 3;

// A read whose status and body are both wanted: the key lists and the
// ledger, where 503 means "cannot be read now".
enum class known { stored, unavailable, failed };

template <class T>
known readKnown(const localHostClient& c, const char* path, T& out) {
  auto r = c.get(path);
  if (!r) return known::failed;
  if (r->statusCode == 503) return known::unavailable;
  if (r->statusCode != 200) return known::failed;
  T v{};
  if (!decodeBody(*r, v)) return known::failed;
  out = std::move(v);
  return known::stored;
}

// A read whose body alone counts: the status code is not looked at.
template <class T>
bool readBody(const localHostClient& c, const char* path, T& out) {
  auto r = c.get(path);
  if (!r) return false;
  T v{};
  if (!decodeBody(*r, v)) return false;
  out = std::move(v);
  return true;
}

}  // namespace

void vyrHomeState::refreshSettings(const localHostClient& c, bool fast, bool full) {
  // The monitor and every write read these lists, each on its own task;
  // an answer counts only when no read that began after it was stored
  // first, so a late answer never brings back what a newer one replaced
  // (the sessions a kick just ended, a key just removed).
  auto ticket = [this] { return readSeq_.fetch_add(1, std::memory_order_relaxed) + 1; };
  auto newer = [](std::uint64_t& mark, std::uint64_t seq) {
    if (seq <= mark) return false;
    mark = seq;
    return true;
  };
  // A program that ends reads nothing more.
  const std::stop_token ending = base::taskStopToken();
  if (fast) {
    std::vector<vyrHostSession> ss;
    vyrHostChat ch;
    const std::uint64_t tS = ticket();
    const bool gotSessions = readBody(c, "/api/sessions", ss);
    const std::uint64_t tC = ticket();
    const bool gotChat = readBody(c, "/api/chat", ch);
    std::unique_lock lk(mu);
    if (gotSessions && newer(readMarks_.sessions, tS)) {
      // A viewer that came since the last read: the note that sessions
      // were ended no longer tells how things are.
      const bool newcomer = std::any_of(ss.begin(), ss.end(), [&](const vyrHostSession& n) {
        return std::none_of(sessions.begin(), sessions.end(), [&](const vyrHostSession& o) { return o.ID == n.ID; });
      });
      if (newcomer) outcome(outcomeAt::viewers).note.clear();
      sessions = std::move(ss);
    }
    if (gotChat && newer(readMarks_.chat, tC)) chat = std::move(ch);
  }
  if (!full || ending.stop_requested()) return;
  auto storeKnown = [&](known k, std::uint64_t seq, std::uint64_t& mark, auto& list, bool& flag, auto&& value) {
    std::unique_lock lk(mu);
    if (k == known::failed || !newer(mark, seq)) return;
    if (k == known::stored) {
      list = std::move(value);
      flag = true;
    } else if (k == known::unavailable) {
      list = {};
      flag = false;
    }
  };
  {
    std::vector<vyrGrant> g;
    const std::uint64_t t = ticket();
    known k = readKnown(c, "/api/permissions", g);
    storeKnown(k, t, readMarks_.grants, grants, grantsKnown, std::move(g));
  }
  if (ending.stop_requested()) return;
  {
    vyrAccessLog l;
    const std::uint64_t t = ticket();
    known k = readKnown(c, "/api/access-log", l);
    storeKnown(k, t, readMarks_.access, access, accessKnown, std::move(l.Rows));
  }
  if (ending.stop_requested()) return;
  {
    std::vector<vyrPin> p;
    const std::uint64_t t = ticket();
    known k = readKnown(c, "/api/pins", p);
    storeKnown(k, t, readMarks_.pins, pins, pinsKnown, std::move(p));
  }
  if (ending.stop_requested()) return;
  vyrE2EStatus e;
  vyrServiceStatus s;
  vyrMenuStatus m;
  vyrAutostartStatus a;
  const std::uint64_t tE = ticket();
  const bool gotE = readBody(c, "/api/e2e", e);
  const std::uint64_t tS = ticket();
  const bool gotS = readBody(c, "/api/service", s);
  const std::uint64_t tM = ticket();
  const bool gotM = readBody(c, "/api/menuentry", m);
  const std::uint64_t tA = ticket();
  const bool gotA = readBody(c, "/api/autostart", a);
  std::unique_lock lk(mu);
  if (gotE && newer(readMarks_.e2e, tE)) e2eCustom = e.Custom;
  if (gotS && newer(readMarks_.service, tS)) service = s;
  if (gotM && newer(readMarks_.menu, tM)) menu = m;
  if (gotA && newer(readMarks_.autostart, tA)) autostart = a;
}

void vyrHomeState::runHostMonitor(std::stop_token stop) {
  base::Signal stopped;
  std::stop_callback onStop(stop, [&] { stopped.fire(); });
  base::Clock& clk = clock();
  const localHostClient c(deps_.api.port, deps_.api.readTimeout, deps_.api.owners);

  // Only the very first read may start the component; its result is not
  // stored, the first tick reads again. No start where a program holds the
  // port, whoever's it is (a component could not listen there), nor where
  // the owner of what holds it cannot be told (no read would ever say that
  // it came up): only where nothing took the read, or a Host of this user
  // took it and failed.
  if (auto first = fetchVYRHost(c); !first && !heldByAProgram(first.error().held))
    go([this] { startHost(); }, "host component start");

  std::int64_t tick = 0;
  int failsInRow = 0;
  std::string last;
  std::uint64_t hostListener = 0;           // the listening socket of the Host the last good read reached
  base::TimePoint due = clk.now() + kTick;  // the next tick the ticker makes
  bool waiting = false;                     // a tick made during a slow one waits
  while (!stop.stop_requested()) {
    if (!waiting) {
      base::TimePoint now = clk.now();
      if (now < due && !clk.sleep(due - now, &stopped)) return;
      if (stop.stop_requested()) return;
      due += kTick;
    }
    waiting = false;

    const std::uint64_t readAt = readSeq_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint64_t listener = 0;
    auto st = fetchVYRHost(c, &listener);
    const portHolder held = st ? portHolder::none : st.error().held;
    // A program that takes no connections, or closes them at once, may be
    // the Host that was read, slow or stopping: it counts as a failed read.
    // Unless its listening socket is not the one of that Host: then another
    // program took the port.
    const bool mayBeHost = held == portHolder::silent || held == portHolder::closesAtOnce;
    const bool sameListener = mayBeHost && hostListener != 0 && st.error().listener == hostListener;
    const bool replaced = mayBeHost && hostListener != 0 && st.error().listener != 0 && !sameListener;
    // Said at once: the port is another user's, the owner of what holds it
    // cannot be told, or another program took it from the Host that was
    // read; no Host of this user can be behind it meanwhile.
    const bool heldNow = held == portHolder::anotherUser || held == portHolder::unknown || replaced;
    vyrShareVerdict unreachable;
    if (!st && (heldNow || failsInRow + 1 >= kOfflineAfter)) unreachable = shareVerdictWhenUnreachable();
    if (st && listener != 0) hostListener = listener;
    if (replaced) hostListener = 0;
    {
      std::unique_lock lk(mu);
      portHeld = held;
      portCheckErr = st ? 0 : st.error().checkErr;
      if (st) {
        // Back: a write that found no Host is no longer the news, and
        // neither is a composer call that failed to reach it before this
        // read began.
        if (!online)
          for (auto& o : outcomes) o.err.clear();
        if (compErrFromLink_ && compErrAt_ < readAt) {
          comp.Err.clear();
          compErrFromLink_ = false;
        }
        host = *st;
        online = true;
        starting = false;
        hostErr.clear();
        share = st->Share;
        failsInRow = 0;
      } else {
        if (++failsInRow >= kOfflineAfter || heldNow) {
          // Gone: what the last write achieved is not how the Host is now.
          if (online)
            for (auto& o : outcomes) o.note.clear();
          online = false;
          share = unreachable;
          if (heldByAProgram(held) && !sameListener) {
            // What was read of the Host that had the port (its ID, its
            // sessions, chat and keys) is not true of the program that
            // holds it now, and neither is what a write said before it
            // came: only a write that met this very program still tells
            // how things are. The Host itself that stopped answering
            // keeps what was last read of it, as any Host gone away.
            forgetHost();
            for (auto& o : outcomes) {
              o.note.clear();
              if (o.err != heldNote(st.error())) o.err.clear();
            }
          }
        }
        judgeStart(held, clk.now());
      }
    }
    if (st) {
      refreshSettings(c, tick % 2 == 0, tick % 6 == 0);
      // The Host answers: what the last end kept for it goes now.
      handKept();
    }
    ++tick;

    std::string fp = homeFingerprint();
    if (fp != last) {
      last = std::move(fp);
      invalidate();
    }

    // Ticks that fell due while this one ran: the first waits, the others
    // are dropped.
    const base::TimePoint end = clk.now();
    if (due <= end) {
      waiting = true;
      due += kTick * ((end - due) / kTick + 1);
    }
  }
}

void vyrHomeState::judgeStart(portHolder held, base::TimePoint now) {
  // A start whose component could not come up says why: where the owner of
  // what holds the port cannot be told, it could never be seen coming up
  // (the page says why); another user's program holds the port it would
  // listen on; or it did not answer in time.
  if (!starting) return;
  if (held == portHolder::unknown) {
    starting = false;
  } else if (held == portHolder::anotherUser) {
    starting = false;
    hostErr = kStartPortTaken;
  } else if (now - startedAt_ >= kStartPatience) {
    starting = false;
    hostErr = kStartUnanswered;
  }
}

void vyrHomeState::forgetHost() {
  host = {};
  sessions.clear();
  chat = {};
  grants.clear();
  grantsKnown = false;
  pins.clear();
  pinsKnown = false;
  access.clear();
  accessKnown = false;
  e2eCustom = false;
  service = {};
  autostart = {};
  menu = {};
  // A read that took its number before now stores nothing.
  const std::uint64_t now = readSeq_.load(std::memory_order_relaxed);
  readMarks_ = {now, now, now, now, now, now, now, now, now};
}

void vyrHomeState::startHost() {
  std::uint64_t gen;
  {
    std::unique_lock lk(mu);
    if (online || starting) return;
    // A program holds the port, or whose it is cannot be told: a component
    // could not listen there, or never be seen to.
    if (heldByAProgram(portHeld)) return;
    if (deps_.embeddedHost) {
      starting = false;
      hostErr.clear();
      lk.unlock();
      invalidate();
      return;
    }
    starting = true;
    hostErr.clear();
    gen = ++startGen_;
    startedAt_ = clock().now();
  }
  invalidate();
  auto failed = [&](const std::string& why) {
    {
      std::unique_lock lk(mu);
      if (startGen_ == gen) {
        starting = false;
        hostErr = why;
      }
    }
    invalidate();
  };
  auto path = deps_.hostBinary();
  if (!path) return failed(path.error().message());
  auto pid = spawnHostComponent(*path);
  if (!pid) return failed(pid.error().message());
  go([this, p = *pid, gen] { reap(p, gen); }, "host component reaper");
}

// Waits for the started component to end. One that ends before a good
// status read leaves the start request with its reason, so the start
// button works again.
void vyrHomeState::reap(pid_t pid, std::uint64_t gen) {
  // The component outlives the program as a rule: the end of the program
  // stops the wait, and the component runs on.
  const std::optional<int> ended = base::waitChild(pid, base::taskStopToken());
  if (!ended) return;
  const int status = *ended;
  {
    std::unique_lock lk(mu);
    if (!starting || startGen_ != gen) return;
    starting = false;
    hostErr = hostExitText(status);
  }
  invalidate();
}

}  // namespace viewerapp
