// The session's remote drive: mounting the remote pane's folder on a task of
// its own, unmounting it, showing it in the file manager, and the message
// under the drive card.
#include "viewerapp/drive/drive.hpp"

#include <unistd.h>

#include <atomic>

#include "base/scope.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/drive/drivefs.hpp"
#include "viewerapp/drive/drivefuse.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

std::atomic<int> tasksRunning{0};

std::shared_ptr<const driveSeams> seamsOf(driveServer& d) {
  static const auto real = std::make_shared<const driveSeams>(defaultDriveSeams());
  std::lock_guard lk(d.mu);
  return d.seams ? d.seams : real;
}

}  // namespace

driveServer::~driveServer() {
  if (host) host->unmount();
}

driveSeams defaultDriveSeams() {
  driveSeams s;
  s.fuse = findFuse;
  // Root takes any mount down itself.
  s.unmountBlocker = [] { return ::geteuid() == 0 ? std::string() : userUnmountBlocker(); };
  s.mountpoint = [] { return driveMountpoint(); };
  s.makeHost = [](std::shared_ptr<driveFS> fs) -> std::shared_ptr<driveHost> {
    return std::make_shared<fuseHost>(std::move(fs));
  };
  s.openFolder = [](const std::string& folder, std::function<void(std::string)> failed) {
    openWithDefaultApp(folder, std::move(failed));
  };
  return s;
}

void setDriveSeams(App& a, driveSeams s) {
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(a.mu);
    d = a.files.drive;
  }
  std::lock_guard lk(d->mu);
  d->seams = std::make_shared<const driveSeams>(std::move(s));
}

bool driveInstalledFor(App& a) {
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(a.mu);
    d = a.files.drive;
  }
  return seamsOf(*d)->fuse() == fuseFinding::usable;
}

std::string driveHintFor(App& a) {
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(a.mu);
    d = a.files.drive;
  }
  const auto seams = seamsOf(*d);
  return driveMissingText(seams->fuse(), seams->fusePackage);
}

std::string driveMissingText(fuseFinding why, std::string_view fusePackage) {
  switch (why) {
    case fuseFinding::usable: return {};
    case fuseFinding::notPermitted: return std::string(uitext::T(kFuseNotPermitted));
    case fuseFinding::missing: break;
  }
  return uitext::FillTexts(uitext::T(kFuseMissing), {fusePackage, fusePackage});
}

std::string driveMountFailedText(fuseFinding now, std::string_view fusePackage) {
  if (now == fuseFinding::usable) return std::string(uitext::T(kDriveMountFailed));
  return driveMissingText(now, fusePackage);
}

int driveTasksRunning() { return tasksRunning.load(); }

void App::setDriveMsg(std::string text) {
  {
    std::lock_guard lk(mu);
    files.driveMsg = std::move(text);
  }
  invalidate();
}

std::string App::driveMount() {
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(mu);
    d = files.drive;
  }
  std::lock_guard lk(d->mu);
  return d->mountPoint;
}

bool App::driveMounting() {
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(mu);
    d = files.drive;
  }
  std::lock_guard lk(d->mu);
  return d->starting > 0;
}

void App::mountDrive(std::string folder) {
  if (folder.empty()) {
    setDriveMsg(std::string(uitext::T(kDriveNoFolder)));
    return;
  }
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(mu);
    d = files.drive;
  }
  const auto seams = seamsOf(*d);
  if (const fuseFinding fuse = seams->fuse(); fuse != fuseFinding::usable) {
    const std::string text = driveMissingText(fuse, seams->fusePackage);
    setDriveMsg(text);
    logf("network drive: driver missing —\n{}", text);
    return;
  }
  setDriveMsg("");
  auto mp = startDrive(std::move(folder));
  if (!mp) {
    // Called off by an unmount meanwhile: nothing went wrong.
    if (mp.error().is(base::Code::Canceled)) return;
    // Refused before anything was mounted: said in the user's words.
    if (mp.error().is(base::Code::Refused))
      setDriveMsg(mp.error().message());
    else
      setDriveMsg(std::string(uitext::T(kDriveStartFailed)) + std::string(uitext::T(mp.error().message())));
    return;
  }
  // A mount that fails does so at once; one that still stands after this
  // wait is shown.
  clock().sleep(seams->openDelay);
  if (!driveMount().empty()) openDrive();
}

