// Control handover between two viewers of one host double that plays the
// host's side: the viewer lists, a request refused, granted and answered by
// leaving, a request given up, viewer lines, and what a failed send leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "testkit/host/handover_host.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/session/peer_text.hpp"
#include "wire/msg.hpp"
#include "vtransport/transport.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

bool controlOf(App& a) {
  std::lock_guard lk(a.mu);
  return a.control;
}

// The viewer's end of a link that can be made to dawdle after each message
// it writes, as a write on a loaded machine can: the host's reply to a
// message may then be read before the write that sent it has returned.
class DawdlingEnd : public vtransport::Transport, public vtransport::Flusher {
 public:
  explicit DawdlingEnd(testkit::PipeEndPtr e) : end_(std::move(e)) {}

  base::Status Close() override { return end_->Close(); }
  base::Status Abort() override { return end_->Abort(); }
  base::Status SetReadDeadline(base::TimePoint t) override { return end_->SetReadDeadline(t); }
  base::Result<base::Bytes> ReadMsg() override { return end_->ReadMsg(); }
  base::Status WriteMsg(base::ByteView msg) override {
    auto st = end_->WriteMsg(msg);
    if (const int ms = pauseMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return st;
  }
  void Flush(base::Duration limit) override { end_->Flush(limit); }
  vtransport::Flusher* flusher() override { return this; }

  std::atomic<int> pauseMs{0};

 private:
  testkit::PipeEndPtr end_;
};

class HandoverTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    testkit::HandoverOptions o;
    // Viewers name themselves in the address they dial; A's in-memory link
    // has none.
    o.nameOf = [](const testkit::HostSession& s, const wire::Msg&) {
      const std::string d = s.request().member("device");
      return d.empty() ? std::string("viewer-A") : d;
    };
    ho = std::make_unique<testkit::HandoverHost>(host, o);
    // A, the first to join and so the one in control, over an in-memory
    // link whose writes can be slowed.
    a = makeAppAs(host.ip(), host.port(), "viewer-A");
    dialOverPipe(*a, [this](testkit::PipeEndPtr e) {
      aEnd = std::make_shared<DawdlingEnd>(std::move(e));
      return aEnd;
    });
    a->connect();
    ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; }));
    ASSERT_TRUE(eventually([&] { return ho->idOf("viewer-A") != 0; }));
    b = join("viewer-B");
    ASSERT_TRUE(eventually([&] { return a->hand.Viewers().size() == 2 && b->hand.Viewers().size() == 2; }));
  }
  void TearDown() override {
    ModelTest::TearDown();
    ho.reset();
  }

  AppPtr join(const std::string& device) {
    auto v = makeAppAs(host.ip(), host.port(), device);
    v->connect();
    EXPECT_TRUE(eventually([&] { return stateOf(*v) == stConnected; }));
    EXPECT_TRUE(eventually([&] { return ho->idOf(device) != 0; }));
    return v;
  }
  int requestsFrom(const std::string& device) {
    int n = 0;
    for (auto& s : host.sessions())
      if (s->request().member("device") == device)
        for (const auto& m : s->ctrlSeen())
          if (m.Kind == "control-request") ++n;
    return n;
  }

  std::unique_ptr<testkit::HandoverHost> ho;
  std::shared_ptr<DawdlingEnd> aEnd;
  AppPtr a, b;
};

TEST_F(HandoverTest, ViewerListsNameEveryViewerAndMarkSelf) {
  EXPECT_TRUE(eventually([&] { return controlOf(*a) && !controlOf(*b); }));
  auto la = a->hand.Viewers();
  ASSERT_EQ(la.size(), 2u);
  EXPECT_EQ(la[0].Name, "viewer-A");
  EXPECT_TRUE(la[0].Self);
  EXPECT_TRUE(la[0].Control);
  EXPECT_FALSE(la[1].Self);
  EXPECT_EQ(a->hand.Others(), 1);
  auto lb = b->hand.Viewers();
  ASSERT_EQ(lb.size(), 2u);
  EXPECT_TRUE(lb[1].Self);
  EXPECT_EQ(b->hand.Others(), 1);
}

