// Control handover between the viewers of one host: the host's viewer list,
// requests for control passed on by the host, its outcome, and the short
// lines viewers send each other.
#include "viewerapp/session/handover.hpp"

#include <algorithm>
#include <limits>

#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/session/ctrl_read.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/peer_text.hpp"

namespace viewerapp {

std::vector<wire::Viewer> handover::Viewers() const {
  std::lock_guard lk(mu);
  return viewers;
}

std::size_t handover::More() const {
  std::lock_guard lk(mu);
  return more;
}

int handover::Others() const {
  std::lock_guard lk(mu);
  const auto listed = std::count_if(viewers.begin(), viewers.end(), [](const auto& v) { return !v.Self; });
  return static_cast<int>(std::min<std::size_t>(std::size_t(listed) + more, std::numeric_limits<int>::max()));
}

std::optional<controlAsk> handover::Ask() const {
  std::lock_guard lk(mu);
  return ask;
}

bool handover::Pending() const {
  std::lock_guard lk(mu);
  return pending;
}

bool handover::Leaving() const {
  std::lock_guard lk(mu);
  return leaving;
}

std::vector<viewerLine> handover::Lines() const {
  std::lock_guard lk(mu);
  return {lines.begin(), lines.end()};
}

void handover::addLineLocked(viewerLine l) {
  lines.push_back(std::move(l));
  while (lines.size() > kMaxViewerLines) lines.pop_front();
}

void handover::clear() { (void)endLink(); }

bool handover::endLink() {
  std::lock_guard lk(mu);
  ++link;
  viewers.clear();
  more = 0;
  lines.clear();
  ask.reset();
  pending = false;
  return std::exchange(leaving, false);
}

bool App::showViewerList(std::uint64_t arrival, std::uint64_t link, std::vector<wire::Viewer> viewers,
                         std::size_t more) {
  std::vector<wire::Viewer> old;  // freed after the lock is released
  {
    std::lock_guard lk(hand.mu);
    // A list overtaken by a later one, or one of a link that has ended
    // since, is no longer true.
    if (arrival <= hand.listShown || link != hand.link) return false;
    hand.listShown = arrival;
    old = std::exchange(hand.viewers, std::move(viewers));
    hand.more = more;
  }
  invalidate();
  return true;
}

bool App::takeBigViewerList(wire::MsgText& json) {
  const std::uint64_t arrival = ++hand.listArrived;
  std::uint64_t link;
  {
    std::lock_guard lk(hand.mu);
    link = hand.link;
  }
  bool start = false;
  {
    std::lock_guard lk(hand.bigMu);
    // Only the newest list waiting matters: a later one answers for it.
    hand.bigWaiting.clear();
    hand.bigWaiting.push_back({arrival, link, linkEnds.load(), std::move(json)});
    start = !std::exchange(hand.bigRunning, true);
  }
  if (start) background([](App& a) { a.runViewerListJobs(); }, "big viewer list");
  return true;
}

void App::runViewerListJobs() {
  for (;;) {
    handover::bigList job;
    {
      std::lock_guard lk(hand.bigMu);
      if (hand.bigWaiting.empty()) {
        hand.bigRunning = false;
        return;
      }
      job = std::move(hand.bigWaiting.front());
      hand.bigWaiting.pop_front();
    }
    // Given up on the way once a later list has arrived, the link it came
    // over has ended (a Disconnect, a closed tab, a drop), or the program
    // ends.
    auto useless = [&] {
      if (linkEnds.load() != job.ends || hand.listArrived.load() != job.arrival ||
          base::taskStopToken().stop_requested())
        return true;
      std::lock_guard lk(hand.mu);
      return hand.link != job.link;
    };
    if (useless()) continue;
    auto l = readCtrl(job.json.view(), useless, &ctrlKeep("viewer-list"));
    job.json = {};
    if (!l) {
      if (l.error().code() != base::Code::Canceled)
        dbg::Quiet("handover: a viewer list from the host was dropped: {}", l.error().message());
      continue;
    }
    for (auto& v : l->msg.Viewers) v.Name = peerName(v.Name);
    (void)showViewerList(job.arrival, job.link, std::move(l->msg.Viewers), l->more);
  }
}

void App::handleViewerList(wire::Kept& k) {
  const std::uint64_t arrival = ++hand.listArrived;
  std::uint64_t link;
  {
    std::lock_guard lk(hand.mu);
    link = hand.link;
  }
  for (auto& v : k.msg.Viewers) v.Name = peerName(v.Name);
  (void)showViewerList(arrival, link, std::exchange(k.msg.Viewers, {}), k.more);
}

bool App::handleHandover(const wire::Msg& m) {
  if (m.Kind == "viewer-message") {
    {
      std::lock_guard lk(hand.mu);
      hand.addLineLocked({peerName(m.Name), peerText(m.Text), clock().wallNow()});
    }
    logf("{} (also on this machine): {}", m.Name, m.Text);
  } else if (m.Kind == "control-granted") {
    {
      std::lock_guard lk(hand.mu);
      hand.pending = false;
      hand.ask.reset();
    }
    if (!m.Text.empty())
      logf("control: {}", m.Text);
    else if (!m.Name.empty())
      logf("control is now with {}", m.Name);
  } else if (m.Kind == "control-request") {
    {
      std::lock_guard lk(hand.mu);
      hand.ask = controlAsk{m.From, peerName(m.Name), peerText(m.Text)};
    }
    logf("{} is asking for control of this machine", m.Name);
  } else {
    return false;
  }
  invalidate();
  return true;
}

void App::RequestControl(std::string_view reason) {
  {
    std::lock_guard lk(hand.mu);
    if (hand.pending) return;
    hand.pending = true;
  }
  wire::Msg m;
  m.Kind = "control-request";
  m.Text = std::string(reason);
  if (sendCtrlOK(m)) {
    // The user's choice: a reconnect of this tab asks for control again.
    {
      std::lock_guard lk(mu);
      askControl = true;
    }
    logf("asked for control of this machine");
  } else {
    // Nothing reached the host, so no outcome will come: the request is
    // not left waiting, and the user can ask again.
    {
      std::lock_guard lk(hand.mu);
      hand.pending = false;
    }
    logf("could not ask for control — the session is not live");
  }
  invalidate();
}

void App::AnswerControlRequest(std::string_view answer, std::string_view reason,
                               const std::optional<controlAsk>& seen) {
  std::optional<controlAsk> a;
  {
    std::lock_guard lk(hand.mu);
    // An answer given to one request never goes to another that replaced
    // it since: that one waits for an answer of its own.
    if (seen && hand.ask != seen) {
      dbg::Quiet("handover: the request answered is no longer the one waiting — nothing sent");
      return;
    }
    a = std::exchange(hand.ask, std::nullopt);
  }
  if (!a) return;
  // The answer carries no text of its own: a reason goes before it as a
  // line to the other viewers.
  if (!reason.empty()) SendViewerMessage(reason);
  wire::Msg m;
  m.Kind = "control-response";
  m.Answer = std::string(answer);
  m.From = a->From;
  // Marked before the answer goes out: the host's "kicked" that follows a
  // leave can be read before the send returns, and must be taken as the end
  // this viewer asked for.
  const bool leave = answer == kAnswerLeave;
  if (leave) {
    std::lock_guard lk(hand.mu);
    hand.leaving = true;
  }
  if (!sendCtrlOK(m)) {
    // The answer did not reach the host, and the link the request came on
    // is gone or going: the request goes with it (no answer can reach it).
    if (leave) {
      std::lock_guard lk(hand.mu);
      hand.leaving = false;
    }
    dbg::Quiet("handover: answer not sent — no connection");
    invalidate();
    return;
  }
  if (leave || answer == kAnswerWatch) {
    // The user gave control up: a reconnect of this tab asks only to watch.
    std::lock_guard lk(mu);
    askControl = false;
  }
  if (leave) {
    logf("handing over to {} and disconnecting once that machine confirms", a->Name);
  } else if (answer == kAnswerWatch) {
    logf("yielding control to {} — asking the person at that machine to confirm", a->Name);
  } else {
    logf("kept control");
  }
  invalidate();
}

void App::SendViewerMessage(std::string_view text) {
  if (text.empty()) return;
  wire::Msg m;
  m.Kind = "viewer-message";
  m.Text = std::string(text);
  if (!sendCtrlOK(m)) {
    // A line nobody received is not shown as said.
    dbg::Quiet("handover: viewer message not sent — no connection");
    return;
  }
  {
    std::lock_guard lk(hand.mu);
    hand.addLineLocked({std::string(uitext::T("you")), std::string(text), clock().wallNow(), true});
  }
  invalidate();
}

}  // namespace viewerapp
