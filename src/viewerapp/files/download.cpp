// One download row fetched from the host. The run, on the worker, asks
// with "fs-get" and waits for the outcome; the file channel's receiver, on
// the session's read loop, opens the part at "download-begin", writes and
// hashes every data frame as it arrives, and judges the byte count and the
// SHA-256 at "download-end". The two meet in the session model's download
// fields and in the one-slot outcome signal of the connection.
//
// The bytes go into a part beside the destination whose name ties it to
// the remote file (path, size and time); only a file that arrived whole and
// checked out takes the destination's name. A later run continues a part
// only for that same remote file, so a download is never spliced from two
// files or two versions of one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "base/tasks.hpp"
#include "base/write_behind.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/ctrl_read.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

constexpr auto kAcceptLimit = std::chrono::seconds(75);
constexpr auto kBeginLimit = std::chrono::seconds(30);
constexpr auto kOutcomePoll = std::chrono::milliseconds(100);
constexpr auto kNotAcceptedPause = std::chrono::milliseconds(500);
constexpr int kNotAcceptedTries = 3;

constexpr std::string_view kNoteGone =
    "the partly-downloaded file is no longer on this computer — downloading it again from the beginning";
constexpr std::string_view kNoteStale =
    "the file changed on the remote machine, so the part already here is stale — downloading it again from the "
    "beginning";
constexpr std::string_view kNoteCannotContinue =
    "the remote machine could not continue from the part already here — downloading it again from the beginning";
constexpr std::string_view kNoteMoveWhole =
    "a file that is moved is checked whole before its original is deleted — downloading it again from the "
    "beginning";

// Whether a part may be continued: a regular file of this user's with no
// other name. In a folder others can write to, a file another user made
// under the part's name, or a link of ours to another file, is not ours to
// write into.
bool ownPart(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1; }

// Removes a part left by an earlier run, when it is this user's: another
// user's file of that name is not ours to remove.
void dropOwnPart(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && !S_ISDIR(st.st_mode)) (void)::unlink(path.c_str());
}

// The local file of a download, opened on "download-begin". A link planted
// at the path is not followed and only a regular file is written (a FIFO
// cannot hold the read loop): from byte 0 a stale part of ours is removed
// and the file is made anew, never opened when someone else's is there; to
// continue, the existing part (ours, with one name) is cut to the offset
// and positioned there.
base::Result<std::shared_ptr<std::FILE>> openDownload(const std::string& path, std::int64_t offset) {
  if (offset == 0) dropOwnPart(path);
  const int flags = offset > 0 ? (O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                               : (O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return std::unexpected(base::errnoError("open " + path, errno));
  auto fail = [&](std::string_view op) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(base::errnoError(fmt::format("{} {}", op, path), err));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat");
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(base::Error(base::Code::Refused, fmt::format("open {}: not a regular file", path)));
  }
  if (offset > 0 && !ownPart(st)) {
    ::close(fd);
    return std::unexpected(
        base::Error(base::Code::Refused, fmt::format("open {}: the part is not this user's own file", path)));
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // What arrives from a host never becomes runnable here, not even over a
  // local file that was.
  if ((st.st_mode & 0111) != 0 && ::fchmod(fd, st.st_mode & 0666) != 0) return fail("chmod");
  if (offset > 0) {
    if (::ftruncate(fd, offset) != 0) return fail("truncate");
    if (::lseek(fd, offset, SEEK_SET) != offset) return fail("seek");
  }
  std::FILE* f = ::fdopen(fd, offset > 0 ? "w" : "w+");
  if (!f) return fail("open");
  return std::shared_ptr<std::FILE>(f, [](std::FILE* p) { std::fclose(p); });
}

// What stands at the destination may be replaced by the finished file:
// nothing, or a regular file. A link there is never followed nor replaced.
base::Status destinationFree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(base::errnoError("open " + path, errno));
  }
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode))
    return base::fail("open " + path + ": a link is in the way and is not followed", base::Code::Refused);
  return base::fail("open " + path + ": not a regular file", base::Code::Refused);
}