TEST_F(HandoverTest, ARequestRefusedThenGranted) {
  b->RequestControl("need to fix the printer");
  b->RequestControl("again");  // pending: nothing more is sent
  EXPECT_TRUE(b->hand.Pending());
  EXPECT_TRUE(logHas(*b, "asked for control of this machine"));
  ASSERT_TRUE(eventually([&] { return a->hand.Ask().has_value(); }));
  EXPECT_EQ(*a->hand.Ask(), (controlAsk{ho->idOf("viewer-B"), "viewer-B", "need to fix the printer"}));
  // The question is noted before its log line is written.
  EXPECT_TRUE(eventually([&] { return logHas(*a, "viewer-B is asking for control of this machine"); }));
  EXPECT_EQ(requestsFrom("viewer-B"), 1);

  // Refused: the asker's wait ends with the host's words.
  a->AnswerControlRequest(kAnswerRefuse);
  EXPECT_FALSE(a->hand.Ask().has_value());
  EXPECT_TRUE(logHas(*a, "kept control"));
  ASSERT_TRUE(eventually([&] { return !b->hand.Pending(); }));
  EXPECT_TRUE(eventually([&] { return logHas(*b, "control: viewer-A kept control"); }));
  EXPECT_TRUE(controlOf(*a));
  EXPECT_FALSE(controlOf(*b));
  // Answering again, with nothing asked, sends nothing.
  a->AnswerControlRequest(kAnswerWatch);
  EXPECT_EQ(ho->responses().size(), 1u);

  // Asked again and handed over: both hear who has control now.
  b->RequestControl("");
  ASSERT_TRUE(eventually([&] { return a->hand.Ask().has_value(); }));
  EXPECT_EQ(a->hand.Ask()->Why, "");
  a->AnswerControlRequest(kAnswerWatch);
  EXPECT_TRUE(logHas(*a, "yielding control to viewer-B — asking the person at that machine to confirm"));
  ASSERT_TRUE(eventually([&] { return controlOf(*b) && !controlOf(*a); }));
  EXPECT_TRUE(eventually([&] { return logHas(*a, "control is now with viewer-B") && logHas(*b, "control is now with viewer-B"); }));
  EXPECT_TRUE(eventually([&] { return logHas(*b, "control is available now — this session can type on that machine"); }));
  EXPECT_FALSE(b->hand.Pending());
  EXPECT_EQ(ho->holder(), ho->idOf("viewer-B"));
  EXPECT_TRUE(eventually([&] {
    auto l = b->hand.Viewers();
    return l.size() == 2 && l[1].Self && l[1].Control && !l[0].Control;
  }));
  EXPECT_EQ(stateOf(*a), stConnected);  // watching stays connected
}

TEST_F(HandoverTest, TheHolderLeavesOnceControlMoved) {
  b->RequestControl("taking over");
  ASSERT_TRUE(eventually([&] { return a->hand.Ask().has_value(); }));
  // The host's end of the session comes at once; here it is read before
  // the write of the answer has returned, as on a loaded machine.
  aEnd->pauseMs = 300;
  // The reason typed with the answer reaches the asker as a line before
  // the answer; the answer itself carries none.
  a->AnswerControlRequest(kAnswerLeave, "off to lunch");
  aEnd->pauseMs = 0;
  EXPECT_TRUE(logHas(*a, "handing over to viewer-B and disconnecting once that machine confirms"));
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stEnded; }));
  // The tab says that this viewer left, not that the other side ended it.
  EXPECT_EQ(errOf(*a), std::string(kLeftSessionText));
  EXPECT_TRUE(eventually([&] { return logHas(*a, "you left this session — not reconnecting"); }));
  EXPECT_FALSE(logHas(*a, "the other side ended this session — not reconnecting"));
  EXPECT_FALSE(reconnecting(*a));
  EXPECT_FALSE(a->hand.Leaving());
  ASSERT_EQ(ho->responses().size(), 1u);
  EXPECT_EQ(ho->responses()[0].Answer, "leave");
  EXPECT_TRUE(ho->responses()[0].Text.empty());
  ASSERT_TRUE(eventually([&] { return !b->hand.Lines().empty(); }));
  EXPECT_EQ(b->hand.Lines()[0].Name, "viewer-A");
  EXPECT_EQ(b->hand.Lines()[0].Text, "off to lunch");
  ASSERT_TRUE(eventually([&] { return controlOf(*b); }));
  EXPECT_TRUE(eventually([&] { return b->hand.Viewers().size() == 1; }));
  EXPECT_EQ(stateOf(*b), stConnected);
}

TEST_F(HandoverTest, AnAskerThatGivesUpWithdrawsTheQuestion) {
  b->RequestControl("quick look");
  ASSERT_TRUE(eventually([&] { return a->hand.Ask().has_value(); }));
  b->disconnect();
  EXPECT_TRUE(eventually([&] { return !a->hand.Ask().has_value(); }));
  EXPECT_TRUE(eventually([&] { return a->hand.Viewers().size() == 1; }));
  EXPECT_EQ(a->hand.Others(), 0);
  EXPECT_TRUE(controlOf(*a));
  // The answer the dialog might still give goes nowhere.
  a->AnswerControlRequest(kAnswerWatch);
  EXPECT_TRUE(ho->responses().empty());
}

