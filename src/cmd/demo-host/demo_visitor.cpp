/*
 * Simulates a second participant on a demo session by answering the real viewer's control messages
 * and running a background task that acts on its own. attachVisitor registers the message handlers
 * first and then spawns the task; both work on one visitorState, guarded by its mutex. The task
 * waits for the key handshake and for "viewerinfo", sends the first list and a greeting, then
 * polls about every 100 ms until the session ends. Later control changes go through
 * moveControlLocked, which updates the state under the lock and returns the messages for its
 * callers to send after releasing it.
 */
#include "cmd/demo-host/demo_visitor.hpp"

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <fmt/format.h>

#include "base/tasks.hpp"

using namespace std::chrono_literals;

namespace demohost {

namespace {

using steady = std::chrono::steady_clock;

// The list IDs of the two viewers.
constexpr std::uint64_t kRealID = 1, kVisitorID = 2;

// Shared by the handlers and the task through a shared_ptr; every field is read and written under
// mu.
struct visitorState {
  std::mutex mu;
  bool introduced = false;      // the real viewer sent "viewerinfo"
  std::string realName = "you";  // its name from "viewerinfo"
  std::int64_t realSince = 0, visitorSince = 0;
  bool visitorHolds = false;  // the visitor has control
  bool asking = false;        // the visitor's request waits for the real viewer's answer
  steady::time_point nextAsk{};
  std::optional<steady::time_point> grantAt;  // the visitor hands control back then
};

wire::Msg kindOf(std::string kind) {
  wire::Msg m;
  m.Kind = std::move(kind);
  return m;
}

// Under st.mu.
wire::Msg listLocked(const visitorState& st, const visitorOpts& o) {
  wire::Msg l = kindOf("viewer-list");
  l.Viewers.push_back({kRealID, st.realName, !st.visitorHolds, st.realSince, true});
  l.Viewers.push_back({kVisitorID, o.name, st.visitorHolds, st.visitorSince, false});
  // The IDs continue after the visitor's 2: with moreViewers = 2, Watcher 1 gets ID 3 and Watcher
  // 2 gets ID 4.
  for (int i = 0; i < o.moreViewers; ++i)
    l.Viewers.push_back({kVisitorID + 1 + std::uint64_t(i), fmt::format("Watcher {}", i + 1), false, st.visitorSince,
                         false});
  return l;
}

// Control moves to the visitor (true) or back to the real viewer.
std::vector<wire::Msg> moveControlLocked(visitorState& st, const visitorOpts& o, bool toVisitor) {
  st.visitorHolds = toVisitor;
  // Both are cleared with every move, so a late answer to the old request is ignored and a pending
  // hand-back cannot fire a second time.
  st.asking = false;
  st.grantAt.reset();
  wire::Msg role = kindOf("role");
  // The role is told from the real viewer's side, so it is the inverse of what the visitor holds,
  // while "control-granted" names the new holder.
  role.Control = !toVisitor;
  wire::Msg granted = kindOf("control-granted");
  granted.Name = toVisitor ? o.name : st.realName;
  return {role, granted, listLocked(st, o)};
}

void sendAll(testkit::HostSession& s, const std::vector<wire::Msg>& out) {
  for (const auto& m : out) (void)s.sendCtrl(m);
}

}  // namespace

void attachVisitor(testkit::HostSession& s, visitorOpts o, std::function<void(const std::string&)> out,
                   std::function<void(bool visitorHolds)> control) {
  auto st = std::make_shared<visitorState>();
  // An empty std::function throws when called, so the optional callback is tested here once for
  // all callers.
  auto told = [control](bool visitorHolds) {
    if (control) control(visitorHolds);
  };
  s.watchCtrl([st](testkit::HostSession&, const wire::Msg& m) {
    if (m.Kind != "viewerinfo") return;
    std::lock_guard lk(st->mu);
    if (!m.Name.empty()) st->realName = m.Name.substr(0, 64);
    st->introduced = true;
  });
  s.onCtrl("control-response", [st, o, out, told](testkit::HostSession& hs, const wire::Msg& m) {
    std::vector<wire::Msg> send;
    bool leave = false;
    {
      std::lock_guard lk(st->mu);
      // An answer counts only while a request is open, so a second answer to the same request
      // changes nothing.
      if (!st->asking || m.From != kVisitorID) return;
      st->asking = false;
      // The pause runs from the answer, not from the question: with 15 s, a request answered at
      // 0:20 is followed by the next at 0:35 at the earliest.
      st->nextAsk = steady::now() + o.askEvery;
      if (m.Answer == "watch" || m.Answer == "leave") {
        send = moveControlLocked(*st, o, true);
        leave = m.Answer == "leave";
      }
    }
    sendAll(hs, send);
    if (!send.empty()) told(true);
    // Any other answer leaves control where it is, as a refusal does, and its text is kept out of
    // the output.
    out(fmt::format("vyr-demo-host: the second viewer got the answer {}", m.Answer == "watch" || m.Answer == "leave" ||
                                                                               m.Answer == "refuse"
                                                                           ? m.Answer
                                                                           : std::string("(unknown)")));
    if (leave) {
      wire::Msg end = kindOf("consent");
      end.State = "kicked";
      (void)hs.sendCtrl(end);
    }
  });
  s.onCtrl("control-request", [st, o, told](testkit::HostSession& hs, const wire::Msg&) {
    std::vector<wire::Msg> send;
    {
      std::lock_guard lk(st->mu);
      // Repeated requests keep the first deadline, so asking again does not postpone the
      // hand-back, which the task's loop carries out.
      if (st->visitorHolds) {
        // The visitor lets go after a moment, as a person would.
        if (!st->grantAt) st->grantAt = steady::now() + 1500ms;
      } else {
        send = moveControlLocked(*st, o, false);
      }
    }
    sendAll(hs, send);
    if (!send.empty()) told(false);
  });
  s.onCtrl("viewer-message", [o](testkit::HostSession& hs, const wire::Msg& m) {
    if (m.Text.empty()) return;
    wire::Msg reply = kindOf("viewer-message");
    reply.Name = o.name;
    reply.Text = "Noted — thanks.";
    (void)hs.sendCtrl(reply);
  });
  base::spawn("demo second viewer", [self = s.shared_from_this(), st, o, out, told](std::stop_token end) {
    // It ends with the session; the end of the program ends that.
    std::stop_callback onEnd(end, [self] { self->abort(); });
    if (!self->waitHandshake(30s) || !self->keyed()) return;
    // Once the real viewer has introduced itself (and has been let in).
    for (;;) {
      if (self->waitEnded(100ms)) return;
      std::lock_guard lk(st->mu);
      if (st->introduced) break;
    }
    if (self->waitEnded(500ms)) return;
    // A viewer that joined to watch (as one does again after handing
    // control over) is listed as watching: control stays with the visitor,
    // who then has nothing to ask of it.
    const std::string role = self->request().member("role");
    const bool realControls = role.empty() || role == "control";
    {
      std::lock_guard lk(st->mu);
      const std::int64_t now = std::time(nullptr);
      st->realSince = now;
      st->visitorSince = now - 125;
      st->visitorHolds = !realControls;
      st->nextAsk = steady::now() + o.askEvery;
      (void)self->sendCtrl(listLocked(*st, o));
    }
    told(!realControls);
    wire::Msg hello = kindOf("viewer-message");
    hello.Name = o.name;
    hello.Text = realControls ? "Hi — I'm at the desk here, watching." : "Hi — I'm at the desk here, working on it.";
    (void)self->sendCtrl(hello);
    out(fmt::format("vyr-demo-host: a second viewer, {}, is listed", o.name));
    while (!self->waitEnded(100ms)) {
      std::vector<wire::Msg> send;
      bool asked = false, handedBack = false;
      {
        std::lock_guard lk(st->mu);
        const auto now = steady::now();
        // A request at 10.0 s sets grantAt to 11.5 s, and the first pass from then on hands
        // control back.
        if (st->grantAt && now >= *st->grantAt) {
          send = moveControlLocked(*st, o, false);
          handedBack = true;
        } else if (!st->visitorHolds && !st->asking && now >= st->nextAsk) {
          // Stays set until an answer or a move of control clears it, so an unanswered request is
          // not repeated.
          st->asking = true;
          wire::Msg ask = kindOf("control-request");
          ask.From = kVisitorID;
          ask.Name = o.name;
          ask.Text = "Could I take over for a minute? I need to print a form.";
          send.push_back(ask);
          asked = true;
        }
      }
      sendAll(*self, send);
      if (handedBack) told(false);
      if (asked) out("vyr-demo-host: the second viewer asks for control");
    }
  });
}

}  // namespace demohost
