#pragma once
// The file side of one session: the two file panes, the transfer queue with
// the running transfer and download, the drop target, the mounted drive and
// the file-system calls waiting for the host's answers. Everything is
// guarded by the session model's lock except what names its own lock
// (fsxMu, the drive's mu).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/feed_thread.hpp"
#include "base/signal.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/files/fsxclient.hpp"
#include "viewerapp/files/move.hpp"
#include "viewerapp/files/resumefile.hpp"
#include "viewerapp/files/xfer.hpp"
#include "wire/keep.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// The running SHA-256 of a download (fileproto.hpp).
class sha256Stream;
// The open local file of a download, written behind the read loop
// (download.cpp).
class dlWriter;
// A download's writer over an open part file (the file is written in order on a thread of its own,
// through buffers of slotBytes each).
std::shared_ptr<dlWriter> makeDlWriter(std::shared_ptr<std::FILE> f, std::string path,
                                       std::size_t slotBytes = base::FeedThread::kSlotBytes);

// The remote folder mounted as a local drive (drive.hpp, drive.cpp).
class driveHost;
struct driveSeams;
struct driveServer {
  std::mutex mu;
  std::shared_ptr<driveHost> host;  // guarded by mu; the mounted drive's file-system host, or none
  std::string mountPoint;  // guarded by mu; empty while nothing is mounted
  std::string base;        // guarded by mu; the mounted remote folder
  std::shared_ptr<const driveSeams> seams;  // guarded by mu; none: the system's
  // Counts starts and stops (guarded by mu): a start whose turn has passed
  // by the time its folder is found was called off.
  std::uint64_t turn = 0;
  // Starts under way that no stop has called off, and the stops so far
  // (guarded by mu): the card shows "Mounting…" while one runs.
  int starting = 0;
  std::uint64_t stops = 0;
  // Held through a whole start, so starts follow one another; never taken
  // by the frame, nor under mu.
  std::mutex startMu;
  // A drive still mounted when its session model goes away is unmounted.
  ~driveServer();
};

// An answer to a file-system call as the call receives it: the answer
// read, or why the host's answer to it could not be read.
using fsxAnswer = base::Result<wire::Msg>;
// Replies to file-system calls wait here, one queue of one entry per
// request ID.
using fsxReply = base::Chan<fsxAnswer>;

// The watchers of one session model: tasks that hold the model only weakly
// and wait on its clock (the size check of a sent upload, the checks that
// a deleted original went, the listing watchdog, the open-a-copy watcher).
// The model's end stops them (its `gone` signal) and waits until each has
// returned, so none is left in the model's clock after it.
class watcherSet {
 public:
  // Runs fn off the caller's thread as one of the set.
  void start(std::function<void()> fn);
  // Waits until every watcher has returned; a watcher that ends the model
  // itself is not waited for.
  void join();

 private:
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    bool closed = false;  // joined: a watcher that had not begun yet never does
  };
  std::shared_ptr<state> s_ = std::make_shared<state>();
};

// A listing request of the remote pane, numbered and not yet sent, with
// the listing version it was asked at.
struct listingRequest {
  wire::Msg msg;
  std::int64_t ver = 0;
};

struct FileSession {
  // Local pane.
  std::string localPath, localParent;
  dirList localEntries;
  std::string localErr, localNote;
  std::int64_t localListVer = 0;
  std::int64_t localSeq = 0;  // number of the last local listing asked for
  // A listing of the open folder after a transfer wrote in it runs
  // (relistRunning), and another was asked for meanwhile (relistAgain).
  bool relistRunning = false;
  bool relistAgain = false;
  std::vector<std::string> localSug;  // completions under the local path editor
  std::int64_t localSugSeq = 0;

  // Remote pane. remoteSeq numbers the listings asked for; remotePending:
  // one was asked and not answered.
  std::string remotePath, remoteParent;
  // The folder the last listing request named (its folder and name
  // joined): the pane's folder when the host's answer cannot be read, not
  // even its path.
  std::string remoteAsked;
  dirList remoteEntries;
  std::string remoteErr, remoteNote;
  std::string openNote;  // the note the last open of a copy left (noteOpen), empty when none
  bool remotePending = false;
  std::int64_t remoteListVer = 0;
  std::int64_t remoteSeq = 0;
  // The newest listing request the session's ordered lane has not sent
  // yet; the lane's item sends whichever is newest when it runs.
  std::optional<listingRequest> listingUnsent;
  std::vector<std::string> remoteSug;  // path suggestions
  std::int64_t remoteSugSeq = 0;
  // Listings from the host are numbered as they arrive; one that arrived
  // before the listing shown (listingShown) is not shown, and one that
  // arrived before the newest the pane would take (listingNewest: not one
  // that answers an older request) is no longer read. Big ones wait in
  // listingWaiting, as their text, for the one task that decodes them
  // (listingRunning); both under listingMu.
  std::atomic<std::int64_t> listingArrived{0};
  std::atomic<std::int64_t> listingNewest{0};
  std::int64_t listingShown = 0;
  struct bigListing {
    std::int64_t arrival = 0;
    std::uint64_t link = 0;  // the session's links made when it came (App::linksMade)
    std::uint64_t ends = 0;  // the session's link ends when it came (App::linkEnds)
    wire::MsgText json;
  };
  std::mutex listingMu;
  std::deque<bigListing> listingWaiting;
  bool listingRunning = false;
  // The most entries one listing keeps (kMaxListedEntries; less in tests).
  std::atomic<std::size_t> maxListed{kMaxListedEntries};
  // Reads a local folder's names for the upload of a tree (none: the
  // system's, readLocalFolder). A test makes a folder unreadable through it
  // where the system would read it anyway (for root).
  std::function<base::Result<std::vector<std::string>>(const std::string&)> readLocalFolder;