// The finished part takes the destination's name: its bytes reach the disk
// first, so a crash never leaves a file under that name that is shorter
// than what was checked.
base::Status placeDownload(const std::string& part, const std::string& dest) {
  const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::errnoError("open " + part, errno));
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(base::errnoError("write " + dest, err));
  if (auto st = destinationFree(dest); !st) return st;
  if (::rename(part.c_str(), dest.c_str()) != 0) return std::unexpected(base::errnoError("write " + dest, errno));
  return {};
}

// Writes all of data at the file's position, unbuffered.
base::Status writeAll(int fd, base::ByteView data, const std::string& path) {
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(base::errnoError("write " + path, n < 0 ? errno : EIO));
    at += std::size_t(n);
  }
  return {};
}

// A large download goes to the disk while it arrives rather than all at
// once at the end (base::WriteBehind). The finished part is made durable
// before it takes its name, and that sync would otherwise wait for the
// whole file; a download of many gigabytes would also push everything else
// out of memory. So besides writing behind, every few steps a sync on a
// thread of its own makes what is on the disk durable while the rest still
// arrives, so the final sync has only the tail left.
//
// Threads: write() on the one thread that writes the file; finish() after
// the last write.
class streamOut {
 public:
  // step: how much is written before it is sent to the disk; a sync is
  // asked every eight steps.
  streamOut(int fd, std::string path, std::int64_t step)
      : behind_(step), syncStep_(8 * behind_.step()), fd_(fd), path_(std::move(path)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // Steps begin where this stream does: the part before it (a resumed
    // download's) is not this stream's to drop.
    behind_.begin(at > 0 ? at : 0);
    syncAsked_ = behind_.dropped();
  }
  ~streamOut() { (void)finish(); }
  streamOut(const streamOut&) = delete;
  streamOut& operator=(const streamOut&) = delete;

  base::Status write(base::ByteView data) {
    if (auto st = writeAll(fd_, data, path_); !st) return st;
    // A failed write-back is the download's failure: swallowed here, the
    // final sync would no longer see it.
    if (const int err = behind_.wrote(fd_, data.size()))
      return std::unexpected(base::errnoError("write " + path_, err));
    if (behind_.dropped() - syncAsked_ >= syncStep_) {
      syncAsked_ = behind_.dropped();
      return askSync();
    }
    return {};
  }

  // Waits for a sync under way; its failure, or an earlier one.
  base::Status finish() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (syncer_.joinable()) syncer_.join();
    std::lock_guard lk(mu_);
    if (syncErr_) return std::unexpected(*syncErr_);
    return {};
  }

 private:
  // Asks the syncer for one more sync (asks made while one runs become one);
  // reports a sync that failed.
  base::Status askSync() {
    {
      std::lock_guard lk(mu_);
      if (syncErr_) return std::unexpected(*syncErr_);
      if (stop_) return {};
      ++asked_;
    }
    cv_.notify_all();
    if (!syncer_.joinable())
      syncer_ = base::TaskThread("download sync", [this](std::stop_token stop) { syncLoop(stop); });
    return {};
  }

  // Ends when the stream does, or with the program: the final sync is the
  // stream's own.
  void syncLoop(std::stop_token stop) {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, stop, [&] { return stop_ || asked_ > done_; });
      if (asked_ == done_) return;  // stopped with nothing asked
      const std::uint64_t upTo = asked_;
      lk.unlock();
      const int r = ::fdatasync(fd_);
      const int err = errno;
      lk.lock();
      done_ = upTo;
      if (r != 0 && err != EINVAL && err != EROFS) {
        syncErr_ = base::errnoError("write " + path_, err);
        return;
      }
    }
  }

  base::WriteBehind behind_;
  const std::int64_t syncStep_;
  const int fd_;
  const std::string path_;
  std::int64_t syncAsked_ = 0;  // a sync was asked once the bytes before this were on the disk

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t asked_ = 0, done_ = 0;  // syncs; under mu_
  bool stop_ = false;                   // under mu_
  std::optional<base::Error> syncErr_;  // under mu_
  // A bounded piece of work each time (a sync asked for); its owner ends it.
  base::TaskThread syncer_;
};

bool isOutcome(const base::Error& e, std::string_view text) { return e.message() == text; }

}  // namespace

