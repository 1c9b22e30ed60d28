// How long a file-system call waits for its answer: 20 s of the model's
// clock from its send, and again from every sign that the answer is on its
// way (bytes of a control message still arriving, a step of the reading of a
// big answer that has arrived), never from what the other channels bring.
// The viewer's end of the link is a slow one: a long message is seen
// arriving, second by second of the model's clock, before it can be read.
#include <fmt/format.h>

#include <random>

#include "fixture.hpp"
#include "testkit/host/screen_host.hpp"
#include "viewerapp/session/ctrl_read.hpp"

namespace xfertest {
namespace {

// A link on which every message of at least slowBytes takes `span` of the
// model's clock to come in: before its read returns it, it is seen arriving
// (its first byte, the time of its last bytes) while the clock moves on a
// second at a time. While a call waits, each second waits until the call
// has looked at the link (it looks every tick), as real seconds give it
// time to.
class SlowEnd : public PassingEnd {
 public:
  SlowEnd(testkit::PipeEndPtr e, App& app, base::FakeClock& clock, std::size_t slowBytes, base::Duration span)
      : PassingEnd(std::move(e)), app_(app), clock_(clock), slowBytes_(slowBytes), span_(span) {}

  base::Result<base::Bytes> ReadMsg() override {
    auto m = end_->ReadMsg();
    if (!m || m->size() < slowBytes_) return m;
    for (base::Duration d{}; d < span_; d += std::chrono::seconds(1)) {
      clock_.advance(std::chrono::seconds(1));
      const int seen = looks();
      {
        std::lock_guard lk(mu_);
        now_ = vtransport::Arrival{(*m)[0], clock_.now()};
      }
      (void)eventually([&] { return looks() > seen || app_.fsxPending() == 0; }, std::chrono::seconds(2));
    }
    {
      std::lock_guard lk(mu_);
      now_ = {};
    }
    ++slowRead;
    return m;
  }
  vtransport::Arrival arriving() const override {
    ++looks_;
    std::lock_guard lk(mu_);
    return now_;
  }
  int looks() const { return looks_.load(); }

  std::atomic<int> slowRead{0};  // slow messages read so far

