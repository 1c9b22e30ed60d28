// Opening a copy of a remote file: the file is downloaded into a folder of
// the user's cache as a one-row batch, and a watcher hands it to the
// desktop's default application once the row is done. Changes to the copy
// stay on this computer.
#include <unistd.h>

#include <fmt/format.h>

#include "base/tasks.hpp"
#include "transfer/localpath.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/files/open_guard.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

namespace {

// How often the watcher looks at its row; more often while the program
// ends, when the row's last steps are all that is waited for.
constexpr auto kCopyPoll = std::chrono::milliseconds(200);
constexpr auto kCopyPollAtEnd = std::chrono::milliseconds(10);

}  // namespace

void App::openRemoteCopy(std::string_view remoteDirIn, std::string_view nameIn) {
  // What the last open said (a copy that was not opened) is of that file:
  // it goes when another open starts.
  {
    std::string said;
    {
      std::lock_guard lk(mu);
      said = std::exchange(files.openNote, std::string());
    }
    if (!said.empty()) dropNote(true, said);
  }
  // A name that names no file of the folder is not fetched.
  if (std::string note = refusedNameNote(remoteDirIn, nameIn, refusedOp::open); !note.empty()) {
    logf("open: the host listed \"{}\" in {} \u2014 not opened", nameIn, remoteDirIn);
    noteOpen(std::move(note));
    return;
  }
  // The cache folder is made on a background task: a window's thread never
  // waits for the disk.
  background([remoteDir = std::string(remoteDirIn), name = std::string(nameIn)](App& a) {
    // Copies nobody changed go a week after they came, as new ones come
    // (by the times of the files themselves, so by the real clock).
    if (auto dir = openedCopiesDir()) dropStaleOpenedCopies(*dir, std::chrono::system_clock::now());
    auto path = openedCopyPath(name);
    if (!path) {
      a.logf("open {}: {}", name, path.error().message());
      return;
    }
    const batchTag bt = a.newBatch(transfer::baseName(*path));
    const xferPtr row = a.enqueueDownloadTo(remoteDir, name, *path, 0, bt.id, bt.name);
    a.logf("opening a copy of {} \u2014 changes do not travel back to the host", name);
    // The watcher holds the model only weakly and ends with it.
    std::weak_ptr<App> weak = a.weak_from_this();
    base::Signal gone = a.files.gone;
    a.files.watchers.start([weak, gone, row, p = *path] {
      // The program's end: the row is still followed (for a short while, it
      // is ending too), so that a copy that finished gets its mark.
      const std::stop_token end = base::taskStopToken();
      for (;;) {
        std::string state;
        {
          auto app = weak.lock();
          if (!app) {
            // The model went: nothing changes the row any more.
            if (row->state == xsDone) markOpenedCopyMade(p);
            return;
          }
          std::lock_guard lk(app->mu);
          state = row->state;
        }
        if (state == xsDone) {
          markOpenedCopyMade(p);
          // Nothing is started for a program that ends.
          if (end.stop_requested()) return;
          // The saved copy is judged, under the name it was saved as and by
          // what arrived: a program or script under a harmless name, or a
          // name the host's spelling hid, stays downloaded, unopened.
          if (auto refused = refuseToOpen(p)) {
            if (auto app = weak.lock()) app->noteOpen(*refused);
            return;
          }
          // The user asked for it: a copy that cannot be opened is said
          // on the pane, with where it is.
          openWithDefaultApp(p, [weak, p](std::string why) {
            if (auto app = weak.lock())
              app->noteOpen(uitext::FillTexts(uitext::T("%s could not be opened \u2014 %s. The copy is at %s."),
                                              {shownName(transfer::baseName(p)), why, shownPath(p, "/")}));
          });
          return;
        }
        if (state == xsError || state == xsCanceled) {
          // The folder made for this copy holds nothing now (a failed or
          // cancelled download leaves no part).
          (void)::rmdir(transfer::parentPath(p).c_str());
          return;
        }
        if (gone.waitFor(end.stop_requested() ? kCopyPollAtEnd : kCopyPoll)) {
          // The model ends (its rows with it): what the row came to is final
          // now (read under the model's lock while it is still there).
          bool done;
          if (auto app = weak.lock()) {
            std::lock_guard lk(app->mu);
            done = row->state == xsDone;
          } else {
            done = row->state == xsDone;
          }
          if (done) markOpenedCopyMade(p);
          return;
        }
      }
    });
  });
}

}  // namespace viewerapp