// The file's bytes are written on a thread of their own: writing into the
// page cache costs the read loop as much as receiving and opening the
// records, and the two now overlap. What is handed over is written in
// order; the first failed write stops the writing and is kept for the read
// loop to report.
//
// Closing writes out what was handed over and takes nothing more, from
// whichever task closes it: a run that leaves its row waiting closes the
// file first, so the part's size on disk is final before anything continues
// from it, and no byte of that stream lands in the part after a later
// stream opened it again.
class dlWriter {
 public:
  // reqID: the request whose stream this file takes; hash, when given, is
  // fed every byte handed over, in order, on a thread of its own beside the
  // writing one, from the same buffers (the bytes are copied out of the read
  // loop once, not once more for the digest, and digesting a buffer no
  // longer waits for its write). writeBehindStep: see streamOut.
  dlWriter(std::shared_ptr<std::FILE> f, std::string path, std::size_t slotBytes, std::int64_t reqID = 0,
           std::shared_ptr<sha256Stream> hash = nullptr, std::int64_t writeBehindStep = std::int64_t(8) << 20)
      : reqID_(reqID),
        f_(std::move(f)),
        path_(std::move(path)),
        out_(::fileno(f_.get()), path_, writeBehindStep),
        hash_(std::move(hash)),
        feed_(sinks(), 8, slotBytes) {}
  ~dlWriter() { close(); }

  std::int64_t reqID() const { return reqID_; }

  // Hands the bytes over; false once the file is closed (they are not
  // written).
  bool write(base::ByteView data) {
    std::lock_guard lk(feedMu_);
    if (closed_) {
      dropped_ = true;
      return false;
    }
    feed_.feed(data);
    return true;
  }
  // Returns once every byte handed over is written; takes no more. Also
  // waits for a close already under way on another task.
  void close() {
    std::lock_guard lk(feedMu_);
    if (closed_) return;
    closed_ = true;
    feed_.drain();
    if (auto st = out_.finish(); !st) fail(st.error());
  }
  // The first failed write so far, without waiting for the rest.
  std::optional<base::Error> failed() {
    if (!failed_.load()) return std::nullopt;
    std::lock_guard lk(mu_);
    return err_;
  }
  // Closes, then reports the first failed write, or bytes that came after
  // the file was closed: either way the file is not all that arrived.
  base::Status finish() {
    close();
    if (auto e = failed()) return std::unexpected(*e);
    std::lock_guard lk(feedMu_);
    if (dropped_) return base::fail("write " + path_ + ": the file was closed before all of the download arrived");
    return {};
  }

 private:
  std::vector<base::FeedThread::Sink> sinks() {
    std::vector<base::FeedThread::Sink> v{[this](base::ByteView b) {
      if (failed_.load(std::memory_order_relaxed)) return;
      if (auto st = out_.write(b); !st) fail(st.error());
    }};
    if (hash_) v.emplace_back([this](base::ByteView b) { hash_->update(b); });
    return v;
  }
  // Keeps the first failure.
  void fail(const base::Error& e) {
    std::lock_guard lk(mu_);
    if (failed_.load()) return;
    err_ = e;
    failed_.store(true);
  }

  const std::int64_t reqID_;
  std::shared_ptr<std::FILE> f_;
  std::string path_;
  streamOut out_;  // the writing sink's
  std::shared_ptr<sha256Stream> hash_;  // the digesting sink's until closed
  std::atomic<bool> failed_{false};
  std::mutex mu_;
  std::optional<base::Error> err_;
  std::mutex feedMu_;    // one feeder at a time, and closing after the last byte fed
  bool closed_ = false;   // under feedMu_
  bool dropped_ = false;  // bytes came after the close; under feedMu_
  base::FeedThread feed_;  // last: it stops before what its sink uses
};

std::shared_ptr<dlWriter> makeDlWriter(std::shared_ptr<std::FILE> f, std::string path, std::size_t slotBytes) {
  return std::make_shared<dlWriter>(std::move(f), std::move(path), slotBytes);
}

void App::signalDL(const base::Error& e) {
  std::shared_ptr<base::Chan<base::Error>> q;
  {
    std::lock_guard lk(mu);
    q = files.dlDone;
  }
  if (q) (void)q->trySend(e);
}

