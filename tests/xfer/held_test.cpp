// What the host holds of an upload. A row that stops, fails or is
// interrupted shows the bytes the host reported holding (the offset a run
// would continue from), or says that it is not known; never the bytes that
// were only sent. The session's moved figure counts each byte once, when it
// has landed. And a link whose sending side died under a run is not tried
// again at once: the worker waits, and the row keeps its offset.
#include "fixture.hpp"
#include "viewerapp/files/resumefile.hpp"
#include "viewerapp/views/files/shelf.hpp"

namespace xfertest {
namespace {

const std::string kNotKnown = "how much of it is on the remote machine is not known";

// The row's lines as the shelf draws them.
viewerapp::xferRowText linesOf(App& a, const xferPtr& r) {
  std::lock_guard lk(a.mu);
  return viewerapp::xferRowLines(viewerapp::xferViewOf(r), a.clock().now());
}

std::int64_t movedUp(App& a) {
  std::lock_guard lk(a.mu);
  return a.files.totalUp;
}

xferPtr lastRow(App& a) {
  std::lock_guard lk(a.mu);
  return a.files.xfers.back();
}

class HeldTest : public XferTest {};

// An upload canceled while its link stalls, and then the link drops: the
// bytes that left this computer never reached the host's copy. The row says
// what the host holds is not known, and the session moved nothing.
TEST_F(HeldTest, ACanceledUploadOnAStalledLinkClaimsNoBytes) {
  auto& fh = serveFiles();
  testkit::FileFaults f;
  f.stallUploadAfter = 1'000'000;
  fh.setFaults(f);
  const std::int64_t size = std::int64_t(24) << 20;
  writePattern(localDir() / "big.bin", size, 7);
  auto a = connectedApp();
  auto s = hostSession();
  ASSERT_TRUE(s);
  a->enqueueUploadToOW((localDir() / "big.bin").string(), "/", "big.bin", true, 0, "");
  const xferPtr row = lastRow(*a);
  ASSERT_TRUE(eventually([&] { return fh.stats().stalledUploads == 1; }));
  ASSERT_TRUE(eventually([&] { return rowOf(*a, row).done >= 1'000'000; }));

  // The cancel's message waits behind the stalled link: it runs on a task.
  std::thread cancel([&] { a->cancelXfer(row); });
  ASSERT_TRUE(eventually([&] { return stateOfRow(*a, row) == viewerapp::xsCanceled; }));
  auto lines = linesOf(*a, row);
  EXPECT_EQ(lines.status, "canceled");
  EXPECT_EQ(lines.detail, kNotKnown);
  EXPECT_EQ(rowOf(*a, row).done, 0) << "bytes only sent are not the host's";
  EXPECT_EQ(movedUp(*a), 0);

  // The link drops; the host's stalled reading then lets go of it.
  s->abort();
  fh.releaseStalls();
  cancel.join();
  ASSERT_TRUE(reconnect(*a));
  EXPECT_EQ(stateOfRow(*a, row), viewerapp::xsCanceled);
  lines = linesOf(*a, row);
  EXPECT_EQ(lines.detail, kNotKnown);
  EXPECT_FLOAT_EQ(lines.progress, 0);
  EXPECT_EQ(movedUp(*a), 0);
  EXPECT_EQ(quietCount("xfer: canceled at 0 of " + std::to_string(size) + " bytes"), 1) << quietText();
}

// An upload canceled while it waits in "verifying": every byte and its end
// are on the link already, the host still reading them behind a stalled
// link (a slow link at its worst). A "file-cancel" would only reach the
// host after the whole file, so none goes; the row waits for the host's
// answer, saying so, and then ends as the host says: the file arrived (or
// replaced the one of its name that the batch saw there), or the host did
// not keep it and the cancel stands. Never "canceled" over a file the host
// kept, and never sent again.
TEST_F(HeldTest, AnUploadCanceledWhileVerifyingEndsAsTheHostSays) {
  auto& fh = serveFiles();
  auto a = connectedApp();
  std::ofstream(hostDir() / "taken.bin") << "the host's own file";
  struct endCase {
    const char* what;
    std::string name;
    std::function<void(testkit::FileFaults&)> faults;
    bool viaBatch = false;  // queued by a batch that found the name taken and was told to overwrite
    bool stopAll = false;   // STOP ALL instead of the row's cancel
    bool waitOut = false;   // no answer: the size check 30 s later decides
    std::string_view state;
    std::string status, note;
  };
  const std::string arrived = "The cancel came after every byte was sent: the file arrived on the remote machine.";
  const std::string anyFile =
      "The cancel came after every byte was sent: the file arrived on the remote machine, in place of any file of "
      "that name there.";
  const std::vector<endCase> cases = {
      {"the host keeps it", "kept.bin", {}, false, false, false, viewerapp::xsDone, "arrived", anyFile},
      {"the host keeps it, in place of its own", "taken.bin", {}, true, false, false, viewerapp::xsDone, "replaced",
       "The cancel came after every byte was sent: the file replaced the one of that name on the remote machine."},
      {"STOP ALL, the host keeps it", "stopped.bin", {}, true, true, false, viewerapp::xsDone, "arrived", arrived},
      {"the host refuses it", "refused.bin", [](testkit::FileFaults& f) { f.refuseUploads = 1; }, false, false, false,
       viewerapp::xsCanceled, "canceled", ""},
      {"no answer, the size check finds it whole", "silent.bin", [](testkit::FileFaults& f) { f.silentResult = true; },
       false, false, true, viewerapp::xsDone, "arrived", anyFile},
      {"no answer, and the size check cannot ask", "unasked.bin",
       [](testkit::FileFaults& f) {
         f.silentResult = true;
         f.fsxErrors["fsx-stat"] = "stat is broken";
       },
       false, false, true, viewerapp::xsCanceled, "canceled", ""},
  };
  int stalls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = localDir() / c.name;
    // One frame and a little: the host stalls on the first, and the rest
    // and the file's end wait in the link's buffers.
    writePattern(src, 150000, 11);
    testkit::FileFaults f;
    f.stallUploadAfter = 1;
    if (c.faults) c.faults(f);
    fh.setFaults(f);
    const int begun = fh.stats().uploadsBegun, confirmed = fh.stats().uploadsConfirmed;
    if (c.viaBatch) {
      a->armUploadBatchTo("/", {src.string()});
      if (auto p = a->takeOverPrompt()) a->resolveOverwrite(*p, viewerapp::answerOverwrite);
    } else {
      a->enqueueUploadToOW(src.string(), "/", c.name, true, 0, "");
    }
    ASSERT_TRUE(eventually([&] { return fh.stats().stalledUploads == stalls + 1; }));
    ++stalls;
    const xferPtr row = lastRow(*a);
    ASSERT_EQ(row->name, c.name);
    ASSERT_TRUE(eventually([&] { return stateOfRow(*a, row) == viewerapp::xsVerifying; })) << stateOfRow(*a, row);
    if (c.stopAll)
      a->stopAllXfers();
    else
      a->cancelXfer(row);
    // It waits for the host, and says so.
    ASSERT_TRUE(eventually([&] { return quietCount("xfer: canceled after all 150000 bytes were sent") == stalls; }));
    EXPECT_EQ(stateOfRow(*a, row), viewerapp::xsVerifying);
    EXPECT_EQ(linesOf(*a, row).note,
              "Canceled after every byte was sent \u2014 the remote machine's answer says whether it kept the file.");
    // Never saved for a later session, which would send it again.
    a->persistXfers();
    a->persistXfersNow();
    for (const auto& x : viewerapp::loadPrunedPersistedXfers()) EXPECT_NE(x.name, c.name);
    fh.releaseStall();
    if (c.waitOut) {
      // The host takes the file and says nothing; each row that went to
      // "verifying" asked for its 30 s wait.
      ASSERT_TRUE(eventually([&] { return fh.stats().uploadsConfirmed == confirmed + 1; }));
      ASSERT_TRUE(awaitRequestedSleeps(30s, stalls));
      clock.advance(30s);
    }
    ASSERT_TRUE(eventually([&] { return rowOf(*a, row).finished(); })) << stateOfRow(*a, row);
    EXPECT_EQ(stateOfRow(*a, row), c.state);
    const auto lines = linesOf(*a, row);
    EXPECT_EQ(lines.status, c.status);
    EXPECT_EQ(lines.note, c.note);
    if (c.state == viewerapp::xsCanceled) {
      EXPECT_EQ(lines.detail, kNotKnown);
    }
    if (c.state == viewerapp::xsDone || c.waitOut) {
      EXPECT_TRUE(sameFiles(hostDir() / c.name, src));
    }
    // The host was never told to drop it, and it is not sent again.
    EXPECT_EQ(fh.stats().uploadsCanceled, 0);
    EXPECT_EQ(fh.stats().uploadsBegun, begun + 1);
    EXPECT_EQ(rowOf(*a, row).retries, 0);
  }
}

// An upload canceled on a link that works: the host is asked what it holds
// of it once the cancel went (the host double drops its partial copy), and
// the row says what it answered. The cancel comes while the upload's third
// data frame is held on its way.
TEST_F(HeldTest, ACanceledUploadShowsWhatTheHostSaysItHolds) {
  serveFiles();
  writePattern(localDir() / "big.bin", kLargestFile, 6);
  auto a = makeApp();
  std::shared_ptr<GatedEnd> gate;
  dialFirstThrough(*a, [&gate](testkit::PipeEndPtr e) {
    gate = std::make_shared<GatedEnd>(std::move(e), 3, 64 << 10, 2);
    return vtransport::TransportPtr(gate);
  });
  a->connect();
  ASSERT_TRUE(eventually([&] { return connected(*a); }));
  gate->armed = true;
  a->enqueueUploadToOW((localDir() / "big.bin").string(), "/", "big.bin", true, 0, "");
  const xferPtr row = lastRow(*a);
  ASSERT_TRUE(gate->held.waitFor(kPatience)) << "the upload sent nothing";
  // The cancel's message waits behind the held frame: it runs on a task.
  std::thread cancel([&] { a->cancelXfer(row); });
  ASSERT_TRUE(eventually([&] { return stateOfRow(*a, row) == viewerapp::xsCanceled; }));
  EXPECT_EQ(linesOf(*a, row).detail, kNotKnown) << "before the host answers";
  gate->release.fire();
  cancel.join();
  ASSERT_TRUE(eventually([&] { return !rowOf(*a, row).heldUnsure; })) << quietText();
  EXPECT_EQ(stateOfRow(*a, row), viewerapp::xsCanceled);
  EXPECT_EQ(rowOf(*a, row).done, 0);
  EXPECT_EQ(linesOf(*a, row).detail, "");
  EXPECT_FALSE(fs::exists(hostDir() / "big.bin.part"));
  EXPECT_EQ(movedUp(*a), 0);
  EXPECT_TRUE(eventually([&] { return quietCount("xfer: after its cancel the host holds 0 bytes of it") == 1; }));
}

// The link drops under an upload after the host wrote 1,000,000 bytes of it
// (more had left this computer: whole frames of 131,072 bytes). While the
// link is down the row says what the host holds is not known; the next run
// learns it from the host and continues there; the session's moved figure
// is the file's size, each byte counted once.
TEST_F(HeldTest, BytesSentAgainAfterADropAreCountedOnce) {
  auto& fh = serveFiles();
  testkit::FileFaults f;
  f.dropUploadAfter = 1'000'000;
  fh.setFaults(f);
  // Far more than the link's buffers hold: the drop comes while it is sent.
  writePattern(localDir() / "up.bin", kLong, 8);
  auto a = connectedApp();
  a->enqueueUploadToOW((localDir() / "up.bin").string(), "/", "up.bin", true, 0, "");
  const xferPtr row = lastRow(*a);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->cli == nullptr && row->state == viewerapp::xsQueued && row->resumable;
  }));
  auto lines = linesOf(*a, row);
  EXPECT_EQ(lines.status, "interrupted");
  EXPECT_EQ(lines.detail, kNotKnown);
  EXPECT_EQ(rowOf(*a, row).done, 0);
  EXPECT_EQ(movedUp(*a), 0);
  // The line is written just after the row went back to the queue.
  EXPECT_TRUE(eventually([&] { return quietCount("xfer: interrupted at 0 of") == 1; })) << quietText();

  ASSERT_TRUE(resumeAfterDrop(*a, row));
  ASSERT_TRUE(waitState(*a, row, viewerapp::xsDone));
  EXPECT_TRUE(sameFiles(localDir() / "up.bin", hostDir() / "up.bin"));
  EXPECT_EQ(rowOf(*a, row).resumedFrom, 1'000'000);
  EXPECT_EQ(movedUp(*a), kLong);
  EXPECT_EQ(fh.stats().uploadOffsets, (std::vector<std::int64_t>{0, 1'000'000}));
}