TEST_F(HandoverTest, ViewerLinesBothWays) {
  a->SendViewerMessage("");
  a->SendViewerMessage("are you on the call?");
  auto own = a->hand.Lines();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].Name, "you");
  EXPECT_EQ(own[0].Text, "are you on the call?");
  EXPECT_TRUE(own[0].Self);  // marked as this viewer's own, whatever the name
  ASSERT_TRUE(eventually([&] { return b->hand.Lines().size() == 1; }));
  EXPECT_EQ(b->hand.Lines()[0].Name, "viewer-A");
  EXPECT_FALSE(b->hand.Lines()[0].Self);
  EXPECT_TRUE(eventually([&] { return logHas(*b, "viewer-A (also on this machine): are you on the call?"); }));
}

TEST_F(HandoverTest, AFailedSendLeavesNothingPretended) {
  // Without a connection nothing can reach the host.
  b->disconnect();
  b->RequestControl("please");
  EXPECT_FALSE(b->hand.Pending());
  EXPECT_FALSE(logHas(*b, "asked for control of this machine"));
  EXPECT_TRUE(logHas(*b, "could not ask for control — the session is not live"));
  b->SendViewerMessage("hello?");
  EXPECT_TRUE(b->hand.Lines().empty());
  {
    std::lock_guard lk(b->hand.mu);
    b->hand.ask = controlAsk{9, "viewer-C", "why"};
  }
  const auto before = b->logSnapshot();
  b->AnswerControlRequest(kAnswerWatch);
  // The request came on a link that is gone: no answer can reach it, so
  // it is not put back to hold the dialog open.
  EXPECT_FALSE(b->hand.Ask());
  EXPECT_EQ(b->logSnapshot(), before);
}

TEST_F(HandoverTest, TheEndOfALinkEndsEveryWaitingRequest) {
  // Each way a link ends: the host ends the session ("kicked", "stopped"),
  // the link drops, the user disconnects.
  for (const std::string end : {"kicked", "stopped", "dropped", "disconnect"}) {
    SCOPED_TRACE(end);
    auto v = makeAppAs(host.ip(), host.port(), "viewer-" + end);
    v->connect();
    ASSERT_TRUE(eventually([&] { return stateOf(*v) == stConnected; }));
    ASSERT_TRUE(eventually([&] { return ho->idOf("viewer-" + end) != 0; }));
    // The new viewer waits for an answer, and holds a question of B's.
    v->RequestControl("mine now");
    ASSERT_TRUE(v->hand.Pending());
    {
      std::lock_guard lk(v->hand.mu);
      v->hand.ask = controlAsk{ho->idOf("viewer-B"), "viewer-B", "please"};
    }
    testkit::HostSessionPtr hs;
    for (auto& s : host.sessions())
      if (s->request().member("device") == "viewer-" + end && !s->ended()) hs = s;
    ASSERT_TRUE(hs);
    if (end == "disconnect") {
      v->disconnect();
    } else if (end == "dropped") {
      hs->close();
    } else {
      wire::Msg m = msg("consent");
      m.State = end;
      ASSERT_TRUE(hs->sendCtrl(m));
    }
    ASSERT_TRUE(eventually([&] { return !hasClient(*v); }));
    EXPECT_TRUE(eventually([&] { return !v->hand.Ask() && !v->hand.Pending(); }));
    v->disconnect();
  }
}

TEST_F(HandoverTest, AHolderWhoLeftIsNotReconnectedWhenTheHostJustCloses) {
  // A host that closes the link after the answer "leave", without a word.
  auto v = makeAppAs(host.ip(), host.port(), "viewer-C");
  v->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*v) == stConnected; }));
  ASSERT_TRUE(eventually([&] { return ho->idOf("viewer-C") != 0; }));
  testkit::HostSessionPtr hs;
  for (auto& s : host.sessions())
    if (s->request().member("device") == "viewer-C") hs = s;
  ASSERT_TRUE(hs);
  {
    std::lock_guard lk(v->hand.mu);
    v->hand.ask = controlAsk{ho->idOf("viewer-B"), "viewer-B", ""};
  }
  v->AnswerControlRequest(kAnswerLeave);
  EXPECT_TRUE(v->hand.Leaving());
  hs->close();
  ASSERT_TRUE(eventually([&] { return stateOf(*v) == stEnded; })) << String(stateOf(*v));
  EXPECT_EQ(errOf(*v), std::string(kLeftSessionText));
  EXPECT_TRUE(eventually([&] { return logHas(*v, "you left this session — not reconnecting"); }));
  EXPECT_FALSE(reconnecting(*v));
  {
    std::lock_guard lk(v->mu);
    EXPECT_TRUE(v->manualDisconnect);
  }
}

