// The host monitor: the status of the host component every second, its
// sessions, chat, keys, ledger and settings on a schedule, the redraw when
// what the Home shows has changed, and the start of the component.
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

#include "base/signal.hpp"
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
  if (fast) {
    std::vector<vyrHostSession> ss;
    vyrHostChat ch;
    const bool gotSessions = readBody(c, "/api/sessions", ss);
    const bool gotChat = readBody(c, "/api/chat", ch);
    std::unique_lock lk(mu);
    if (gotSessions) sessions = std::move(ss);
    if (gotChat) chat = std::move(ch);
  }
  if (!full) return;
  auto storeKnown = [this](known k, auto& list, bool& flag, auto&& value) {
    std::unique_lock lk(mu);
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
    known k = readKnown(c, "/api/permissions", g);
    storeKnown(k, grants, grantsKnown, std::move(g));
  }
  {
    vyrAccessLog l;
    known k = readKnown(c, "/api/access-log", l);
    storeKnown(k, access, accessKnown, std::move(l.Rows));
  }
  {
    std::vector<vyrPin> p;
    known k = readKnown(c, "/api/pins", p);
    storeKnown(k, pins, pinsKnown, std::move(p));
  }
  vyrE2EStatus e;
  vyrServiceStatus s;
  vyrMenuStatus m;
  vyrAutostartStatus a;
  const bool gotE = readBody(c, "/api/e2e", e);
  const bool gotS = readBody(c, "/api/service", s);
  const bool gotM = readBody(c, "/api/menuentry", m);
  const bool gotA = readBody(c, "/api/autostart", a);
  std::unique_lock lk(mu);
  if (gotE) e2eCustom = e.Custom;
  if (gotS) service = s;
  if (gotM) menu = m;
  if (gotA) autostart = a;
}

void vyrHomeState::runHostMonitor(std::stop_token stop) {
  base::Signal stopped;
  std::stop_callback onStop(stop, [&] { stopped.fire(); });
  base::Clock& clk = clock();
  const localHostClient c(deps_.api.port, deps_.api.readTimeout);

  // Only the very first read may start the component; its result is not
  // stored, the first tick reads again.
  if (!fetchVYRHost(c)) go([this] { startHost(); });

  std::int64_t tick = 0;
  int failsInRow = 0;
  std::string last;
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

    auto st = fetchVYRHost(c);
    vyrShareVerdict unreachable;
    if (!st && failsInRow + 1 >= kOfflineAfter) unreachable = shareVerdictWhenUnreachable();
    {
      std::unique_lock lk(mu);
      if (st) {
        host = *st;
        online = true;
        starting = false;
        hostErr.clear();
        share = st->Share;
        failsInRow = 0;
      } else if (++failsInRow >= kOfflineAfter) {
        online = false;
        share = unreachable;
      }
    }
    if (st) refreshSettings(c, tick % 2 == 0, tick % 6 == 0);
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

void vyrHomeState::startHost() {
  std::uint64_t gen;
  {
    std::unique_lock lk(mu);
    if (online || starting) return;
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
  go([this, p = *pid, gen] { reap(p, gen); });
}

// Waits for the started component to end. One that ends before a good
// status read leaves the start request with its reason, so the start
// button works again.
void vyrHomeState::reap(pid_t pid, std::uint64_t gen) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  {
    std::unique_lock lk(mu);
    if (!starting || startGen_ != gen) return;
    starting = false;
    hostErr = hostExitText(status);
  }
  invalidate();
}

}  // namespace viewerapp
