// What the remote pane's folder clicks send, and from where: entering a
// folder, refresh, Up, a crumb and Go each ask the host for a listing, and
// none of them writes to the link on the frame's own thread (a write can
// wait behind an upload's chunk for as long as the link needs to carry it).
// A real session model over an in-memory link to the host double, whose
// viewer end notes the thread of every control message written.
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/views/files_tab.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

// The viewer's end of the link, noting which thread wrote each control
// message.
class WriterThreadsEnd : public vtransport::Transport, public vtransport::Flusher {
 public:
  explicit WriterThreadsEnd(testkit::PipeEndPtr e) : end_(std::move(e)) {}

  base::Status Close() override { return end_->Close(); }
  base::Status Abort() override { return end_->Abort(); }
  base::Status SetReadDeadline(base::TimePoint t) override { return end_->SetReadDeadline(t); }
  base::Result<base::Bytes> ReadMsg() override { return end_->ReadMsg(); }
  base::Status WriteMsg(base::ByteView msg) override {
    if (!msg.empty() && msg[0] == kControlChannel) {
      std::lock_guard lk(mu_);
      writers_.push_back(std::this_thread::get_id());
    }
    return end_->WriteMsg(msg);
  }
  void Flush(base::Duration limit) override { end_->Flush(limit); }
  vtransport::Flusher* flusher() override { return this; }

  // Control messages written on that thread so far.
  std::size_t writtenOn(std::thread::id t) const {
    std::lock_guard lk(mu_);
    return std::size_t(std::count(writers_.begin(), writers_.end(), t));
  }
  std::size_t written() const {
    std::lock_guard lk(mu_);
    return writers_.size();
  }

 private:
  static constexpr std::uint8_t kControlChannel = 2;
  testkit::PipeEndPtr end_;
  mutable std::mutex mu_;
  std::vector<std::thread::id> writers_;
};

}  // namespace

class FileSendsTest : public ViewTest {};

TEST_F(FileSendsTest, FolderClicksAskForListingsWithoutWritingOnTheFramesThread) {
  auto a = hostApp(true);
  std::shared_ptr<WriterThreadsEnd> end;
  dialOverPipe(*a, [&](testkit::PipeEndPtr e) {
    end = std::make_shared<WriterThreadsEnd>(std::move(e));
    return end;
  });
  a->connect();
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*a) == stConnected; }));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  // The Files section with the remote pane at /srv; the real operations of
  // the session model, not the fake the tab starts with.
  FilesTab t(a);
  t.u->fileSeam.reset();
  {
    std::lock_guard lk(a->mu);
    a->files.remoteParent = "/";
  }
  t.frame();
  ASSERT_FALSE(t.u->remoteCrumbs.btns.empty());

  struct Case {
    const char* what;
    std::function<void(FilesTab&)> act;
    const char* path;
    const char* name;
  } cases[] = {
      {"entering a folder", [](FilesTab& f) { f.doubleClickTag(&f.row(true, "reports")); }, "/srv", "reports"},
      {"refresh", [](FilesTab& f) { f.clickTag(&f.u->refreshRem); }, "/srv", ""},
      {"up", [](FilesTab& f) { f.clickTag(&f.u->remoteUpBtn); }, "/", ""},
      {"a crumb", [](FilesTab& f) { f.clickTag(&f.u->remoteCrumbs.btns[0]); }, "/", ""},
      {"Go",
       [](FilesTab& f) {
         f.clickTag(&f.u->remoteCrumbs.btns.back());  // the last crumb opens the editor
         f.u->remotePathEd.setText("/srv/reports/2024");
         f.clickTag(&f.u->remoteGoBtn);
       },
       "/srv/reports/2024", ""},
  };
  // The test's thread runs the frames (it also ran the connect above).
  const std::thread::id frames = std::this_thread::get_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t asked = seen(hs, "fs-list").size();
    const std::size_t before = end->writtenOn(frames);
    c.act(t);
    flush(*a, hs);
    const auto lists = seen(hs, "fs-list");
    ASSERT_EQ(lists.size(), asked + 1);
    EXPECT_EQ(lists.back().Path, c.path);
    EXPECT_EQ(lists.back().Name, c.name);
    {
      std::lock_guard lk(a->mu);
      EXPECT_EQ(lists.back().ID, a->files.remoteSeq);
    }
    EXPECT_EQ(end->writtenOn(frames), before) << "a control message was written on the frame's thread";
  }
  EXPECT_GT(end->written(), 0u);
  a->disconnect();
}
