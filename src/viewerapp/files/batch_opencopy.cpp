// Opening a copy of a remote file: the file is downloaded into a folder of
// the user's cache as a one-row batch, and a watcher hands it to the
// desktop's default application once the row is done. Changes to the copy
// stay on this computer.
#include <unistd.h>

#include <fmt/format.h>

#include "transfer/localpath.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/open_guard.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

namespace {

// How often the watcher looks at its row.
constexpr auto kCopyPoll = std::chrono::milliseconds(200);

}  // namespace

void App::openRemoteCopy(std::string_view remoteDirIn, std::string_view nameIn) {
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
      for (;;) {
        std::string state;
        {
          auto app = weak.lock();
          if (!app) return;
          std::lock_guard lk(app->mu);
          state = row->state;
        }
        if (state == xsDone) {
          markOpenedCopyMade(p);
          // The saved copy is judged, under the name it was saved as and by
          // what arrived: a program or script under a harmless name, or a
          // name the host's spelling hid, stays downloaded, unopened.
          if (auto refused = refuseToOpen(p)) {
            if (auto app = weak.lock()) app->notePane(true, *refused);
            return;
          }
          // The user asked for it: a copy that cannot be opened is said
          // on the pane, with where it is.
          openWithDefaultApp(p, [weak, p](std::string why) {
            if (auto app = weak.lock())
              app->notePane(true, fmt::format("{} could not be opened \u2014 {}. The copy is at {}.",
                                              transfer::baseName(p), why, p));
          });
          return;
        }
        if (state == xsError || state == xsCanceled) {
          // The folder made for this copy holds nothing now (a failed or
          // cancelled download leaves no part).
          (void)::rmdir(transfer::parentPath(p).c_str());
          return;
        }
        if (gone.waitFor(kCopyPoll)) return;
      }
    });
  });
}

}  // namespace viewerapp