void App::failDownload(const xferPtr& row, std::string text) {
  std::string part;
  {
    std::lock_guard lk(mu);
    part = std::exchange(row->partPath, {});
    row->partSize = row->partMtime = 0;
  }
  // The part goes; a file already at the destination is left as it was.
  if (!part.empty()) (void)::unlink(part.c_str());
  signalDL(base::Error(std::move(text)));
}

void App::discardPart(const xferPtr& row) {
  std::shared_ptr<dlWriter> f;
  std::string part;
  {
    std::lock_guard lk(mu);
    // A stream the host gave up on in the middle still has its file open.
    if (files.active == row || !files.active) {
      f = std::move(files.dlFile);
      files.dlHash.reset();
      files.dlRecv = 0;
    }
    part = std::exchange(row->partPath, {});
    row->partSize = row->partMtime = 0;
  }
  f.reset();
  if (!part.empty()) (void)::unlink(part.c_str());
}

void App::closeDownloadFile(std::int64_t reqID) {
  std::shared_ptr<dlWriter> f, last;
  {
    std::lock_guard lk(mu);
    if (files.dlFile && (reqID == 0 || files.dlFile->reqID() == reqID)) {
      f = std::move(files.dlFile);
      files.dlHash.reset();
      files.dlRecv = 0;
    }
    last = files.dlLast.lock();
    if (last && reqID != 0 && last->reqID() != reqID) last.reset();
  }
  if (f) f->close();
  // Taken out already by the read loop or by a cancel, and maybe still
  // being written out there: this waits for that.
  if (last) last->close();
}

// ---- The run, on the worker.

