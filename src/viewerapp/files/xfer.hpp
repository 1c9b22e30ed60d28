#pragma once
// One row of a session's transfer queue: one file going up to the host or
// coming down from it, with its progress, its resume state and its outcome.
// Every field is guarded by the session model's lock; the views draw copies.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace viewerapp {

// Direction of a row.
enum xferDir : int {
  xferUp = 0,    // this computer to the remote machine
  xferDown = 1,  // the remote machine to this computer
};

// The states of a row. "paused" is never set; selections accept it beside
// "queued" for rows written by older versions.
inline constexpr std::string_view xsQueued = "queued";
inline constexpr std::string_view xsActive = "active";
inline constexpr std::string_view xsVerifying = "verifying";
inline constexpr std::string_view xsDone = "done";
inline constexpr std::string_view xsError = "error";
inline constexpr std::string_view xsCanceled = "canceled";
inline constexpr std::string_view xsPaused = "paused";

// Unconfirmed or refused verifications an upload may have in its life.
inline constexpr int kMaxXferAttempts = 3;

// A run its link failed under is not tried again on that link at once: the
// link's reading side may not have noticed yet that it is gone. The worker
// waits (until the link goes, at most) from the first wait to the longest,
// doubling, and waits no more once a run ends some other way.
inline constexpr base::Duration kRelinkWaitFirst = std::chrono::seconds(1);
inline constexpr base::Duration kRelinkWaitLongest = std::chrono::seconds(30);

struct xfer {
  int moveItem = 0;  // 1-based item of the move this row copies; 0 = none
  int dir = xferUp;
  std::int64_t batch = 0;  // 0 = none
  std::string batchName;
  std::string name;       // the file's name on the remote machine
  std::string localPath;  // upload: the source; download: the destination
  std::string remoteDir;  // the remote folder, in the host's form
  std::int64_t size = 0;  // the whole file; 0 = not known yet
  std::int64_t done = 0;  // bytes from the start of the file
  std::string state = std::string(xsQueued);
  std::string err;  // the failure of a row in "error"
  bool canceled = false;
  bool overwrite = false;  // uploads: may replace an existing remote file
  int prio = 0;            // 1 high, 0 normal, -1 low
  bool resumable = false;  // the next run tries to continue where the last stopped
  int retries = 0;         // uploads: unconfirmed or refused verifications so far
  std::int64_t remoteMtime = 0;  // downloads: from the last "download-begin"
  std::int64_t reqID = 0;        // downloads: id of the current "fs-get"
  std::int64_t resumedFrom = 0;  // offset the current run started at
  std::string resumeNote;        // why the current run did not continue
  // Downloads: the local name the host's name comes out as, when another
  // item of the batch took it and this one was saved under a free name.
  std::string clashName;
  bool verified = false;
  std::optional<base::TimePoint> startAt;  // first data of the current run
  std::optional<base::Duration> dur;       // startAt to completion, set once
  double rate = 0;                          // bytes per second, last sample
  double rateSmooth = 0;                    // 0 = none yet
  std::optional<base::TimePoint> lastRateT;
  std::int64_t lastRateDone = 0;
  int quietQuarter = 0;  // last quarter of progress written to the quiet log
  // Uploads: how often the row was handed to verification; a verification
  // wait judges only the round it was started for.
  int verifyRound = 0;
  // Uploads: the source file's size and modification time (nanoseconds)
  // as the last run found them; a run asked to continue starts over when
  // the file is no longer the same. 0: no run has read it yet.
  std::int64_t srcSize = 0;
  std::int64_t srcMtimeNs = 0;
  // Uploads: the last "file-end" carried the SHA-256 of the whole file.
  bool sumSent = false;
  // The whole file was checked by its SHA-256: an upload whose sum the
  // host confirmed, a download whose one stream from byte 0 matched. A
  // move deletes an original only after such a check.
  bool sumChecked = false;
  // Downloads: the part received so far, kept beside the destination under
  // a name of its own until the whole file checked out, and the remote
  // file it is a part of (its size and time from the "download-begin" that
  // started it). Empty and 0: no part.
  std::string partPath;
  std::int64_t partSize = 0;
  std::int64_t partMtime = 0;
  // Uploads: the bytes of this file the host last said it holds (its
  // ".part" copy, asked before a run continues and after a cancel; the
  // whole file once it confirmed it), and whether anything went out since,
  // so that what it holds now is not known. A row that is not running
  // shows these, never bytes that were only sent.
  std::int64_t held = 0;
  bool heldUnsure = false;
  // The bytes of this row that the session's moved figure counts, each
  // byte once when it has landed (an upload's when the host says it holds
  // them, a download's as they arrive); moved: a run of this session moved
  // some of it (what an earlier session left on the host is not counted).
  std::int64_t landed = 0;
  bool moved = false;
  // Uploads: cancelled once every byte and the file's end had gone to the
  // host. A cancel can no longer reach the host before it holds the whole
  // file (a "file-cancel" now would stop whatever file follows), so the
  // row waits for its answer and then says what happened: the host kept
  // the file (done) or did not (canceled). Never run again, never saved
  // for a later session.
  bool cancelLate = false;
  // Uploads: what the destination held under the row's name when its batch
  // looked: 1 a file this one replaces, 0 nothing, -1 not known.
  std::int8_t destHeld = -1;

  bool finished() const { return state == xsDone || state == xsError || state == xsCanceled; }
};

using xferPtr = std::shared_ptr<xfer>;

// What the shelf counts of a batch beyond its rows in the queue's list: the
// finished rows the list dropped from its front, the files not made rows
// yet, and whether files are still being added. Copied for a frame from the
// batch's book (batch.hpp) under the model's lock.
struct batchTally {
  std::int64_t batch = 0;
  int dir = xferUp;
  std::string name = {};  // the batch's name, as its rows carry it
  std::int64_t done = 0, failed = 0, canceled = 0;  // rows no longer in the list, by how they ended
  std::int64_t unverified = 0;                       // of those done, the ones no check confirmed
  std::int64_t bytesDone = 0, bytesTotal = 0;        // of those rows (canceled ones count none)
  std::int64_t waiting = 0;                          // files not made rows yet
  std::int64_t waitingBytes = 0;
  bool queuing = false;  // files are still being added
  // Its destination is being checked: nothing is queued yet (items: how
  // many the user picked).
  bool preparing = false;
  std::int64_t items = 0;
  // Entries of the folder left out by its listing and so not in the batch.
  std::int64_t notListed = 0;
  // Items the user chose to skip (they exist at the destination): never
  // rows, but part of what the batch was asked to do.
  std::int64_t skipped = 0;
  // Files of the batch not in the list.
  std::int64_t offList() const { return done + failed + canceled + waiting; }
};

}  // namespace viewerapp