TEST_F(HandoverTest, ANewLinkForgetsTheRequestsOfTheOldOne) {
  // B waits for an answer and A holds B's question; both links go.
  b->RequestControl("one moment");
  ASSERT_TRUE(eventually([&] { return a->hand.Ask().has_value(); }));
  ASSERT_TRUE(b->hand.Pending());
  for (auto* v : {&a, &b}) {
    (*v)->disconnect();
    (*v)->connect();
    EXPECT_TRUE(eventually([&] { return stateOf(**v) == stConnected; }));
  }
  // No answer to either comes over the new links: nothing is left waiting.
  EXPECT_FALSE(b->hand.Pending());
  EXPECT_FALSE(a->hand.Ask());
}

// The viewers a host listed and the lines said between viewers belong to
// the link they came over: once it is gone they are no longer shown, and a
// new link (here to a host that has no other viewer) starts with nothing
// but what its own host sends.
TEST_F(ModelTest, ANewLinkStartsWithNoViewersAndNoLinesButWhatItsHostSends) {
  auto a = connectedApp();
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  wire::Msg list = msg("viewer-list");
  list.Viewers = {{1, "me", true, 0, true}, {2, "Sam", false, 0, false}};
  ASSERT_TRUE(hs->sendCtrl(list));
  wire::Msg line = msg("viewer-message");
  line.Name = "Sam";
  line.Text = "I'm at the desk";
  ASSERT_TRUE(hs->sendCtrl(line));
  ASSERT_TRUE(eventually([&] { return a->hand.Others() == 1 && a->hand.Lines().size() == 1; }));
  a->SendViewerMessage("hello Sam");
  ASSERT_EQ(a->hand.Lines().size(), 2u);

  const auto mark = clock.requested().size();
  hs->abort();
  ASSERT_TRUE(eventually([&] { return !hasClient(*a); }));
  EXPECT_TRUE(eventually([&] { return a->hand.Viewers().empty() && a->hand.Lines().empty(); }));
  EXPECT_EQ(a->hand.Others(), 0);
  ASSERT_TRUE(eventually([&] { return sleptFor(clock, 2s, mark) != 0; }));
  clock.advance(2s);
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; }));
  auto hs2 = host.nextSession(kPatience);
  ASSERT_TRUE(hs2);
  EXPECT_TRUE(a->hand.Viewers().empty());
  EXPECT_TRUE(a->hand.Lines().empty());
  // What the new link's host sends is kept.
  list.Viewers = {{7, "me", true, 0, true}};
  ASSERT_TRUE(hs2->sendCtrl(list));
  line.Name = "host";
  line.Text = "started anew";
  ASSERT_TRUE(hs2->sendCtrl(line));
  ASSERT_TRUE(eventually([&] { return a->hand.Viewers().size() == 1 && a->hand.Lines().size() == 1; }));
  EXPECT_EQ(a->hand.Others(), 0);
  EXPECT_EQ(a->hand.Lines()[0].Text, "started anew");
}