base::Result<std::string> App::startDrive(std::string folder) {
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(mu);
    d = files.drive;
  }
  const auto seams = seamsOf(*d);
  // Where this user's drive could not be unmounted again, a mount would
  // leave a dead folder behind at its end that only an administrator can
  // clear (and the next mount another): none is made.
  if (std::string why = seams->unmountBlocker ? seams->unmountBlocker() : std::string(); !why.empty()) {
    dbg::Quiet("drive: not mounted, since it could not be unmounted again: {}", why);
    return base::fail(base::Code::Refused, uitext::FillTexts(uitext::T(kDriveWouldStick), {uitext::T(why)}));
  }
  // The card shows the start while it runs (finding a folder may wait on
  // other viewers' drives for seconds); an unmount meanwhile ends that.
  std::uint64_t stops = 0;
  {
    std::lock_guard lk(d->mu);
    d->starting++;
    stops = d->stops;
  }
  invalidate();
  auto started = base::defer([this, d, stops] {
    {
      std::lock_guard lk(d->mu);
      if (d->stops == stops) d->starting--;
    }
    invalidate();
  });
  // One start at a time. The drive's own lock, which the frame takes to
  // show the mount point, is held only while the record changes: taking
  // the earlier drive down runs a program, and finding a free folder may
  // look at other viewers' drives, which can take seconds.
  std::lock_guard starting(d->startMu);
  std::shared_ptr<driveHost> old;
  std::uint64_t turn = 0;
  {
    std::lock_guard lk(d->mu);
    old = std::move(d->host);
    d->host.reset();
    d->mountPoint.clear();
    d->base.clear();
    turn = ++d->turn;
  }
  if (old) old->unmount();
  auto mp = seams->mountpoint();
  if (!mp) return std::unexpected(mp.error());

  auto fs = std::make_shared<driveFS>(appDriveCalls(shared_from_this()), folder, &clock());
  auto host = seams->makeHost(std::move(fs));
  {
    std::lock_guard lk(d->mu);
    // Unmounted (or disconnected) while the folder was being found: the
    // drive is not started after all.
    if (d->turn != turn) {
      releaseMountpoint(*mp);
      return base::fail("the drive was unmounted before it started", base::Code::Canceled);
    }
    d->host = host;
    d->mountPoint = *mp;
    d->base = std::move(folder);
  }

  tasksRunning++;
  base::spawn("drive", [weak = weak_from_this(), dw = std::weak_ptr<driveServer>(d), host, seams,
                        point = *mp](std::stop_token end) {
    // The end of the program takes the drive down as stopDrive would.
    std::stop_callback onEnd(end, [&host] { host->unmount(); });
    const base::Status st = host->mount(point);
    if (!st) dbg::Quiet("drive: {}", st.error().message());
    releaseMountpoint(point);
    if (auto dd = dw.lock()) {
      std::lock_guard lk(dd->mu);
      // A newer mount is left alone.
      if (dd->host == host) {
        dd->host.reset();
        dd->mountPoint.clear();
        dd->base.clear();
      }
    }
    if (auto a = weak.lock()) {
      if (st)
        // Taken down while a program was inside: said, as that program's
        // folder is gone for it.
        a->setDriveMsg(host->detachedInUse() ? std::string(uitext::T(kDriveDetachedInUse)) : std::string());
      else if (st.error().is(base::Code::Refused))
        // The drive ended but its folder is still mounted (dead): said with
        // why, and where.
        a->setDriveMsg(uitext::FillTexts(uitext::T(kDriveLeftMounted), {uitext::T(st.error().message()), point}));
      else
        a->setDriveMsg(driveMountFailedText(seams->fuse(), seams->fusePackage));
    }
    tasksRunning--;
  });
  return *mp;
}

void App::stopDrive() {
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(mu);
    d = files.drive;
  }
  if (!d) return;
  std::shared_ptr<driveHost> host;
  {
    std::lock_guard lk(d->mu);
    host = std::move(d->host);
    d->host.reset();
    d->mountPoint.clear();
    d->base.clear();
    // A start under way does not mount after this, nor shows as mounting.
    d->turn++;
    d->stops++;
    d->starting = 0;
  }
  // Taken down outside the lock: unmounting runs a program.
  if (host) host->unmount();
}

void App::unmountDrive() {
  stopDrive();
  logf("network drive unmounted");
}

void App::openDrive() {
  const std::string mp = driveMount();
  if (mp.empty()) return;
  std::shared_ptr<driveServer> d;
  {
    std::lock_guard lk(mu);
    d = files.drive;
  }
  // The user asked to see it: a folder that cannot be shown is said on the
  // card, with where it is.
  seamsOf(*d)->openFolder(mp, [weak = weak_from_this(), mp](std::string why) {
    dbg::Quiet("drive: the mount folder could not be shown: {}", why);
    if (auto a = weak.lock()) a->setDriveMsg(uitext::FillTexts(uitext::T(kDriveOpenFailed), {uitext::T(why), mp}));
  });
}

}  // namespace viewerapp
