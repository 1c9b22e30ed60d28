#pragma once
// The file operations the file views ask for, behind one small interface:
// listing a folder, going up, opening a file, new folder, rename, delete,
// uploads and downloads, the cut and the paste that plans a move, the pane
// notes and the drive. The views and the tab's controls call only this;
// the real form (appFileOps) hands each call to the session model, starting
// the blocking ones on background tasks, and the tests put a fake in its
// place to watch what a frame asked for.
//
// Every call is made on the tab's window task and returns at once.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/files/move.hpp"
#include "viewerapp/files/xfer.hpp"
#include "viewerapp/views/files/selection.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

class App;

// The rows a click on UPLOAD or DOWNLOAD picked in a pane: the pane's rows,
// its selection and the listing the rows come from, all shared, so that the
// click costs its frame nothing whatever the selection's size. The rows
// themselves are picked out (resolve) where the transfer starts, off the
// window's task.
struct rowPick {
  dirList rows;     // the pane's rows in display order, hidden and filtered ones too
  nameSel sel;
  dirList listing;  // the listing the rows come from
  // Entries of the folder its listing left out, when every row the pane
  // showed was picked: the batch says it could not hold them.
  std::int64_t notListed = 0;

  // How many rows are picked.
  std::size_t count() const { return sel.size(); }
  // The name picked when exactly one is; empty otherwise.
  std::string single() const;
  // The picked rows, in the pane's order.
  std::vector<wire::DirEntry> resolve() const;
};

// The rows a drag of selected rows carries, kept by the window under a
// number the drag's payload names: the side and folder they are in, and
// the pick.
struct heldPick {
  std::int64_t id = 0;
  bool remote = false;
  std::string folder;
  rowPick pick;
};

// The names cut in a folder, shared; null for none.
using cutNames = std::shared_ptr<const std::set<std::string>>;

// How many names or rows a dialog lists before it counts the rest.
inline constexpr std::size_t kNamesListed = 6;

// What the delete confirmation says of the rows it deletes: how many, the
// first few in the pane's order (it names them), whether any is a folder,
// and how many of them the pane does not show (hidden or filtered out).
struct deleteSummary {
  std::size_t count = 0;
  std::vector<wire::DirEntry> first;
  bool folder = false;
  std::size_t notShown = 0;
};
// The summary of the rows of a pick, the first keepFirst of them kept; a
// row the pane does not show with that hidden-files setting and that
// (trimmed) filter counts in notShown.
deleteSummary summarizePick(const rowPick& pick, bool showHidden, std::string_view trimmedFilter,
                            std::size_t keepFirst);
// A text put together on a task (the full paths a Copy path took), for the
// first frame that finds it made.
class textLook {
 public:
  void set(std::string s);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> made_;
};

// A summary made on a task, for the frames to read once it is made.
class deleteLook {
 public:
  void set(deleteSummary s);
  std::optional<deleteSummary> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<deleteSummary> found_;
};

class fileOps {
 public:
  virtual ~fileOps() = default;

  // Lists the side's folder joined with name (an empty name: the folder
  // itself; an empty folder: the root list).
  virtual void browse(bool remote, std::string folder, std::string name) = 0;
  // The parent of the side's open folder.
  virtual void up(bool remote) = 0;
  // Opens a file of the side: a local one with the desktop's opener, a
  // remote one as a downloaded copy.
  virtual void openFile(bool remote, std::string folder, std::string name) = 0;
  virtual void newFolder(bool remote, std::string folder, std::string name) = 0;
  virtual void rename(bool remote, std::string folder, std::string from, std::string to) = 0;
  virtual void remove(bool remote, std::string folder, std::vector<wire::DirEntry> items) = 0;
  // Uploads local paths into the remote folder dest, as the frame that took
  // the click showed it (empty: the top list, which takes no files).
  virtual void upload(std::string dest, std::vector<std::string> paths) = 0;
  // Downloads rows of the remote folder from into the local folder dest,
  // both as the frame that took the click showed them.
  virtual void download(std::string from, std::string dest, std::vector<wire::DirEntry> rows) = 0;
  // The same for the rows a click picked: the local rows of folder
  // uploaded into dest, the remote rows of from downloaded into dest. The
  // batch shows (and STOP ALL stops it) from the next frame on, before its
  // rows are even picked out. Without a queue of their own: the rows picked
  // out at once, and upload or download.
  virtual void uploadPicked(std::string dest, std::string folder, rowPick pick);
  virtual void downloadPicked(std::string from, std::string dest, rowPick pick);
  // Deletes the rows a Delete click picked, once confirmed: picked out on
  // a task. Without a model: picked out at once, and remove.
  virtual void removePicked(bool remote, std::string folder, rowPick pick);
  // Runs work that looks through a pick off the window's task and asks for
  // a frame once it is done. Without a model: at once.
  virtual void offFrame(std::function<void()> work) { work(); }