// A host may mark any number of the viewers it lists as this one: at most
// one entry anywhere in the list counts as this viewer, the first one so
// marked, whether it lies within the list's cap or past it (then it is kept
// besides), and whether the list came as a message of the usual size or as
// a big one read apart. The others are viewers like any other.
TEST_F(ModelTest, AtMostOneEntryOfAViewerListIsThisViewer) {
  auto a = connectedApp();
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  struct Case {
    std::size_t n;
    std::size_t markedFrom;  // every entry from this one on is marked as this viewer
    std::size_t markedTo;    // up to this one, not included
    std::size_t kept;        // entries kept
    std::size_t selfAt;      // where the one that counts lies among them
  } cases[] = {
      {600, 0, 600, kPeerListItems, 0},                              // every entry
      {20000, 0, 20000, kPeerListItems, 0},                          // every entry of a big list
      {600, 3, 5, kPeerListItems, 3},                                 // two within the cap
      {600, 10, 600, kPeerListItems, 10},                             // within the cap and past it
      {600, 400, 600, kPeerListItems + 1, kPeerListItems},            // only past the cap
      {20000, 15000, 20000, kPeerListItems + 1, kPeerListItems},      // only past the cap of a big list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " listed, marked " << c.markedFrom << " to " << c.markedTo);
    wire::Msg list = msg("viewer-list");
    for (std::size_t i = 0; i < c.n; ++i)
      list.Viewers.push_back({i + 1, "me", i == 0, 0, i >= c.markedFrom && i < c.markedTo});
    const std::size_t bytes = wire::encode(list)->size();
    EXPECT_EQ(bytes >= kBigCtrlBytes, c.n > 1000) << bytes << " bytes";
    ASSERT_TRUE(hs->sendCtrl(list));
    ASSERT_TRUE(eventually([&] { return a->hand.More() + a->hand.Viewers().size() == c.n; }));
    const auto viewers = a->hand.Viewers();
    EXPECT_EQ(viewers.size(), c.kept);
    EXPECT_EQ(a->hand.More(), c.n - c.kept);
    EXPECT_EQ(std::count_if(viewers.begin(), viewers.end(), [](const wire::Viewer& v) { return v.Self; }), 1);
    ASSERT_LT(c.selfAt, viewers.size());
    EXPECT_TRUE(viewers[c.selfAt].Self);
    EXPECT_EQ(viewers[c.selfAt].ID, c.markedFrom + 1) << "the first entry marked is the one";
    EXPECT_EQ(a->hand.Others(), int(c.n - 1));
    // The next list replaces it whole.
    list.Viewers = {{1, "me", true, 0, true}};
    ASSERT_TRUE(hs->sendCtrl(list));
    ASSERT_TRUE(eventually([&] { return a->hand.Viewers().size() == 1 && a->hand.More() == 0; }));
  }
}

// An answer for the request the dialog showed goes to no other: a request
// that replaced it, or none, gets nothing, and stays for its own answer.
TEST_F(HandoverTest, AnAnswerForOneRequestNeverGoesToAnother) {
  b->RequestControl("printer");
  ASSERT_TRUE(eventually([&] { return a->hand.Ask().has_value(); }));
  const controlAsk shown = *a->hand.Ask();
  const controlAsk other{99, "viewer-C", "mine"};
  {
    std::lock_guard lk(a->hand.mu);
    a->hand.ask = other;
  }
  // A line sent after an answer reaches B after anything the answer sent.
  auto marked = [&](const std::string& text) {
    a->SendViewerMessage(text);
    return eventually([&] {
      for (const auto& l : b->hand.Lines())
        if (l.Text == text) return true;
      return false;
    });
  };
  a->AnswerControlRequest(kAnswerWatch, "bye", shown);
  EXPECT_EQ(a->hand.Ask(), other);
  ASSERT_TRUE(marked("mark 1"));
  EXPECT_TRUE(ho->responses().empty());
  EXPECT_EQ(b->hand.Lines().size(), 1u) << "no reason said for an answer not given";
  {
    std::lock_guard lk(a->hand.mu);
    a->hand.ask = shown;
  }
  a->AnswerControlRequest(kAnswerRefuse, "", shown);
  EXPECT_FALSE(a->hand.Ask());
  ASSERT_TRUE(eventually([&] { return ho->responses().size() == 1u; }));
  EXPECT_EQ(ho->responses()[0].Answer, "refuse");
  // Answered once, it is answered: the same request again finds none.
  a->AnswerControlRequest(kAnswerWatch, "", shown);
  ASSERT_TRUE(marked("mark 2"));
  EXPECT_EQ(ho->responses().size(), 1u);
}

TEST(Handover, RecordBoundsAndReaders) {
  handover h;
  {
    std::lock_guard lk(h.mu);
    h.viewers = {{1, "a", true, 0, false}, {2, "b", false, 0, true}, {3, "c", false, 0, false}};
    for (int i = 0; i < 51; ++i) h.addLineLocked({"n", std::to_string(i), {}});
    h.pending = true;
  }
  EXPECT_EQ(h.Others(), 2);
  auto lines = h.Lines();
  ASSERT_EQ(lines.size(), kMaxViewerLines);
  EXPECT_EQ(lines.front().Text, "1");
  EXPECT_EQ(lines.back().Text, "50");
  h.clear();
  EXPECT_TRUE(h.Viewers().empty());
  EXPECT_TRUE(h.Lines().empty());
  EXPECT_FALSE(h.Pending());
  EXPECT_FALSE(h.Ask());
}

}  // namespace
}  // namespace modeltest