  // Cut and moves between the two machines (move.hpp): the cut, the
  // running and stopped moves by batch id, and the move item whose copy is
  // being queued. moveQueueMu (own lock, taken before mu, never under it)
  // is held by a move from its checks to the end of its queuing, so the
  // queuing of two moves never overlaps and every row finds its item.
  std::optional<cutMarker> cutMark;
  std::map<std::int64_t, movePtr> moves;
  moveRef moveStamp;
  std::mutex moveQueueMu;

  // The queue.
  std::vector<xferPtr> xfers;
  // What each batch holds beyond its rows in xfers (batch.hpp): its files
  // not made rows yet and its finished rows dropped from the list. STOP ALL
  // raises stopGen; a batch asked for before that opens stopped.
  std::map<std::int64_t, batchBook> books;
  std::int64_t stopGen = 0;
  std::optional<std::chrono::steady_clock::time_point> lastQueueRedraw;  // of a batch being queued
  std::int64_t totalUp = 0, totalDown = 0;
  std::int64_t nextBatch = 0;
  xferPtr active;  // the running transfer
  std::deque<pendOverwrite> overPrompt;  // batches waiting for the answer to their conflicts, oldest first
  bool resumeAsked = false;
  // Saving the queue for a later session (resume.cpp). A change marks the
  // queue dirty; one writer task per model writes it at most every
  // kPersistGap, off the task that changed it. Under persistMu.
  std::mutex persistMu;
  bool persistDirty = false;    // changed since the last write was taken
  bool persistRunning = false;  // a writer task is on its way
  std::optional<std::chrono::steady_clock::time_point> persistLastWrite;
  // The least time between two writes; a model whose background work runs
  // inline on its caller's thread sets it to zero, since the writer's wait
  // would then hold that thread.
  std::chrono::steady_clock::duration persistGap = kPersistGap;
  // The size of each buffer a download's writer and digest hand their bytes
  // over in (smaller in a model whose downloads are a few kilobytes).
  std::size_t feedSlotBytes = base::FeedThread::kSlotBytes;
  // The step in which a download goes to the disk while it arrives (see
  // download.cpp); smaller in a model whose downloads are a few megabytes.
  std::int64_t writeBehindStep = std::int64_t(8) << 20;
  // One write at a time, and what was written last (not written again).
  std::mutex persistWriteMu;
  std::optional<std::pair<std::string, std::vector<persistedXfer>>> persistLast;  // under persistWriteMu
  std::vector<persistedXfer> resumePrompt;  // saved rows offered and not yet answered
  std::optional<base::TimePoint> lastProgInval;  // the last progress redraw
  std::shared_ptr<base::Chan<bool>> xferWake = std::make_shared<base::Chan<bool>>(1);

  // The running download: its open file, running digest, bytes so far, the
  // one-entry result queue (made anew by each connection; an outcome with an
  // empty text is success) and whether it began.
  std::shared_ptr<dlWriter> dlFile;
  std::weak_ptr<dlWriter> dlLast;  // the last stream's file, also once taken out of dlFile
  std::shared_ptr<sha256Stream> dlHash;
  std::int64_t dlRecv = 0;
  std::shared_ptr<base::Chan<base::Error>> dlDone;
  bool dlBegun = false;

  // The folder the host named for files dropped on the picture, and when.
  std::string dropDest;
  base::WallTime dropDestAt{};

  // The drive.
  std::shared_ptr<driveServer> drive = std::make_shared<driveServer>();
  std::string driveMsg;

  // File-system calls, under fsxMu.
  std::mutex fsxMu;
  std::int64_t fsxSeq = 0;
  std::map<std::int64_t, std::shared_ptr<fsxReply>> fsxWaiters;
  // Big answers waiting for the answers' worker, and their bytes (bounded:
  // kFsxAnswerQueueBytes), under fsxMu.
  struct bigAnswer {
    std::uint64_t ends = 0;  // the session's link ends when it came (App::linkEnds)
    wire::MsgText json;
  };
  std::deque<bigAnswer> fsxBig;
  std::size_t fsxBigBytes = 0;
  bool fsxBigRunning = false;
  // The last progress of the reading of a big answer that has arrived
  // (queued or being read), as the session clock's time since its epoch in
  // nanoseconds; 0: none. A call waits as long as its answer may be among
  // them.
  std::atomic<std::int64_t> fsxAnswerProgress{0};

  // Fired when the session model goes away: its watchers stop waiting, and
  // the model's end waits for them.
  base::Signal gone;
  watcherSet watchers;
  ~FileSession();

  // Fired when the connection the transfers run on ends or is replaced;
  // renewed for each new one (under the model's lock). Waits of a run on
  // the model's clock end with it.
  base::Signal linkGone;
  void renewLinkLocked() {
    linkGone.fire();
    linkGone = base::Signal();
  }

  // What a rebinding to another target forgets, under the model's lock:
  // the remote pane (its counters raised), both notes, the queue and the
  // running transfer, the prompts, the download (its file closed), the
  // drop target, the cut, the moves and the stamp, the byte totals and the
  // drive message.
  void clearForNewHost();
  // Under fsxMu: the counter raised and every waiting reply queue dropped.
  void renewFsx();
};

}  // namespace viewerapp