void App::runDownload(const clientPtr& c, const xferPtr& row) {
  switch (waitSessionAccepted(c, kAcceptLimit)) {
    case 1:
      pauseXfer(row);
      return;
    case 2:
      dbg::Quiet("xfer: down not started — the session was never accepted");
      failXfer(row, uitext::T("the remote machine never accepted the session \u2014 start this transfer again"));
      return;
    default:
      break;
  }
  {
    // A name that names no item of its folder is never asked for, however
    // the row came to be (a saved row of an earlier session, an opened
    // copy).
    std::string why;
    {
      std::lock_guard lk(mu);
      why = listedNameProblem(row->remoteDir, row->name);
    }
    if (!why.empty()) {
      failXfer(row, uitext::FillTexts(uitext::T("%s \u2014 not downloaded"), {why}));
      return;
    }
  }
  if (!startRun(row)) return;  // cancelled since the worker picked it
  // The part's size below is final: no stream before this run still writes.
  closeDownloadFile();

  std::string localPath, name, remoteDir, oldPart;
  bool resumable, moved;
  std::int64_t partSize, partMtime;
  base::Signal linkGone;
  {
    std::lock_guard lk(mu);
    localPath = row->localPath;
    name = row->name;
    remoteDir = row->remoteDir;
    resumable = row->resumable;
    moved = row->moveItem != 0;
    oldPart = row->partPath;
    partSize = row->partSize;
    partMtime = row->partMtime;
    linkGone = files.linkGone;
  }
  const std::string remotePath = remoteJoin(remoteDir, name);
  // The part to continue: the one written for this remote file as the row
  // last knew it (size and time); the host then continues only when its
  // file still has that time, and "download-begin" shows the size.
  std::int64_t offset = 0;
  std::string note, part;
  if (resumable) {
    if (moved) {
      note = kNoteMoveWhole;
    } else if (partMtime != 0 && partSize > 0) {
      part = partialPathFor(localPath, remotePath, partSize, partMtime);
      struct stat st {};
      if (::lstat(part.c_str(), &st) == 0 && ownPart(st) && st.st_size >= 1 && st.st_size <= partSize)
        offset = st.st_size;
      else
        part.clear();
    }
    if (offset == 0 && note.empty()) note = kNoteGone;
  }
  // A part this run does not continue is of no use any more.
  if (!oldPart.empty() && oldPart != part) dropOwnPart(oldPart);
  {
    std::lock_guard lk(mu);
    row->resumable = false;
    row->resumedFrom = offset;
    row->resumeNote = note;
    row->partPath = part;
    if (part.empty()) row->partSize = row->partMtime = 0;
    row->sumChecked = false;
  }
  setProgressAbs(row, offset);
  if (!note.empty()) dbg::Quiet("xfer: down resume impossible — {}", note);

  dlWait res;
  int refusals = 0;
  bool restarted = false;
  std::int64_t id = 0;  // the request of the last attempt
  for (int attempt = 1;; ++attempt) {
    id = nextDownloadID();
    std::shared_ptr<base::Chan<base::Error>> done;
    std::int64_t mtime;
    {
      std::lock_guard lk(mu);
      // A cancel (or STOP ALL) before this request goes: it never goes.
      if (row->canceled) return;
      if (!files.dlDone) files.dlDone = std::make_shared<base::Chan<base::Error>>(1);
      done = files.dlDone;
      files.dlBegun = false;
      row->reqID = id;
      mtime = row->remoteMtime;
    }
    std::optional<base::Error> stale;
    (void)done->tryRecv(stale);  // a late outcome of an earlier request
    dbg::Quiet("xfer: down start offset={} attempt={}", offset, attempt);

    wire::Msg get;
    get.Kind = "fs-get";
    get.ID = id;
    get.Path = remoteDir;
    get.Name = name;
    get.Offset = offset;
    get.Mtime = mtime;
    if (!c->sendCtrl(get)) {
      closeDownloadFile(id);
      pauseXfer(row);
      return;
    }
    res = awaitDownloadBegin(c, done);
    if (res.outcome && isOutcome(*res.outcome, kErrHostNotAccepted) && ++refusals < kNotAcceptedTries) {
      // The pause ends early when the link goes, so a disconnect never
      // waits for the model's clock.
      (void)clock().sleep(kNotAcceptedPause * (1 << (refusals - 1)), &linkGone);
      if (waitSessionAccepted(c, kAcceptLimit) == 0) continue;
    } else if (res.outcome && isOutcome(*res.outcome, kErrStalePart) && !restarted) {
      // The host would continue a file that is no longer the one the part
      // was written for: the part goes and the file comes whole.
      restarted = true;
      std::string stalePart;
      {
        std::lock_guard lk(mu);
        stalePart = std::exchange(row->partPath, {});
        row->partSize = row->partMtime = 0;
        row->resumedFrom = 0;
        row->resumeNote = kNoteStale;
      }
      if (!stalePart.empty()) (void)::unlink(stalePart.c_str());
      setProgressAbs(row, 0);
      offset = 0;
      continue;
    }
    break;
  }

  bool same, canceled;
  {
    std::lock_guard lk(mu);
    same = cli == c;
    canceled = row->canceled;
  }
  if (canceled) return;  // the cancel has set the row's state
  if (!same) {
    // What arrived is in the part before the row waits to continue from it.
    closeDownloadFile(id);
    pauseXfer(row);
    return;
  }
  if (!res.answered) {
    dbg::Quiet("xfer: down no answer after {} — failing the row", shortDuration(kBeginLimit.count()));
    {
      std::lock_guard lk(mu);
      row->resumable = true;  // its part stays for a row that continues it
    }
    failXfer(row,
             uitext::T("the remote machine never answered the request for this file \u2014 start the transfer again"));
    return;
  }
  const base::Error& e = *res.outcome;
  if (isOutcome(e, kErrConnectionDropped)) {
    closeDownloadFile(id);
    pauseXfer(row);
    return;
  }
  if (!isDlSuccess(e)) {
    // Nothing continues this row: its part goes.
    discardPart(row);
    failXfer(row, e.message());
    return;
  }
  bool verified;
  std::string dest, done;
  {
    std::lock_guard lk(mu);
    if (row->canceled) return;  // cancelled just now: its part is already on its way out
    verified = row->verified;
    dest = row->localPath;
    done = row->partPath;
  }
  if (auto placed = placeDownload(done, dest); !placed) {
    discardPart(row);
    {
      std::lock_guard lk(mu);
      row->verified = row->sumChecked = false;
    }
    failXfer(row, placed.error().message());
    return;
  }
  {
    std::lock_guard lk(mu);
    row->partPath.clear();
    row->partSize = row->partMtime = 0;
  }
  finishXfer(row);
  if (verified)
    logf("[{}] downloaded {} → {} verified", stamp(), name, dest);
  else
    logf("[{}] downloaded {} → {} (host too old to verify the transfer)", stamp(), name, dest);
}

