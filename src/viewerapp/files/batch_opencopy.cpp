// Opening a copy of a remote file: the file is downloaded into a folder of
// the user's cache as a one-row batch, and a watcher hands it to the
// desktop's default application once the row is done. Changes to the copy
// stay on this computer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/xdg.hpp"
#include "dbg/quiet.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"

extern char** environ;

namespace viewerapp {

namespace {

// How often the watcher looks at its row.
constexpr auto kCopyPoll = std::chrono::milliseconds(200);

std::mutex openerMu;
std::function<void(const std::string&)>& openerSeam() {
  static std::function<void(const std::string&)> f;
  return f;
}

// Starts "xdg-open path" with its standard streams on /dev/null and reaps
// it on a thread of its own, so nothing waits for the application.
void spawnDesktopOpen(const std::string& path) {
  posix_spawn_file_actions_t fa;
  if (::posix_spawn_file_actions_init(&fa) != 0) return;
  for (int fd = 0; fd <= 2; ++fd)
    (void)::posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string prog = "xdg-open";
  std::vector<char*> argv{prog.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    dbg::Quiet("files: cannot start the default application: {}", base::errnoError("xdg-open", rc).message());
    return;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

base::Result<std::string> openedCopyPath(std::string_view name) {
  auto cache = base::userCacheDir();
  if (!cache) return base::fail("opened copy: no cache folder", base::Code::NotFound);
  const std::string dir = transfer::joinPath(transfer::joinPath(*cache, "VYR"), "opened");
  if (auto made = base::makeDirs(dir, 0700); !made) return std::unexpected(made.error());
  return transfer::joinPath(dir, transfer::SafeBaseName(name, "download.bin"));
}

void setDefaultAppOpener(std::function<void(const std::string&)> opener) {
  std::lock_guard lk(openerMu);
  openerSeam() = std::move(opener);
}

void openWithDefaultApp(const std::string& path) {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard lk(openerMu);
    f = openerSeam();
  }
  if (f)
    f(path);
  else
    spawnDesktopOpen(path);
}

void App::openRemoteCopy(std::string_view remoteDirIn, std::string_view nameIn) {
  // The cache folder is made on a background task: a window's thread never
  // waits for the disk.
  background([remoteDir = std::string(remoteDirIn), name = std::string(nameIn)](App& a) {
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
    asyncStateWork([weak, gone, row, p = *path] {
      for (;;) {
        std::string state;
        {
          auto app = weak.lock();
          if (!app) return;
          std::lock_guard lk(app->mu);
          state = row->state;
        }
        if (state == xsDone) {
          openWithDefaultApp(p);
          return;
        }
        if (state == xsError || state == xsCanceled) return;
        if (gone.waitFor(kCopyPoll)) return;
      }
    });
  });
}

}  // namespace viewerapp
