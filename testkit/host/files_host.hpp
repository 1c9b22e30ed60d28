#pragma once
// The host component's file side, for tests: it serves the file protocol
// (listings, downloads, uploads with their ".part" copy and SHA-256 check,
// deletes) and the twelve "fsx-" requests over a real folder of its own.
// Like a host, it follows a delete, a new folder and a rename in the folder
// the viewer listed last with that folder's listing (an "fs-listing"
// without "id").
// Every path a viewer names is taken apart by both separators and resolved
// beneath that folder without following a link, so nothing outside it is
// ever read, written or listed; names with "..", separators, NUL or other
// control characters are refused. The host shows its folder as "/".
//
// Faults are scriptable: a link dropped in the middle of a file, a wrong or
// missing checksum, refusals, slow or missing answers, a download that does
// not continue (or continues at another byte than asked), and hostile names
// slipped into every listing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/signal.hpp"
#include "testkit/host/host_session.hpp"
#include "wire/msg.hpp"

namespace testkit {

class HostDouble;

// What the file host does wrong, and how often. Counters count down as the
// fault is used; a value of -1 for a byte count means never.
struct FileFaults {
  // Ends the link (abruptly) once this many data bytes of an upload arrived.
  std::int64_t dropUploadAfter = -1;
  // Stops reading the session once this many data bytes of an upload
  // arrived, as a link that stalls: the viewer's writes then wait, until
  // releaseStalls() (or the host's stop) lets the reading go on. Once.
  std::int64_t stallUploadAfter = -1;
  // Ends the link once this many data bytes of a download were sent.
  std::int64_t dropDownloadAfter = -1;
  // Stops a download with "fs-error" (this text, the file's name) once this
  // many data bytes were sent; the link stays up.
  std::int64_t errorDownloadAfter = -1;
  std::string errorDownloadText = "read error";
  // The next n downloads end with a wrong "sum".
  int wrongDownloadSums = 0;
  // The next n downloads flip one byte of the first data frame.
  int corruptDownloads = 0;
  // Downloads end without "sum" (a host that does not check transfers).
  bool noDownloadSums = false;
  // The next n "fs-get" are answered with "fs-error" (name set unless
  // refuseDownloadUnnamed, reason as given).
  int refuseDownloads = 0;
  std::string refuseDownloadText = "access denied";
  std::string refuseDownloadReason;
  bool refuseDownloadUnnamed = false;
  // The next n finished uploads are answered with a refusing "file-result".
  int refuseUploads = 0;
  std::string refuseUploadText = "refused by policy";
  std::string refuseUploadReason;
  // The next n uploads are refused right at "file-begin", while their data
  // is still on its way.
  int refuseUploadsAtBegin = 0;
  // Downloads never continue: every "download-begin" starts at 0.
  bool neverContinue = false;
  // Every "download-begin" claims this offset (data from there); -1 = honest.
  std::int64_t beginOffset = -1;
  // Every "download-begin" announces this many bytes fewer than the file
  // holds, and then the whole file is sent (with its true count and sum).
  std::int64_t understateDownloadSize = 0;
  // Pause before each data frame of a download (a slow link); read anew
  // before every frame, so a test can speed a running download up.
  base::Duration downloadPace{};
  // Delays before answers, and answers never sent.
  base::Duration fsxDelay{};
  base::Duration getDelay{};
  base::Duration resultDelay{};
  bool silentFsx = false;
  bool silentGet = false;
  bool silentResult = false;
  // "fsx-" kinds answered with this error text.
  std::map<std::string, std::string> fsxErrors;
  // "fsx-stat" finds an item under any letter case of its name (Unicode
  // simple folding), as on a host whose file system ignores case; every
  // other request names items exactly.
  bool caseBlindStat = false;
  // Folders (the host's paths, such as "/tree/a-bad") whose listing, by
  // "fs-list" or "fsx-readdir", is answered with this error text, as for
  // a folder the host's user may not read.
  std::map<std::string, std::string> listErrors;
  // Rows added to every "fs-listing" and "fsx-readdir" answer (hostile
  // names for the viewer's checks).
  std::vector<wire::DirEntry> extraEntries;
  // Answer of "fsx-droptarget".
  std::string dropTarget;
  // "fs-delete" is taken and nothing is removed (a host that keeps the
  // originals it was asked to delete).
  bool ignoreDeletes = false;
  // "fsx-" requests for which this says true are answered only once
  // releaseFsx() was called (the session goes on meanwhile).
  std::function<bool(const wire::Msg&)> holdFsx;
  // Told a line when a scripted fault strikes (a listing refused, an
  // upload stalled), for a program that shows what its host does.
  std::function<void(const std::string&)> said;
};

// What the file host saw and did.
struct FileStats {
  int listings = 0;
  int uploadsBegun = 0;
  int uploadsConfirmed = 0;
  int uploadsRefused = 0;
  int uploadsCanceled = 0;
  int downloadsBegun = 0;
  int downloadsCompleted = 0;
  int downloadsCanceled = 0;
  int fsxCalls = 0;
  int refusedNames = 0;  // paths or names that tried to leave the folder
  std::vector<std::int64_t> uploadOffsets;    // "offset" of every "file-begin"
  std::vector<std::int64_t> downloadOffsets;  // "offset" of every "download-begin"
  std::vector<std::int64_t> askedOffsets;     // "offset" of every "fs-get"
  std::vector<std::string> getNames;          // "name" of every "fs-get"
  std::vector<std::string> uploadNames;       // "name" of every "file-begin"
  std::vector<std::string> deleteNames;       // "name" of every "fs-delete"
  int heldFsx = 0;                            // "fsx-" requests held by holdFsx
  std::vector<std::string> listedFolders;     // the folder of every listing asked for ("fs-list", "fsx-readdir")
  int stalledUploads = 0;                     // uploads whose reading stallUploadAfter stopped
};

class FileHost {
 public:
  // Serves the folder root (which must exist); its own paths are "/" and
  // "/" joined with the relative path.
  explicit FileHost(std::filesystem::path root);
  ~FileHost();
  FileHost(const FileHost&) = delete;
  FileHost& operator=(const FileHost&) = delete;