App::dlWait App::awaitDownloadBegin(const clientPtr& c, const std::shared_ptr<base::Chan<base::Error>>& done) {
  // Waits for an outcome until `until` (none: without a limit). A connection
  // that is no longer the session's ends the wait like its close does, also
  // when nobody is left to hand that outcome over.
  auto waitUntil = [&](std::optional<base::TimePoint> until) -> std::optional<dlWait> {
    for (;;) {
      std::optional<base::Error> v;
      const auto got = done->recvFor(v, kOutcomePoll);
      if (got == base::ChanStatus::Ok) return dlWait{std::move(v), true};
      bool same;
      {
        std::lock_guard lk(mu);
        same = cli == c;
      }
      if (!same || got == base::ChanStatus::Closed) return dlWait{errConnectionDropped(), true};
      if (until && clock().now() >= *until) return std::nullopt;
    }
  };
  if (auto r = waitUntil(clock().now() + kBeginLimit)) return std::move(*r);
  std::optional<base::Error> v;
  if (done->tryRecv(v) == base::ChanStatus::Ok) return dlWait{std::move(v), true};
  bool begun;
  {
    std::lock_guard lk(mu);
    begun = files.dlBegun;
  }
  if (begun) return std::move(*waitUntil(std::nullopt));
  return dlWait{};
}

// ---- The file channel, on the read loop.

namespace {

struct beginPlan {
  xferPtr row;
  std::string path;    // the destination
  std::string remote;  // the remote file
  std::int64_t asked = 0;
  std::int64_t oldMtime = 0;
  std::int64_t reqID = 0;
  std::string part;  // the part the run asked to continue, and its remote file's size and time
  std::int64_t partSize = 0;
  std::int64_t partMtime = 0;
};

// Asks the host to stop the stream it is sending ("fs-cancel"); the bytes
// already on their way are dropped when they arrive.
void stopDownloadStream(App& a) {
  wire::Msg stop;
  stop.Kind = "fs-cancel";
  (void)a.sendCtrlOK(stop);
}

}  // namespace

