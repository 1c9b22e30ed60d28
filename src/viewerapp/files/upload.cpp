// One upload row sent to the host and followed until the host confirms it.
// The run decides whether an interrupted upload can continue at the size of
// the host's ".part" copy, sends "file-begin", the data frames and
// "file-end" with the SHA-256 of the whole file, then hands the row to
// verification and frees the worker. The host's "file-result" confirms or
// refuses the row; when it does not come, a size check by "fsx-stat" after
// 30 s stands in for it. Both count against the row's three attempts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/scope.hpp"
#include "dbg/quiet.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/state_work.hpp"
#include "vyrkit/human_text.hpp"

namespace viewerapp {

namespace {

constexpr auto kAcceptLimit = std::chrono::seconds(75);
constexpr auto kVerifyWait = std::chrono::seconds(30);

constexpr std::string_view kNoteAskFailed =
    "the remote machine could not be asked what it already has — sending this file again from the beginning";
constexpr std::string_view kNoteNoPart =
    "the remote machine no longer holds the partly-sent copy — sending this file again from the beginning";
constexpr std::string_view kNoteChanged = "this file changed since it was interrupted — sending it again from the beginning";
constexpr std::string_view kNoteNoSeek =
    "this file could not be re-opened at the point it stopped — sending it again from the beginning";
constexpr std::string_view kNoteKeepBoth =
    "a \"keep both\" copy cannot continue where it stopped — sending this file again from the beginning";

std::string sysText(std::string_view op, const std::string& path, int err) {
  return base::errnoError(fmt::format("{} {}", op, path), err).message();
}

// Feeds bytes [0, n) of the file into the digest without moving the file's
// position.
bool hashPrefix(int fd, std::int64_t n, sha256Stream& h) {
  std::vector<std::uint8_t> buf(kFileChunkBytes);
  std::int64_t at = 0;
  while (at < n) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n - at, std::int64_t(buf.size())));
    const ssize_t got = ::pread(fd, buf.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    h.update(base::ByteView(buf.data(), std::size_t(got)));
    at += got;
  }
  return true;
}

// The verification wait of one sent upload: after 30 s without the host's
// word, the size of the destination decides; otherwise the row counts an
// unconfirmed attempt and goes back to the queue or fails.
void verifyFallback(App& a, const xferPtr& row, int round) {
  std::int64_t size;
  std::string name, remoteDir;
  bool overwrite;
  clientPtr c;
  {
    std::lock_guard lk(a.mu);
    if (row->state != xsVerifying || row->verifyRound != round) return;
    size = row->size;
    name = row->name;
    remoteDir = row->remoteDir;
    overwrite = row->overwrite;
    c = a.cli;
  }
  if (c && overwrite) {
    auto st = a.fsxStatTimed(remoteJoin(remoteDir, name));
    if (st) {
      bool confirmed = false;
      {
        std::lock_guard lk(a.mu);
        if (row->state != xsVerifying || row->verifyRound != round) return;
        if (st->exists && !st->isdir && st->size == size) {
          row->verified = true;
          a.noteHeldLocked(*row, size);
          // Taken out of "verifying" in the same hold of the lock, so a
          // file-result arriving now finds nothing to confirm.
          row->state = std::string(xsDone);
          confirmed = true;
        }
      }
      if (confirmed) {
        a.finishXfer(row);
        a.logf("[{}] uploaded {} → {} verified (stat)", stamp(), name, remoteDir);
        return;
      }
      a.logf("[{}] {} incomplete — host has {} of {}, will resume", stamp(), name, vyrkit::humanSize(st->size),
             vyrkit::humanSize(size));
    }
  }
  int retries;
  {
    std::lock_guard lk(a.mu);
    if (row->state != xsVerifying || row->verifyRound != round) return;
    // Cancelled after it was sent: never sent again. Whether the host kept
    // it stays not known.
    if (row->cancelLate) {
      a.cancelUnconfirmedLocked(*row);
      retries = -1;
    } else {
      retries = ++row->retries;
    }
  }
  if (retries < 0) {
    a.endLateCancel(row);
    return;
  }
  dbg::Quiet("xfer: up unconfirmed — attempt {} of {}", retries, kMaxXferAttempts);
  if (retries < kMaxXferAttempts) {
    a.pauseXfer(row);
    std::shared_ptr<base::Chan<bool>> w;
    {
      std::lock_guard lk(a.mu);
      w = a.files.xferWake;
    }
    if (w) (void)w->trySend(true);
    a.persistXfers();
  } else {
    a.failXfer(row, uitext::FillCounts(uitext::T("the remote machine never confirmed this file after %d attempts \u2014 it "
                                                 "may not be allowed to receive files. Start the transfer again once that "
                                                 "is sorted out"),
                                       {kMaxXferAttempts}));
  }
}

}  // namespace

