// A stopped transfer stays stopped. Whatever fails under a row after its
// stop (the link it ran on, a send, a read, the last steps of its run)
// leaves it "canceled": it is never turned "interrupted", never saved for
// a later session, claims no bytes as waiting on the host and is not run
// on the next link.
#include "fixture.hpp"
#include "viewerapp/files/resumefile.hpp"

namespace xfertest {
namespace {

class StopTest : public XferTest {
 protected:
  // The model dials the host double over in-memory pipes; the first link's
  // viewer end is gate.
  void dialThroughGate(App& a, std::shared_ptr<GatedEnd>& gate, std::uint8_t channel, std::size_t minBytes,
                       int pass) {
    dialFirstThrough(a, [&gate, channel, minBytes, pass](testkit::PipeEndPtr e) {
      gate = std::make_shared<GatedEnd>(std::move(e), channel, minBytes, pass);
      return vtransport::TransportPtr(gate);
    });
  }

  // The rows of this model's host in the interrupted-transfers file, once
  // the queue as it stands now was written.
  static std::vector<viewerapp::persistedXfer> savedRows(App& a) {
    a.writePersisted();
    std::string h;
    {
      std::lock_guard lk(a.mu);
      h = a.host;
    }
    std::vector<viewerapp::persistedXfer> out;
    for (auto& r : viewerapp::loadAllPersistedXfers())
      if (r.host == h) out.push_back(std::move(r));
    return out;
  }
};

// STOP ALL while the row's send is held on a link that then drops: the send
// fails after the stop. An upload's data frame and a download's request
// alike.
TEST_F(StopTest, ALinkThatDropsAfterStopAllLeavesTheRowStopped) {
  struct Case {
    const char* what;
    int dir;
    std::uint8_t channel;  // what the held write carries
    std::size_t minBytes;  // a data frame of an upload; any request of a download
    int pass;              // writes of that kind let through first
  } cases[] = {
      {"upload, its third data frame held", viewerapp::xferUp, 3, 64 << 10, 2},
      {"download, its request held", viewerapp::xferDown, 2, 1, 0},
  };
  auto& fh = serveFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool up = c.dir == viewerapp::xferUp;
    const std::string name = up ? "up.bin" : "down.bin";
    writePattern((up ? localDir() : hostDir()) / name, kLargestFile, 3);
    auto a = makeApp();
    std::shared_ptr<GatedEnd> gate;
    dialThroughGate(*a, gate, c.channel, c.minBytes, c.pass);
    a->connect();
    ASSERT_TRUE(eventually([&] { return connected(*a); }));
    ASSERT_TRUE(gate);
    // The session's first listing has gone before the gate is armed.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(a->mu);
      return !a->files.remotePending && !a->files.remotePath.empty();
    }));
    const auto before = fh.stats();
    gate->armed = true;
    if (up)
      a->enqueueUploadToOW((localDir() / name).string(), "/", name, true, 0, "");
    else
      (void)a->enqueueDownloadTo("/", name, (localDir() / name).string(), kLargestFile, 0, "");
    xferPtr row;
    {
      std::lock_guard lk(a->mu);
      row = a->files.xfers.back();
    }
    ASSERT_TRUE(gate->held.waitFor(kPatience)) << "nothing of the row was sent";
    ASSERT_TRUE(eventually([&] { return stateOfRow(*a, row) == viewerapp::xsActive; }));

    a->stopAllXfers();
    ASSERT_EQ(stateOfRow(*a, row), viewerapp::xsCanceled);
    // The link drops under the held send, which then fails.
    (void)gate->pipe()->Abort();
    gate->release.fire();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(a->mu);
      return a->cli == nullptr && a->files.active != row;
    }));
    const auto r = rowOf(*a, row);
    EXPECT_EQ(r.state, viewerapp::xsCanceled) << r.err;
    EXPECT_FALSE(r.resumable);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(savedRows(*a).empty()) << "a stopped row was saved for a later session";
    EXPECT_EQ(quietCount("xfer: interrupted at"), 0);
    EXPECT_FALSE(logHas(*a, "interrupted \u2014 will resume"));

    // The next link runs nothing of it.
    ASSERT_TRUE(reconnect(*a));
    EXPECT_EQ(stateOfRow(*a, row), viewerapp::xsCanceled);
    EXPECT_TRUE(savedRows(*a).empty());
    const auto after = fh.stats();
    EXPECT_EQ(after.uploadsBegun - before.uploadsBegun, up ? 1 : 0);
    EXPECT_EQ(after.getNames.size(), before.getNames.size()) << "a stopped download was asked for again";
    a->disconnect();
  }
}

// The last steps of a run that find its row ended leave it as it ended: a
// stopped row after a failure, an interruption or the handing of a sent
// upload to verification; a confirmed one after an interruption (a size
// check that came too late).
TEST_F(StopTest, TheLastStepsOfARunLeaveAnEndedRowAsItEnded) {
  struct Case {
    const char* what;
    bool stopped;  // else confirmed
    std::function<void(App&, const xferPtr&)> step;
  } cases[] = {
      {"stopped, then failed", true, [](App& a, const xferPtr& r) { a.failXfer(r, "read error"); }},
      {"stopped, then interrupted", true, [](App& a, const xferPtr& r) { a.pauseXfer(r); }},
      {"stopped, then handed to verification", true,
       [](App& a, const xferPtr& r) { EXPECT_FALSE(a.verifyXfer(r)); }},
      {"confirmed, then interrupted", false, [](App& a, const xferPtr& r) { a.pauseXfer(r); }},
  };
  writePattern(localDir() / "f.bin", 1000, 1);
  auto a = makeApp();  // no link: the rows wait, and nothing runs them
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a->enqueueUploadToOW((localDir() / "f.bin").string(), "/", "f.bin", true, 0, "");
    xferPtr row;
    {
      std::lock_guard lk(a->mu);
      row = a->files.xfers.back();
      // As the worker leaves it: running, with bytes sent.
      row->state = std::string(viewerapp::xsActive);
      row->done = 500;
      a->files.active = row;
    }
    if (c.stopped)
      a->cancelXfer(row);
    else
      a->finishXfer(row);
    c.step(*a, row);
    const auto r = rowOf(*a, row);
    EXPECT_EQ(r.state, c.stopped ? viewerapp::xsCanceled : viewerapp::xsDone);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.resumable);
    {
      std::lock_guard lk(a->mu);
      EXPECT_NE(a->files.active, row);
    }
    EXPECT_TRUE(savedRows(*a).empty());
  }
}

}  // namespace
}  // namespace xfertest