 private:
  App& app_;
  base::FakeClock& clock_;
  const std::size_t slowBytes_;
  const base::Duration span_;
  mutable std::mutex mu_;
  vtransport::Arrival now_;  // under mu_
  mutable std::atomic<int> looks_{0};
};

constexpr std::size_t kSlowBytes = 20000;

// A call made on a thread of its own. However the test ends, the call is
// ended (the clock moved on until it gives up) and its thread joined.
class Call {
 public:
  Call(base::FakeClock& clock, std::function<void()> fn)
      : clock_(clock), thread_([this, fn = std::move(fn)] {
          fn();
          done_ = true;
        }) {}
  ~Call() {
    while (!done_) {
      clock_.advance(std::chrono::seconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_.join();
  }
  bool done() const { return done_.load(); }
  // Waits (real time) until the call has returned.
  bool ended() const { return eventually([&] { return done(); }); }

 private:
  base::FakeClock& clock_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class FsxTimeTest : public XferTest {
 protected:
  // A model whose link to the host double is slow: each message of 20,000
  // bytes or more takes `span` of its clock to arrive.
  AppPtr slowApp(base::Duration span) {
    auto a = makeApp();
    dialFirstThrough(*a, [this, a = a.get(), span](testkit::PipeEndPtr e) {
      slow = std::make_shared<SlowEnd>(std::move(e), *a, clock, kSlowBytes, span);
      return slow;
    });
    a->connect();
    EXPECT_TRUE(eventually([&] { return connected(*a); }));
    return a;
  }
  // Waits until the call has looked at the link twice more: the look before
  // has been weighed against the clock (a call that gave up looks no more).
  bool lookedTwice(App& a) {
    const int seen = slow->looks();
    return eventually([&] { return slow->looks() >= seen + 2 || a.fsxPending() == 0; }) && a.fsxPending() == 1;
  }
  std::shared_ptr<SlowEnd> slow;
  // The host answers every folder read with `entries` entries, written by
  // the project's own encoder.
  static wire::Msg listing(std::int64_t id, std::size_t entries) {
    wire::Msg r = msg("fsx-r");
    r.ID = id;
    r.Entries.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i)
      r.Entries.push_back(wire::DirEntry{
          .Name = fmt::format("a-file-with-a-longer-name-{:06}.bin", i), .Size = std::int64_t(i), .Mtime = 1700000000});
    return r;
  }
  void answerReaddir(std::size_t entries) {
    host.onSession([entries](testkit::HostSession& s) {
      s.onCtrl("fsx-readdir",
               [entries](testkit::HostSession& s, const wire::Msg& m) { (void)s.sendCtrl(listing(m.ID, entries)); });
    });
  }
};

// A listing that takes 30 s of the clock to come arrives and is taken: a
// short one, and one of 250,000 entries (16 MB).
TEST_F(FsxTimeTest, AnAnswerStillArrivingAfter20sIsTaken) {
  // The short one is slow on this link, and short enough to be read where
  // it arrives; the long one is over 16 MB.
  const auto shortSize = wire::encode(listing(1, 600))->size();
  ASSERT_GT(shortSize, kSlowBytes);
  ASSERT_LT(shortSize, viewerapp::kBigCtrlBytes);
  ASSERT_GT(wire::encode(listing(1, 250000))->size(), std::size_t(16) << 20);
  for (std::size_t entries : {600u, 250000u}) {
    SCOPED_TRACE(entries);
    answerReaddir(entries);
    auto a = slowApp(30s);
    const base::TimePoint sent = clock.now();
    std::optional<base::Result<std::vector<wire::DirEntry>>> list;
    {
      Call call(clock, [&] { list = a->fsxReaddir("/"); });
      ASSERT_TRUE(eventually([&] { return slow->slowRead.load() == 1; })) << "the answer did not come";
      EXPECT_TRUE(call.ended()) << "the answer was not taken";
    }
    ASSERT_TRUE(*list) << list->error().message();
    EXPECT_EQ((*list)->size(), entries);
    EXPECT_EQ((*list)->back().Name, fmt::format("a-file-with-a-longer-name-{:06}.bin", entries - 1));
    EXPECT_GE(clock.now() - sent, 30s) << "the answer came faster than the slow link lets it";
    EXPECT_EQ(quietCount("drive: call timed out"), 0);
    a->disconnect();
  }
}

// A host that streams its screen (JPEG tiles, each 5 s of the clock on the
// slow link) and never answers: the call still gives up 20 s after its send,
// while the tiles keep coming.
TEST_F(FsxTimeTest, AHostThatStreamsItsScreenButNeverAnswersIsTimedOut) {
  serveFiles();
  testkit::FileFaults f;
  f.silentFsx = true;
  files->setFaults(f);
  auto a = slowApp(5s);
  auto hs = host.sessions().back();
  const base::TimePoint sent = clock.now();
  base::TimePoint ended{};
  std::optional<base::Result<viewerapp::fsxStatInfo>> got;
  int tiles = 0;
  {
    Call call(clock, [&] {
      got = a->fsxStatTimed("/");
      ended = clock.now();
    });
    // Tiles of noise, which no JPEG squeezes below the slow size.
    openh264::RGBAImage noise;
    ASSERT_TRUE(noise.resize(160, 160));
    std::mt19937 g(7);
    for (auto& p : noise.pix) p = std::uint8_t(g());
    testkit::ScreenSender tx(hs);
    while (!call.done() && tiles < 40) {
      ASSERT_TRUE(tx.sendTile(0, 0, noise, 95));
      ASSERT_TRUE(eventually([&] { return call.done() || clock.now() - sent >= 5s * (tiles + 1); }));
      ++tiles;
    }
  }
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().message(), "fsx timeout");
  EXPECT_GE(ended - sent, 20s);
  EXPECT_LT(ended - sent, 40s) << "the screen's messages held the call up";
  EXPECT_LT(tiles, 40);
}

// The reading of a big answer that has arrived moves on (the worker that
// reads it says so): the call waits while it does, and gives up 20 s after
// its last step.
TEST_F(FsxTimeTest, AnAnswerBeingReadKeepsTheCallWaiting) {
  serveFiles();
  testkit::FileFaults f;
  f.silentFsx = true;
  files->setFaults(f);
  auto a = slowApp(0s);
  std::optional<base::Result<viewerapp::fsxStatInfo>> got;
  {
    Call call(clock, [&] { got = a->fsxStatTimed("/"); });
    ASSERT_TRUE(eventually([&] { return a->fsxPending() == 1; }));
    for (int i = 1; i <= 6; ++i) {  // a minute of reading
      clock.advance(10s);
      a->files.fsxAnswerProgress =
          std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
      ASSERT_TRUE(lookedTwice(*a)) << "no longer waiting " << i * 10 << " s after the send, while the answer was read";
    }
    clock.advance(19s);
    ASSERT_TRUE(lookedTwice(*a)) << "no longer waiting 19 s after the reading's last step";
    clock.advance(1s);
    EXPECT_TRUE(call.ended());
  }
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().message(), "fsx timeout");
}

}  // namespace
}  // namespace xfertest