void App::runUpload(const clientPtr& c, const xferPtr& row) {
  switch (waitSessionAccepted(c, kAcceptLimit)) {
    case 1:
      pauseXfer(row);
      return;
    case 2:
      dbg::Quiet("xfer: up not started — the session was never accepted");
      failXfer(row, uitext::T("the remote machine never accepted the session \u2014 start this transfer again"));
      return;
    default:
      break;
  }
  if (!startRun(row)) return;  // cancelled since the worker picked it

  std::string localPath, name, remoteDir;
  std::int64_t size;
  bool resumable, overwrite;
  {
    std::lock_guard lk(mu);
    localPath = row->localPath;
    name = row->name;
    remoteDir = row->remoteDir;
    size = row->size;
    resumable = row->resumable;
    overwrite = row->overwrite;
  }

  // Opened without waiting, so a FIFO planted in place of the file cannot
  // hold the worker; only a regular file is sent.
  const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failXfer(row, sysText("open", localPath, errno));
    return;
  }
  auto closeFile = base::defer([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failXfer(row, sysText("stat", localPath, errno));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    failXfer(row, uitext::FillTexts(uitext::T("%s: not a regular file"), {localPath}));
    return;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Whether the source changed since the run that was interrupted read it:
  // the bytes the host holds are then not the start of this file.
  const std::int64_t mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  bool changedSince, newIdentity;
  {
    std::lock_guard lk(mu);
    changedSince = row->srcMtimeNs != 0 && (row->srcMtimeNs != mtimeNs || row->srcSize != st.st_size);
    newIdentity = row->srcMtimeNs != mtimeNs || row->srcSize != st.st_size;
    row->srcMtimeNs = mtimeNs;
    row->srcSize = st.st_size;
    row->sumSent = row->sumChecked = false;
    if (st.st_size != size) {
      size = st.st_size;
      row->size = size;
    }
  }
  // The source's size and time go into the transfers file with the row, so
  // a resume after a restart also finds out whether the file changed.
  if (newIdentity) persistXfers();

  std::int64_t offset = 0;
  std::string note;
  if (resumable) {
    if (!overwrite) {
      note = kNoteKeepBoth;
    } else if (changedSince) {
      note = kNoteChanged;
    } else {
      wire::Msg ask;
      ask.Kind = "fsx-stat";
      ask.Path = remoteJoin(remoteDir, name + std::string(kPartSuffix));
      auto part = fsxCall(std::move(ask));
      if (!part && !part.error().timeout()) {
        // The question never reached the host, or its answer never came
        // back: the link failed. The row waits for a link that works,
        // with the offset the host last said, rather than start over.
        pauseXfer(row);
        return;
      }
      if (!part || !part->Error.empty()) {
        note = kNoteAskFailed;
      } else {
        // What the host holds of it, as it says.
        {
          std::lock_guard lk(mu);
          noteHeldLocked(*row, part->Exists && !part->IsDir ? part->Size : 0);
        }
        if (!part->Exists || part->IsDir || part->Size <= 0)
          note = kNoteNoPart;
        else if (part->Size > size)
          note = kNoteChanged;
        else if (::lseek(fd, part->Size, SEEK_SET) != part->Size)
          note = kNoteNoSeek;
        else
          offset = part->Size;
      }
    }
    std::lock_guard lk(mu);
    row->resumable = false;
  }
  {
    std::lock_guard lk(mu);
    // Cancelled while the file was looked at: nothing goes to the host.
    if (row->canceled) return;
    row->resumedFrom = offset;
    row->resumeNote = note;
  }
  setProgressAbs(row, offset);
  dbg::Quiet("xfer: up start size={} offset={}", size, offset);
  if (!note.empty()) dbg::Quiet("xfer: up resume refused — {}", note);

  wire::Msg begin;
  begin.Kind = "file-begin";
  begin.Name = name;
  begin.Path = remoteDir;
  begin.Size = size;
  begin.Offset = offset;
  begin.Overwrite = overwrite;
  if (!c->sendFileMeta(begin)) {
    // Nothing went out: the row keeps what the host last said it holds.
    pauseXfer(row);
    return;
  }
  {
    // From here on the host's copy changes as the bytes arrive, and what it
    // holds is known again only when it says so.
    std::lock_guard lk(mu);
    row->heldUnsure = true;
  }

  auto hash = std::make_unique<sha256Stream>();
  if (offset > 0 && !hashPrefix(fd, offset, *hash)) {
    // The part before the offset cannot be read again: the data still goes,
    // without a sum.
    hash.reset();
    if (::lseek(fd, offset, SEEK_SET) != offset) {
      failXfer(row, sysText("seek", localPath, errno));
      return;
    }
  }

  // Each read goes straight into the digest's buffer, is sealed from there
  // and then digested: the file's bytes are not copied once more for the
  // sum. Without a digest to lend its buffer, one buffer serves the whole
  // file.
  std::vector<std::uint8_t> own;
  for (;;) {
    if (xferCanceled(row)) return;
    std::span<std::uint8_t> room = hash ? hash->claim(kFileChunkBytes) : std::span<std::uint8_t>();
    const bool lent = room.size() == kFileChunkBytes;
    if (!lent) {
      own.resize(kFileChunkBytes);
      room = own;
    }
    const ssize_t got = ::read(fd, room.data(), room.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      failXfer(row, sysText("read", localPath, errno));
      return;
    }
    if (got == 0) break;
    const base::ByteView data(room.data(), std::size_t(got));
    if (!c->sendFileChunk(data)) {
      pauseXfer(row);
      return;
    }
    if (lent)
      hash->commit(std::size_t(got));
    else if (hash)
      hash->update(data);
    addProgress(row, got);
  }
  wire::Msg end;
  end.Kind = "file-end";
  end.Sum = hash ? hash->hex() : std::string();
  {
    std::lock_guard lk(mu);
    row->sumSent = !end.Sum.empty();
  }
  // The row waits in "verifying" before "file-end" leaves: the host may
  // answer at once, and its "file-result" looks for a row in that state. A
  // row stopped after its last frame went sends no "file-end": its cancel
  // told the host to drop the file.
  if (verifyXfer(row)) (void)c->sendFileMeta(end);
}

bool App::verifyXfer(const xferPtr& row) {
  std::string name;
  int round;
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    if (leftStoppedLocked(row)) return false;
    row->state = std::string(xsVerifying);
    if (row->size == 0) row->size = row->done;
    row->done = row->size;
    if (files.active == row) files.active.reset();
    round = ++row->verifyRound;
    name = row->name;
    w = files.xferWake;
  }
  invalidate();
  if (w) (void)w->trySend(true);
  persistXfers();
  dbg::Quiet("xfer: up sent \u2014 verifying");
  logf("[{}] sent {} — verifying…", stamp(), name);

  // The wait holds the model only weakly: a model that goes away ends it.
  std::weak_ptr<App> weak = weak_from_this();
  base::Signal gone = files.gone;
  base::Clock* clk = &clock();
  files.watchers.start([weak, gone, clk, row, round] {
    if (!clk->sleep(kVerifyWait, &gone)) return;
    if (auto a = weak.lock()) verifyFallback(*a, row, round);
  });
  return true;
}

