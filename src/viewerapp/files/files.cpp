// The session core's side of the file features: what a rebinding clears,
// and the watchers that end with the model. The panes, the transfer queue,
// its runs and the file-system requests live in their own files.
#include "base/scope.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

namespace {

// The watcher set whose task runs on this thread, if any.
thread_local const void* currentWatchers = nullptr;

}  // namespace

void watcherSet::start(std::function<void()> fn) {
  auto s = s_;
  asyncStateWork([s, fn = std::move(fn)] {
    {
      std::lock_guard lk(s->mu);
      if (s->closed) return;
      ++s->running;
    }
    const void* outer = std::exchange(currentWatchers, s.get());
    auto done = base::defer([&] {
      currentWatchers = outer;
      std::lock_guard lk(s->mu);
      --s->running;
      s->cv.notify_all();
    });
    fn();
  });
}

void watcherSet::join() {
  const int self = currentWatchers == s_.get() ? 1 : 0;
  std::unique_lock lk(s_->mu);
  s_->closed = true;
  s_->cv.wait(lk, [&] { return s_->running <= self; });
}

FileSession::~FileSession() {
  gone.fire();
  linkGone.fire();
  watchers.join();
}

void FileSession::clearForNewHost() {
  remotePath.clear();
  remoteParent.clear();
  remoteEntries.clear();
  remoteErr.clear();
  remotePending = false;
  remoteNote.clear();
  localNote.clear();
  remoteSug.clear();
  ++remoteSeq;
  listingUnsent.reset();
  ++remoteListVer;
  listingShown = listingArrived.load();  // nothing the old host listed is shown any more
  xfers.clear();
  // A batch still being queued queues nothing more: its files were the
  // other host's. The others go with their rows.
  std::erase_if(books, [](const auto& b) { return b.second.queuing == 0; });
  for (auto& [id, b] : books) {
    batchBook kept;
    kept.dir = b.dir;
    kept.name = b.name;
    kept.queuing = b.queuing;
    kept.stopped = true;
    b = std::move(kept);
  }
  ++stopGen;
  active.reset();
  overPrompt.clear();
  resumeAsked = false;
  resumePrompt.clear();
  totalUp = totalDown = 0;
  dlFile.reset();
  dlHash.reset();
  dlRecv = 0;
  dlBegun = false;
  dropDest.clear();
  dropDestAt = {};
  cutMark.reset();
  moves.clear();
  moveStamp = {};
  driveMsg.clear();
}

void FileSession::renewFsx() {
  ++fsxSeq;
  fsxWaiters.clear();
}

}  // namespace viewerapp
