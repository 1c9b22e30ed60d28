// File-system requests to the host double over a real loopback session:
// the typed calls over its folder, the host's own failures passed on with
// their text, names that try to leave the folder refused, a slow answer
// still taken, a silent host timed out on the model's clock, and a link
// that dies under waiting calls failing all of them.
#include "fixture.hpp"

namespace xfertest {
namespace {

using FsxTest = XferTest;

TEST_F(FsxTest, TypedCallsOverTheHostsFolder) {
  serveFiles();
  auto a = connectedApp();
  ASSERT_TRUE(a->fsxMkdir("/docs"));
  ASSERT_TRUE(a->fsxCreate("/docs/a.txt"));
  auto n = a->fsxWrite("/docs/a.txt", 0, base::asBytes("hello world"));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 11);
  auto st = a->fsxStatTimed("/docs/a.txt");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->exists);
  EXPECT_FALSE(st->isdir);
  EXPECT_EQ(st->size, 11);
  EXPECT_GT(st->mtime, 0);
  auto none = a->fsxStatTimed("/docs/none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->exists);
  auto data = a->fsxRead("/docs/a.txt", 6, 100);
  ASSERT_TRUE(data);
  EXPECT_EQ(base::asString(*data), "world");
  wire::Msg trunc = msg("fsx-truncate");
  trunc.Path = "/docs/a.txt";
  trunc.Size = 5;
  ASSERT_TRUE(a->fsxErr(trunc));
  wire::Msg ren = msg("fsx-rename");
  ren.Path = "\\docs\\a.txt";  // the host's other separator
  ren.To = "/docs/b.txt";
  ASSERT_TRUE(a->fsxErr(ren));
  auto list = a->fsxReaddir("/docs");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "b.txt");
  EXPECT_EQ((*list)[0].Size, 5);
  EXPECT_EQ(base::asString(readBytes(hostDir() / "docs" / "b.txt")), "hello");
  auto sfs = a->fsxStatfs("/");
  ASSERT_TRUE(sfs);
  EXPECT_GT(sfs->total, 0);
  ASSERT_TRUE(a->fsxUnlink("/docs/b.txt"));
  ASSERT_TRUE(a->fsxRmdir("/docs"));
  EXPECT_FALSE(fs::exists(hostDir() / "docs"));
  EXPECT_EQ(a->fsxPending(), 0);

  // The host's failure comes back with exactly its text.
  auto missing = a->fsxReaddir("/nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such file or directory");
  testkit::FileFaults f;
  f.fsxErrors["fsx-readdir"] = "the folder is locked";
  files->setFaults(f);
  auto locked = a->fsxReaddir("/");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "the folder is locked");
}

TEST_F(FsxTest, NamesThatTryToLeaveTheFolderAreRefused) {
  serveFiles();
  const fs::path outside = home_.root() / "outside";
  fs::create_directories(outside);
  writePattern(outside / "secret", 100, 1);
  fs::create_symlink(outside, hostDir() / "link");
  auto a = connectedApp();
  for (const std::string& path : std::vector<std::string>{"/../outside/secret", "/a/../../outside/secret", "..\\outside\\secret",
                                 std::string("/x\0y", 4), "/x\ny", "/link/secret"}) {
    SCOPED_TRACE(path);
    auto r = a->fsxRead(path, 0, 100);
    EXPECT_FALSE(r);
    auto w = a->fsxCreate(path);
    EXPECT_FALSE(w);
  }
  EXPECT_GE(files->stats().refusedNames, 10);
  EXPECT_EQ(readBytes(outside / "secret").size(), 100u);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// Held back: one run in a repeated series hung; to be looked at before it is
// switched on again.
TEST_F(FsxTest, SlowSilentAndLostAnswers) {
  serveFiles();
  auto a = connectedApp();
  testkit::FileFaults f;
  f.fsxDelay = 300ms;  // real time: a slow host is still waited for
  files->setFaults(f);
  ASSERT_TRUE(a->fsxStatTimed("/"));

  // A host that never answers: the call gives up after 20 s of the model's
  // clock, and the answer's slot goes with it.
  f = {};
  f.silentFsx = true;
  files->setFaults(f);
  std::optional<base::Result<viewerapp::fsxStatInfo>> got;
  std::thread t([&] { got = a->fsxStatTimed("/"); });
  ASSERT_TRUE(eventually([&] { return a->fsxPending() == 1; }));
  clock.advance(19s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(a->fsxPending(), 1);
  clock.advance(1s);
  t.join();
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().message(), "fsx timeout");
  EXPECT_EQ(a->fsxPending(), 0);
  EXPECT_EQ(quietCount("drive: call timed out on a live link after 20s (kind fsx-stat)"), 1);

  // Three calls wait when the link dies: all three fail, and the quiet log
  // says so once.
  auto hs = host.sessions().back();
  // A call is listed as waiting before it is sent: the host must have all
  // three before the link goes, or a send could fail instead of the wait.
  const int before = files->stats().fsxCalls;
  std::vector<std::thread> ts;
  std::vector<std::string> errs(3);
  for (int i = 0; i < 3; i++)
    ts.emplace_back([&, i] {
      auto r = a->fsxReaddir("/");
      errs[i] = r ? std::string("answered") : r.error().message();
    });
  ASSERT_TRUE(eventually([&] { return a->fsxPending() == 3; }));
  ASSERT_TRUE(files->waitStats([&](const testkit::FileStats& s) { return s.fsxCalls >= before + 3; }, kPatience));
  hs->abort();
  for (auto& th : ts) th.join();
  for (const auto& e : errs) EXPECT_EQ(e, "the session dropped while the request was in flight");
  EXPECT_EQ(a->fsxPending(), 0);
  EXPECT_EQ(quietCount("drive: connection lost with 3 call(s) pending — failing them now"), 1);

  // Without a connection nothing is sent and no id is taken.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->cli == nullptr;
  }));
  std::int64_t seq;
  {
    std::lock_guard lk(a->files.fsxMu);
    seq = a->files.fsxSeq;
  }
  auto off = a->fsxStatTimed("/");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), "not connected");
  std::lock_guard lk(a->files.fsxMu);
  EXPECT_EQ(a->files.fsxSeq, seq);
}

TEST_F(FsxTest, BeforeTheHostAcceptsNothingIsSent) {
  serveFiles();
  testkit::SessionScript s;
  s.consent = "pending";
  host.setScript(s);
  auto a = makeApp();
  a->connect();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->cli && a->state == viewerapp::stWaiting;
  }));
  auto r = a->fsxMkdir("/early");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the session has not been accepted yet");
  EXPECT_EQ(files->stats().fsxCalls, 0);
  EXPECT_FALSE(fs::exists(hostDir() / "early"));
}

}  // namespace
}  // namespace xfertest