void App::onFileResult(std::string_view name, std::string_view path, std::string_view error,
                       std::string_view reason) {
  xferPtr row;
  bool refusedWhileSending = false, lateRefused = false;
  {
    std::lock_guard lk(mu);
    for (const auto& r : files.xfers) {
      if (r->dir == xferUp && r->name == name && r->state == xsVerifying && sameRemoteDir(path, r->remoteDir)) {
        row = r;
        break;
      }
    }
    if (!row) {
      if (error.empty()) return;
      const auto& t = files.active;
      if (!t || t->dir != xferUp || t->state != xsActive || t->name != name || !sameRemoteDir(path, t->remoteDir))
        return;
      row = t;
      row->canceled = true;
      row->done = row->held;
      row->state = std::string(xsError);
      row->err = uitext::FillTexts(uitext::T("the host refused this file: %s"), {error});
      refusedWhileSending = true;
    } else if (error.empty()) {
      row->verified = true;
      noteHeldLocked(*row, row->size);
      // The host took the whole file's sum when one went with it.
      row->sumChecked = row->sumSent;
      row->state = std::string(xsDone);  // see verifyFallback
    } else if (row->cancelLate) {
      cancelUnconfirmedLocked(*row);
      lateRefused = true;
    }
  }
  if (refusedWhileSending) {
    logf("[{}] {} refused by the host: {}", stamp(), name, error);
    moveProgress(row);
    invalidate();
    persistXfers();
    return;
  }
  if (error.empty()) {
    std::string dir;
    bool late;
    {
      std::lock_guard lk(mu);
      dir = row->remoteDir;
      late = row->cancelLate;
    }
    if (late) dbg::Quiet("xfer: the host kept an upload canceled after its last byte went");
    finishXfer(row);
    if (late)
      logf("[{}] uploaded {} → {} verified \u2014 its cancel came after every byte was sent", stamp(), name, dir);
    else
      logf("[{}] uploaded {} → {} verified", stamp(), name, dir);
    return;
  }
  if (lateRefused) {
    // Cancelled after it was sent, and the host did not keep it: the cancel
    // stands, and nothing is sent again.
    dbg::Quiet("xfer: the host did not keep an upload canceled after its last byte went");
    logf("[{}] {} was not kept by the host after its cancel: {}", stamp(), name, error);
    endLateCancel(row);
    return;
  }
  int retries;
  bool again;
  std::shared_ptr<base::Chan<bool>> w;
  {
    std::lock_guard lk(mu);
    retries = ++row->retries;
    again = retries < kMaxXferAttempts && reason != "no-files" && reason != "no-delete";
    if (again) {
      row->state = std::string(xsQueued);
      row->err.clear();
      row->done = 0;
      row->startAt.reset();
      row->resumable = false;
    } else {
      row->state = std::string(xsError);
      row->err = std::string(error);
    }
    w = files.xferWake;
  }
  if (again) {
    logf("[{}] {} verify FAILED ({}) — resending (attempt {}/{})", stamp(), name, error, retries, kMaxXferAttempts);
    if (w) (void)w->trySend(true);
    persistXfers();
  } else {
    logf("[{}] {} FAILED after {} attempts: {}", stamp(), name, retries, error);
    moveProgress(row);
  }
  invalidate();
  // The host's answer came over a live link: when this was the last upload,
  // the remote pane shows what the host holds now.
  if (!again) refreshRemoteIfIdle();
}

void App::cancelUnconfirmedLocked(xfer& row) {
  row.canceled = true;
  row.state = std::string(xsCanceled);
  row.err.clear();
  // What the host holds of it is not known: it had every byte, and did not
  // say it kept them.
  row.heldUnsure = true;
  row.done = row.held;
}

void App::endLateCancel(const xferPtr& row) {
  invalidate();
  refreshRemoteIfIdle();
  moveProgress(row);
  persistXfers();
}

}  // namespace viewerapp