void App::onFile(bool meta, base::ByteView data) {
  if (!meta) {
    std::shared_ptr<dlWriter> f;
    xferPtr row;
    std::int64_t declared = 0;
    bool over = false;
    {
      std::lock_guard lk(mu);
      f = files.dlFile;
      row = files.active;
      // The size of "download-begin" is the whole file, 0 for an empty one:
      // a host that sends past it has broken the exchange, and the file is
      // not what it said. Nothing past it is written.
      if (f && row && row->done + std::int64_t(data.size()) > row->size) {
        declared = row->size;
        over = true;
        files.dlFile.reset();  // the bytes that follow are dropped
        files.dlHash.reset();
        files.dlRecv = 0;
      }
    }
    if (!f) return;  // no download open: the bytes are dropped
    if (over) {
      f->close();
      stopDownloadStream(*this);
      dbg::Quiet("xfer: down stream ran past its announced size of {} bytes — stopped", declared);
      failDownload(row, uitext::FillCounts(uitext::T("the remote machine sent more than the %d bytes it announced for "
                                                     "this file \u2014 the download was stopped"),
                                           {declared}));
      return;
    }
    if (auto e = f->failed()) {
      signalDL(*e);
      return;
    }
    // The writer also feeds the stream's digest.
    if (!f->write(data)) return;  // the run gave this stream up
    {
      std::lock_guard lk(mu);
      files.dlRecv += std::int64_t(data.size());
    }
    addProgress(row, std::int64_t(data.size()));
    return;
  }

  // Read keeping what its kind uses; one far beyond what a transfer message
  // carries is refused unread (and said in the quiet log).
  auto decoded = readFileMeta(base::asString(data));
  if (!decoded) {
    if (decoded.error().is(base::Code::TooLarge)) fileMetaRefusals.note(base::asString(data), decoded.error());
    return;
  }
  const wire::Msg& m = decoded->msg;

  if (m.Kind == "download-begin") {
    beginPlan p;
    {
      std::lock_guard lk(mu);
      const auto& t = files.active;
      if (!t || t->dir != xferDown) return;
      if (m.ID != 0 && t->reqID != 0 && m.ID != t->reqID) {
        dbg::Quiet("xfer: down begin answers a request this viewer abandoned — ignored");
        return;
      }
      if (!m.Name.empty() && m.Name != t->name) return;
      p = {t,          t->localPath, remoteJoin(t->remoteDir, t->name), t->resumedFrom, t->remoteMtime,
           t->reqID,   t->partPath,  t->partSize,                       t->partMtime};
    }
    // The size binds what may arrive: one that is no size at all leaves
    // nothing to bind, and the file is not taken.
    if (m.Size < 0) {
      dbg::Quiet("xfer: down begin with size={} refused", m.Size);
      stopDownloadStream(*this);
      signalDL(base::Error(base::Code::Refused,
                           uitext::FillCounts(uitext::T("the remote machine announced a size of %d bytes for this "
                                                        "file, which no file has \u2014 nothing was downloaded"),
                                              {m.Size})));
      return;
    }
    // A host may start over from byte 0, but may not continue at another
    // byte than the one asked for: joining there would leave a gap or an
    // overlap that the sum of the streamed bytes cannot reveal.
    if (m.Offset < 0 || (m.Offset > 0 && m.Offset != p.asked)) {
      dbg::Quiet("xfer: down begin at offset={} refused — asked offset={}", m.Offset, p.asked);
      stopDownloadStream(*this);
      signalDL(base::Error(base::Code::Refused,
                           uitext::FillCounts(uitext::T("the remote machine offered to continue at byte %d, but %d "
                                                        "bytes are here \u2014 start the transfer again"),
                                              {m.Offset, p.asked})));
      return;
    }
    // The host's time alone does not make it the same file: the part is
    // continued only when size and time are those it was written for.
    if (m.Offset > 0 && (p.part.empty() || m.Size != p.partSize || m.Mtime != p.partMtime)) {
      dbg::Quiet("xfer: down continue refused — the host's file (size {}, mtime {}) is not the part's (size {}, "
                 "mtime {})",
                 m.Size, m.Mtime, p.partSize, p.partMtime);
      stopDownloadStream(*this);
      signalDL(errStalePart());
      return;
    }
    if (auto free = destinationFree(p.path); !free) {
      stopDownloadStream(*this);
      signalDL(free.error());
      return;
    }
    const std::string part = m.Offset > 0 ? p.part : partialPathFor(p.path, p.remote, m.Size, m.Mtime);
    // An earlier stream's file is written out and closed before the part is
    // opened again, so none of its bytes land after this stream's start.
    {
      std::shared_ptr<dlWriter> earlier;
      {
        std::lock_guard lk(mu);
        earlier = files.dlLast.lock();
      }
      if (earlier) earlier->close();
    }
    auto opened = openDownload(part, m.Offset);
    if (!opened) {
      signalDL(opened.error());
      return;
    }
    std::shared_ptr<dlWriter> old;
    std::string refused;
    bool stillOurs;
    {
      std::lock_guard lk(mu);
      stillOurs = files.active == p.row && p.row->reqID == p.reqID && !p.row->canceled;
      if (stillOurs) {
        old = std::move(files.dlFile);
        // The digest runs beside the writer, over the same buffers.
        files.dlHash = std::make_shared<sha256Stream>(0);
        files.dlFile = std::make_shared<dlWriter>(std::move(*opened), p.path, files.feedSlotBytes, p.reqID,
                                                  files.dlHash, files.writeBehindStep);
        files.dlLast = files.dlFile;
        files.dlBegun = true;
        files.dlRecv = 0;
        xfer& r = *p.row;
        r.size = m.Size;
        r.done = m.Offset;
        r.verified = false;
        r.partPath = part;
        r.partSize = m.Size;
        r.partMtime = m.Mtime;
        if (r.resumedFrom >= 1 && m.Offset == 0) {
          r.resumeNote = (m.Mtime != 0 && r.remoteMtime != 0 && m.Mtime != r.remoteMtime) ? kNoteStale
                                                                                          : kNoteCannotContinue;
          r.resumedFrom = 0;
          refused = fmt::format("xfer: down resume refused — asked offset={}, host began at 0 (mtime {}→{})",
                                p.asked, p.oldMtime, m.Mtime);
        } else if (m.Offset > 0) {
          r.resumedFrom = m.Offset;
          r.resumeNote.clear();
        }
        r.remoteMtime = m.Mtime;
      }
    }
    if (!stillOurs) {
      // Cancelled or replaced while the file was opened: nothing of it stays.
      opened->reset();
      if (p.row->canceled) (void)::unlink(part.c_str());
      return;
    }
    old.reset();
    // A part of another version of the file is of no use any more.
    if (!p.part.empty() && p.part != part) (void)::unlink(p.part.c_str());
    if (!refused.empty()) dbg::Quiet("{}", refused);
    invalidate();
    persistXfers();  // the part's remote size and time, for a resume after a crash
    return;
  }

  if (m.Kind == "download-end") {
    std::shared_ptr<dlWriter> f;
    std::shared_ptr<sha256Stream> h;
    std::int64_t recv, announced;
    xferPtr row;
    {
      std::lock_guard lk(mu);
      row = files.active;
      if (!row || row->dir != xferDown) return;
      if (m.ID != 0 && row->reqID != 0 && m.ID != row->reqID) {
        dbg::Quiet("xfer: down end answers a request this viewer abandoned — ignored");
        return;
      }
      f = std::move(files.dlFile);
      h = std::move(files.dlHash);
      recv = files.dlRecv;
      files.dlRecv = 0;
      if (!files.dlBegun || row->canceled) return;
      // What this stream had to bring: the file from where it began.
      announced = row->size - row->resumedFrom;
    }
    // Without an open file there is nothing to judge: the file was taken by
    // a cancel or a drop, or this end repeats one already handled.
    if (!f) return;
    // The bytes still being written reach the file first; a write that
    // failed is the outcome, whatever the sums say.
    const auto written = f->finish();
    f.reset();
    if (!written) {
      signalDL(written.error());
      return;
    }
    // The host's count and sum cover what it sent; the file it announced
    // must also be all there, whatever those say.
    auto cameShort = [&] {
      failDownload(row, uitext::FillCounts(uitext::T("incomplete download: received %d bytes, the host announced %d"),
                                           {recv, announced}));
    };
    if (!m.Sum.empty() && h) {
      const std::string sum = h->hex();
      if (recv != m.Size)
        failDownload(row, uitext::FillCounts(uitext::T("incomplete download: received %d bytes, the host sent %d"),
                                             {recv, m.Size}));
      else if (recv != announced)
        cameShort();
      else if (sum != m.Sum)
        failDownload(row, uitext::FillTexts(uitext::T("checksum mismatch: the file arrived corrupted (sha256 %s, host %s)"),
                                            {shortSum(sum), shortSum(m.Sum)}));
      else {
        {
          std::lock_guard lk(mu);
          row->verified = true;
          // The sum covers the streamed bytes: all of the file only when
          // the stream began at byte 0.
          row->sumChecked = row->resumedFrom == 0;
        }
        signalDL(dlSuccess());
      }
      return;
    }
    // A host that does not check transfers still says how many bytes it
    // sent: a stream that came up short is not a finished file.
    if (m.Size > 0 && recv != m.Size) {
      failDownload(row, uitext::FillCounts(uitext::T("incomplete download: received %d bytes, the host sent %d"),
                                           {recv, m.Size}));
      return;
    }
    if (recv != announced) {
      cameShort();
      return;
    }
    signalDL(dlSuccess());
    return;
  }

  if (m.Kind == "download-cancel") {
    std::shared_ptr<dlWriter> f;
    std::string path;
    {
      std::lock_guard lk(mu);
      const auto& t = files.active;
      if (!t || t->dir != xferDown || !t->canceled) return;
      f = std::move(files.dlFile);
      path = std::exchange(t->partPath, {});
      t->partSize = t->partMtime = 0;
    }
    f.reset();
    if (!path.empty()) (void)::unlink(path.c_str());
    signalDL(errCanceled());
  }
}

}  // namespace viewerapp