// The viewer's end of a link whose sending side dies while its reading side
// has not noticed yet: the first write on the file channel fails, and so
// does every write after it (a record once lost leaves the link's sealing
// out of step); reads go on as before.
class DeadSends : public PassingEnd {
 public:
  using PassingEnd::PassingEnd;
  std::atomic<bool> dead{false};
  std::atomic<int> fileTries{0};  // writes on the file channel, all failed

  base::Status WriteMsg(base::ByteView msg) override {
    if (!msg.empty() && msg[0] == 3) {
      ++fileTries;
      dead = true;
    }
    if (dead && !msg.empty() && msg[0] >= 2) return base::fail(base::Code::Other, "write: broken pipe");
    return end_->WriteMsg(msg);
  }
};

// An interrupted upload on a link whose sends fail: the worker tries again
// only after a wait that doubles, never in a tight loop, and the row keeps
// the offset the host reported (a run that cannot ask the host does not
// make it 0).
TEST_F(HeldTest, ALinkWhoseSendsFailIsNotTriedInATightLoop) {
  serveFiles();
  const std::int64_t held = 393'216;
  writePattern(localDir() / "f.bin", kLargestFile, 9);
  {
    const auto whole = readBytes(localDir() / "f.bin");
    std::ofstream(hostDir() / "f.bin.part", std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(held));
  }
  auto a = makeApp();
  std::shared_ptr<DeadSends> link;
  dialFirstThrough(*a, [&link](testkit::PipeEndPtr e) {
    link = std::make_shared<DeadSends>(std::move(e));
    return vtransport::TransportPtr(link);
  });
  a->connect();
  ASSERT_TRUE(eventually([&] { return connected(*a); }));
  // An earlier attempt at the same file failed with its part on the host:
  // the new row continues it.
  {
    auto old = std::make_shared<viewerapp::xfer>();
    old->name = "f.bin";
    old->remoteDir = "/";
    old->localPath = (localDir() / "f.bin").string();
    old->overwrite = true;
    old->resumable = true;
    old->state = std::string(viewerapp::xsError);
    std::lock_guard lk(a->mu);
    a->files.xfers.push_back(old);
  }
  a->enqueueUploadToOW((localDir() / "f.bin").string(), "/", "f.bin", true, 0, "");
  const xferPtr row = lastRow(*a);

  // The first run asks the host (its answer comes), and its "file-begin"
  // fails; then the worker waits.
  ASSERT_TRUE(eventually([&] {
    return requestedSleeps(viewerapp::kRelinkWaitFirst) >= 1 || link->fileTries >= 3;
  })) << "the worker neither tried nor waited: " << link->fileTries << "\n" << quietText();
  EXPECT_EQ(link->fileTries, 1) << "tried again at once";
  auto r = rowOf(*a, row);
  EXPECT_EQ(r.state, viewerapp::xsQueued);
  EXPECT_TRUE(r.resumable);
  EXPECT_EQ(r.done, held);
  EXPECT_EQ(linesOf(*a, row).detail, viewerapp::xferHead([&] {
              viewerapp::xferView v;
              v.done = held;
              v.size = kLargestFile;
              return v;
            }()));

  // The next run cannot ask the host (nothing goes out any more): the row
  // keeps what the host last said.
  clock.advance(viewerapp::kRelinkWaitFirst);
  ASSERT_TRUE(eventually([&] {
    return requestedSleeps(2 * viewerapp::kRelinkWaitFirst) >= 1 || link->fileTries >= 3;
  })) << "the worker neither tried nor waited again";
  EXPECT_EQ(link->fileTries, 1);
  r = rowOf(*a, row);
  EXPECT_EQ(r.state, viewerapp::xsQueued);
  EXPECT_TRUE(r.resumable);
  EXPECT_EQ(r.done, held);
  EXPECT_EQ(quietCount("xfer: interrupted at 0 of"), 0) << quietText();
  EXPECT_EQ(quietCount("xfer: interrupted at " + std::to_string(held) + " of"), 2) << quietText();

  // The link's end is noticed: the next link continues from the host's part.
  (void)link->pipe()->Abort();
  ASSERT_TRUE(reconnect(*a));
  ASSERT_TRUE(waitState(*a, row, viewerapp::xsDone));
  EXPECT_EQ(rowOf(*a, row).resumedFrom, held);
  EXPECT_TRUE(sameFiles(localDir() / "f.bin", hostDir() / "f.bin"));
}

}  // namespace
}  // namespace xfertest