  // Serves the file protocol on one session; call before it starts.
  void attach(HostSession& s);
  // Makes every new session of the double served (the double's session
  // hook; other hooks can call attach themselves).
  void serve(HostDouble& host);

  void setFaults(FileFaults f);
  FileFaults faults() const;
  FileStats stats() const;
  // Waits (real time, at most `wait`) until pred holds for the stats.
  bool waitStats(const std::function<bool(const FileStats&)>& pred, base::Duration wait) const;

  const std::filesystem::path& root() const { return root_; }
  // The host's path of a path relative to the root ("" gives "/").
  static std::string remotePath(std::string_view rel);

  // Answers every "fsx-" request held by holdFsx, and those held later.
  void releaseFsx();
  // Lets a reading stopped by stallUploadAfter go on (and every later one).
  void releaseStalls();
  // Lets the reading stopped now go on; a later stall (a stallUploadAfter
  // set again) stops it again.
  void releaseStall();

  // Takes paths apart by "/" alone, as a host whose file system allows
  // "\\" in a name does (its own folder may then hold "a\\b.txt" beside
  // "b.txt"). Off: both separators split, and a name with either is
  // refused.
  void setSlashOnly(bool on);

  // Ends every running download and delayed answer; sessions stay.
  void stop();

 private:
  struct Session;
  struct Upload;
  struct Download;

  void onCtrl(HostSession& s, const std::shared_ptr<Session>& st, const wire::Msg& m);
  void onFileChannel(HostSession& s, const std::shared_ptr<Session>& st, base::ByteView payload);
  void fsList(HostSession& s, Session& st, const wire::Msg& m);
  // The "fs-listing" of a folder (its elements beneath the root), with no
  // "id": what the host sends on its own after it changed that folder.
  wire::Msg listingOf(const std::vector<std::string>& els);
  // Sends that listing when the folder is the one the viewer has open.
  void sendListingOf(HostSession& s, Session& st, std::string_view folder);
  void sendIfOpen(HostSession& s, Session& st, const std::vector<std::string>& els);
  // The error a listing of that folder is answered with (listErrors).
  std::optional<std::string> listError(const std::vector<std::string>& els);
  void say(const std::string& line) const;
  void fsDelete(const wire::Msg& m);
  wire::Msg fsx(const wire::Msg& m);
  // Answers an "fsx-" request; a new folder or a rename is followed by the
  // listing of the folder that holds it, when the viewer has that one open.
  void answerFsx(HostSession& s, Session& st, const wire::Msg& m);
  void fileBegin(HostSession& s, Session& st, const wire::Msg& m);
  void fileData(HostSession& s, Session& st, base::ByteView data);
  void fileEnd(HostSession& s, Session& st, const wire::Msg& m);
  void runDownload(const std::shared_ptr<HostSession>& s, const std::shared_ptr<Session>& st, wire::Msg m);
  // Runs fn on a thread of its own after delay (none: at once); the thread
  // ends early when the host stops.
  void later(base::Duration delay, std::function<void()> fn);
  void refused();
  template <class F>
  void change(F f) {
    {
      std::lock_guard lk(mu_);
      f(stats_);
    }
    cv_.notify_all();
  }

  const std::filesystem::path root_;
  int rootFd_ = -1;
  base::Signal stop_;
  base::Signal releaseFsx_;
  base::Signal releaseStalls_;
  std::atomic<int> stallsLetGo_{0};  // raised by releaseStall
  std::atomic<bool> slashOnly_{false};

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  FileFaults faults_;
  FileStats stats_;
  std::vector<std::thread> threads_;
};

}  // namespace testkit