  // The transfer clipboard's cut and the move a paste plans.
  virtual void setCut(bool remote, std::string folder, std::vector<wire::DirEntry> rows) = 0;
  // The cut of the rows a Ctrl+X picked: picked out on a task, and cut
  // once they are. Without a model: picked out at once, and setCut.
  virtual void cutPicked(bool remote, std::string folder, rowPick pick);
  virtual void clearCut() = 0;
  // The names cut in the side's folder, shared (null when none are): a
  // frame reads them without a copy, however many there are.
  virtual cutNames cutNamesFor(bool remote, std::string_view folder) = 0;
  virtual std::pair<std::optional<pendMove>, bool> movePastePlan(bool remote, std::string_view folder) = 0;
  virtual void startMove(bool destRemote, std::string destDir) = 0;

  // A line under the side's toolbar; dropNote takes it away while it still
  // reads text.
  virtual void note(bool remote, std::string text) = 0;
  virtual void dropNote(bool remote, std::string text) = 0;

  // Files dropped from the desktop onto the remote picture at (x, y), as
  // fractions of its width and height: into the host's folder under that
  // point, else the open remote folder.
  virtual void dropOnPicture(std::vector<std::string> paths, double x, double y) = 0;

  // The transfer queue: cancel rows one after the other (unfinished rows
  // only; on background work, since cancelling the running one talks to
  // the host), remove rows, set the priority of those still queued, and
  // drop every finished row.
  virtual void cancelXfers(std::vector<xferPtr> rows) = 0;
  // A batch's cancel and STOP ALL: besides the rows shown (those are
  // cancelled), the queuing of the batch, or of every batch, stops at once.
  // Without a queue of their own to stop, the rows' cancel.
  virtual void cancelBatch(std::int64_t batch, std::vector<xferPtr> rows) {
    (void)batch;
    cancelXfers(std::move(rows));
  }
  virtual void stopAllXfers(std::vector<xferPtr> rows) { cancelXfers(std::move(rows)); }
  virtual void removeXfers(std::vector<xferPtr> rows) = 0;
  virtual void setXferPrio(std::vector<xferPtr> rows, int prio) = 0;
  virtual void clearFinishedXfers() = 0;

  // The drive: whether this machine can mount one, and its operations.
  virtual bool driveUsable() = 0;
  virtual std::string driveMissingHint() = 0;
  virtual void mount(std::string remoteFolder) = 0;
  virtual void unmount() = 0;
  virtual void openDrive() = 0;
  // The mount folder, empty while none is mounted.
  virtual std::string driveMount() = 0;
  // Whether a mount is being started.
  virtual bool driveMounting() { return false; }
};

// The real operations over one session model.
class appFileOps final : public fileOps {
 public:
  explicit appFileOps(App* app = nullptr) : app_(app) {}
  void bind(App& app) { app_ = &app; }

  void browse(bool remote, std::string folder, std::string name) override;
  void up(bool remote) override;
  void openFile(bool remote, std::string folder, std::string name) override;
  void newFolder(bool remote, std::string folder, std::string name) override;
  void rename(bool remote, std::string folder, std::string from, std::string to) override;
  void remove(bool remote, std::string folder, std::vector<wire::DirEntry> items) override;
  void upload(std::string dest, std::vector<std::string> paths) override;
  void download(std::string from, std::string dest, std::vector<wire::DirEntry> rows) override;
  void uploadPicked(std::string dest, std::string folder, rowPick pick) override;
  void downloadPicked(std::string from, std::string dest, rowPick pick) override;
  void removePicked(bool remote, std::string folder, rowPick pick) override;
  void offFrame(std::function<void()> work) override;
  void setCut(bool remote, std::string folder, std::vector<wire::DirEntry> rows) override;
  void cutPicked(bool remote, std::string folder, rowPick pick) override;
  void clearCut() override;
  cutNames cutNamesFor(bool remote, std::string_view folder) override;
  std::pair<std::optional<pendMove>, bool> movePastePlan(bool remote, std::string_view folder) override;
  void startMove(bool destRemote, std::string destDir) override;
  void note(bool remote, std::string text) override;
  void dropNote(bool remote, std::string text) override;
  void dropOnPicture(std::vector<std::string> paths, double x, double y) override;
  void cancelXfers(std::vector<xferPtr> rows) override;
  void cancelBatch(std::int64_t batch, std::vector<xferPtr> rows) override;
  void stopAllXfers(std::vector<xferPtr> rows) override;
  void removeXfers(std::vector<xferPtr> rows) override;
  void setXferPrio(std::vector<xferPtr> rows, int prio) override;
  void clearFinishedXfers() override;
  bool driveUsable() override;
  std::string driveMissingHint() override;
  void mount(std::string remoteFolder) override;
  void unmount() override;
  void openDrive() override;
  std::string driveMount() override;
  bool driveMounting() override;

 private:
  App* app_;
};

// The local path of a row of the local pane: the folder joined with the
// name. The root list (an empty folder) holds absolute paths, so there the
// name is the path; a name that is not a single element of its folder, or
// a join that does not give an absolute path, is refused (none): a file
// operation never runs on a path relative to the program's own folder.
std::optional<std::string> localPanePath(std::string_view folder, std::string_view name);

}  // namespace viewerapp
