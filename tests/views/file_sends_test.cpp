// What the file panes' clicks hand to the session model, and from where,
// over a real session model and the host double. The remote pane's folder
// clicks (entering a folder, refresh, Up, a crumb, Go) each ask the host for
// a listing, and none of them writes to the link on the frame's own thread
// (a write can wait behind an upload's chunk for as long as the link needs
// to carry it): the viewer's end of the link notes the thread of every
// control message written. The transfers a click starts use the folders
// that frame showed, even when a listing arrives before their background
// work runs. A local file the desktop cannot open is said on its pane.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/views/files_tab.hpp"
#include "viewerapp/files/opener.hpp"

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
  // The listing the session asks for once the host accepted it has reached
  // the host before the clicks are counted.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->files.remoteSeq > 0;
  }));
  flush(*a, hs);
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

namespace {

// Background work that waits until the test lets it go; from then on it
// runs as usual, each piece on a task of its own.
class HeldStateWork {
 public:
  HeldStateWork() {
    setStateWorkRunner([this](StateWork w) {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(w));
    });
  }
  ~HeldStateWork() { release(); }
  void release() {
    setStateWorkRunner({});
    std::deque<StateWork> q;
    {
      std::lock_guard lk(mu_);
      q.swap(q_);
    }
    for (auto& w : q) asyncStateWork(std::move(w));
  }

 private:
  std::mutex mu_;
  std::deque<StateWork> q_;
};

// The two folders as a listing of each side leaves them.
void showFolders(App& a, const std::string& local, const std::string& remote) {
  std::lock_guard lk(a.mu);
  auto& f = a.files;
  f.localPath = local;
  f.localEntries = {ent("alpha.txt", false, 10), ent("beta.txt", false, 20)};
  ++f.localListVer;
  f.remotePath = remote;
  f.remoteEntries = {ent("reports", true), ent("r1.txt", false, 100), ent("r2.txt", false, 200)};
  f.remotePending = false;
  ++f.remoteSeq;
  ++f.remoteListVer;
}

}  // namespace

TEST_F(FileSendsTest, TransfersUseTheFoldersOfTheFrameThatTookTheClick) {
  namespace fs = std::filesystem;
  const std::string here = (home_.root() / "here").string(), there = (home_.root() / "there").string();
  fs::create_directories(here);
  fs::create_directories(there);
  auto a = connectedApp();
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->files.remoteSeq > 0;
  }));
  flush(*a, hs);  // the listing asked for on acceptance is out of the way
  FilesTab t(a);
  t.u->fileSeam.reset();  // the session model's own operations

  struct Case {
    const char* what;
    std::function<void(FilesTab&)> act;
    bool upload;  // else a download of r1.txt
  } cases[] = {
      {"UPLOAD",
       [](FilesTab& f) {
         f.clickTag(&f.row(false, "alpha.txt"));
         f.clickTag(&f.u->uploadBtn);
       },
       true},
      {"DOWNLOAD",
       [](FilesTab& f) {
         f.clickTag(&f.row(true, "r1.txt"));
         f.clickTag(&f.u->downloadBtn);
       },
       false},
      {"the row menu",
       [](FilesTab& f) {
         f.clickTag(&f.row(true, "r1.txt"), gui::ModNone, gui::button::Secondary);
         f.clickTag(&f.u->rmXfer);
       },
       false},
      {"copy and paste",
       [](FilesTab& f) {
         f.clickTag(&f.row(false, "alpha.txt"));
         f.key(Key::C, gui::ModCtrl);
         f.clickTag(&f.row(true, "r2.txt"));
         f.key(Key::V, gui::ModCtrl);
       },
       true},
      {"a desktop drop beside the panes",
       [](FilesTab& f) {
         const gui::PointF p = f.fr.centreOf(&f.u->uploadBtn);
         f.fr.move(p);
         f.u->pendingDrop = osDrop{{"/tmp/dropped.txt"}, p};
         f.frame();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    showFolders(*a, here, "/srv");
    t.u->localSel.clear();
    t.u->remoteSel.clear();
    t.frame();
    t.frame();
    const std::size_t asked = seen(hs, "fsx-readdir").size();
    const std::size_t rows = [&] {
      std::lock_guard lk(a->mu);
      return a->files.xfers.size();
    }();
    {
      HeldStateWork held;
      c.act(t);
      // A listing of each side arrives before the transfer's work runs.
      showFolders(*a, there, "/elsewhere");
      held.release();
      if (c.upload) {
        // The destination is read first: the folder the frame showed. (The
        // path editor's completions read folders too, never these two.)
        auto readdirs = [&](const char* path) {
          const auto v = seen(hs, "fsx-readdir");
          return std::count_if(v.begin() + std::ptrdiff_t(asked), v.end(),
                               [&](const wire::Msg& m) { return m.Path == path; });
        };
        ASSERT_TRUE(eventually([&] { return readdirs("/srv") + readdirs("/elsewhere") > 0; }));
        EXPECT_EQ(readdirs("/srv"), 1);
        EXPECT_EQ(readdirs("/elsewhere"), 0);
      } else {
        ASSERT_TRUE(eventually([&] {
          std::lock_guard lk(a->mu);
          return a->files.xfers.size() > rows;
        }));
        std::lock_guard lk(a->mu);
        const auto& r = a->files.xfers.back();
        EXPECT_EQ(r->remoteDir, "/srv");
        EXPECT_EQ(r->localPath, (fs::path(here) / "r1.txt").string());
      }
    }
    // The host double answers no file-system call: their limits end them.
    clock.advance(std::chrono::seconds(25));
  }
  a->disconnect();
}

// A double click on a local file hands it to the desktop's opener; one
// that cannot open it (a script here that ends as the desktop's does when
// no application is set up for a file) is said on the local pane.
TEST_F(FileSendsTest, ALocalFileTheDesktopCannotOpenIsSaidOnThePane) {
  const std::filesystem::path dir = home_.root() / "papers";
  std::filesystem::create_directories(dir);
  // The note names the file as every view shows names: a line break in
  // it is written as an escape, not as a second line.
  const std::pair<std::string, std::string> files[] = {{"notes.txt", "notes.txt"},
                                                       {"new\nline.txt", "new\\nline.txt"}};
  for (const auto& f : files) std::ofstream(dir / f.first) << "just words\n";
  const std::filesystem::path opener = home_.root() / "opener";
  std::ofstream(opener) << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  setDefaultAppProgram(opener.string());
  struct restore {
    ~restore() { setDefaultAppProgram(""); }
  } restored;

  auto a = hostApp(true);
  FilesTab t(a);
  t.u->fileSeam.reset();
  a->localBrowseNow(dir.string(), "");
  t.frame();
  for (const auto& [name, shown] : files) {
    SCOPED_TRACE(shown);
    t.doubleClickTag(&t.row(false, name));
    const std::string said = shown + " could not be opened — no application is set up to open it.";
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(a->mu);
      return a->files.localNote == said;
    }));
    t.frame();
    EXPECT_TRUE(t.shows(said));
  }
}
