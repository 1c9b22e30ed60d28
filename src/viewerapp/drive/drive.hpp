#pragma once
// The remote drive of a session: the remote pane's folder mounted as a local
// folder through FUSE, opened in the file manager, and unmounted again. The
// session model's operations (mountDrive, startDrive, stopDrive,
// unmountDrive, openDrive, driveMount, setDriveMsg) are declared with the
// model; this header holds what they work with: the file-system host of
// one mount, the seams to the system, the drive card's texts, the check
// that FUSE is usable and the choice of the mount folder.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace viewerapp {

class App;
class driveFS;

// The file-system host of one mounted drive. mount blocks on the calling
// task while the drive is mounted and returns when it is unmounted (success)
// or when the mount failed or ended in failure (an error). unmount may be
// called from any task, before, during or after mount, and never waits for
// mount to return.
class driveHost {
 public:
  virtual ~driveHost() = default;
  virtual base::Status mount(const std::string& mountpoint) = 0;
  virtual void unmount() = 0;
  // Whether unmount found the drive still in use (a program with its
  // working folder, or a file, inside it) and could only detach it: that
  // program's folder is gone for it. Read once mount has returned.
  virtual bool detachedInUse() const { return false; }
};

// What the look at FUSE found: usable; missing (libfuse3 too old,
// fusermount3 not found, /dev/fuse absent or without its driver); or
// present but closed to this user (/dev/fuse refuses to open for it).
enum class fuseFinding { usable, missing, notPermitted };

// What the drive needs of the system; tests replace them.
struct driveSeams {
  // Whether FUSE is usable here, and if not why (findFuse).
  std::function<fuseFinding()> fuse;
  // Why a drive mounted here could not be unmounted again, a phrase of the
  // uitext tables; empty when nothing is known to stand in the way (root
  // needs nothing; a normal user needs fusermount3 to agree:
  // userUnmountBlocker).
  std::function<std::string()> unmountBlocker;
  // A free mount folder, reserved for this process (driveMountpoint).
  std::function<base::Result<std::string>()> mountpoint;
  // The host that mounts a file system (a FUSE host).
  std::function<std::shared_ptr<driveHost>(std::shared_ptr<driveFS>)> makeHost;
  // Shows a folder in the desktop's file manager; not waited for. When it
  // cannot, failed is called (on any task) with the reason, a short
  // lower-case phrase.
  std::function<void(const std::string& folder, std::function<void(std::string)> failed)> openFolder;
  // How long after the mount started the folder is shown.
  base::Duration openDelay = std::chrono::milliseconds(600);
  // The distribution's package that brings FUSE, named in the note.
  std::string fusePackage = "fuse3";
};

// The real seams: the FUSE check, mount folders under the user's runtime
// (else cache) folder, libfuse3 and the desktop's opener (openWithDefaultApp).
driveSeams defaultDriveSeams();
// Replaces the seams of one session model's drive (tests).
void setDriveSeams(App& a, driveSeams s);
// Whether the session's drive can mount here, through its seams, and the
// hint that says what is missing when it cannot.
bool driveInstalledFor(App& a);
std::string driveHintFor(App& a);

// The drive card's texts, English keys of the uitext tables; the drive's
// message is put in the user's language when it is set.
inline constexpr std::string_view kDriveNoFolder = "Open a remote folder first, then mount it as a drive.";
inline constexpr std::string_view kDriveStartFailed = "Could not start the drive: ";
inline constexpr std::string_view kDriveMountFailed =
    "The drive driver is installed but the mount failed.\n"
    "Unmount any leftover drive, then reconnect and try again.\n"
    "If you just installed the driver, reboot once so it loads.";
// The message when the mount folder could not be shown: the reason and the
// folder (%s each, in that order).
inline constexpr std::string_view kDriveOpenFailed =
    "Could not open the drive's folder \u2014 %s. Open %s in your file manager.";
// The message when a drive ended but its folder stayed mounted: the reason
// and the folder (%s each, in that order).
inline constexpr std::string_view kDriveLeftMounted =
    "The drive could not be unmounted: %s. Its folder %s stays unusable until an administrator unmounts it.";
// The message when Mount is refused because the drive could not be
// unmounted again: the reason (%s).
inline constexpr std::string_view kDriveWouldStick =
    "The drive was not mounted: this system would not let it be unmounted again (%s), and its folder would stay "
    "unusable until an administrator unmounted it.";
// The message when Unmount found a program still inside the drive.
inline constexpr std::string_view kDriveDetachedInUse =
    "The drive is unmounted, but a program still had a folder or file of it open (a terminal or a file manager "
    "inside it, for example): that program now gets \"Transport endpoint is not connected\" there. Move it out of "
    "that folder, or close it.";
// The drive card while a mount starts (it may look at other viewers'
// drives for seconds first), and its button that calls the mount off.
inline constexpr std::string_view kDriveMounting = "Mounting\u2026";
inline constexpr std::string_view kDriveMountingNote =
    "Finding a free folder for the drive and mounting the remote folder there.";
// The note when FUSE is missing (naming the package that brings it, %s
// twice), and when it is there but this user may not open /dev/fuse, where
// neither installing nor a reboot helps.
inline constexpr std::string_view kFuseMissing =
    "FUSE is not available here (libfuse3, fusermount3 or /dev/fuse is missing or not usable).\n"
    "Install your distribution's %s package (for example: sudo apt install %s), then reconnect and mount again.\n"
    "If you just installed it, reboot once so the driver loads.";
inline constexpr std::string_view kFuseNotPermitted =
    "FUSE is installed, but this user may not open /dev/fuse (permission denied).\n"
    "Ask an administrator to let this user read and write /dev/fuse, then sign in again and mount again.";
// The note for what the look at FUSE found (empty when usable), in the
// user's language; also the hint of the Drive section.
std::string driveMissingText(fuseFinding why, std::string_view fusePackage = "fuse3");
// The message when the mount failed: the note for what the look at FUSE
// finds now, or, with FUSE usable, kDriveMountFailed; in the user's
// language.
std::string driveMountFailedText(fuseFinding now, std::string_view fusePackage = "fuse3");

// ---- The system side (drivesys.cpp).

// Whether FUSE can mount here: libfuse3 is loaded, "fusermount3" is found
// and /dev/fuse opens for reading and writing; what stands in the way goes
// to the quiet log.
fuseFinding findFuse();
inline bool fuseInstalled() { return findFuse() == fuseFinding::usable; }
// What an open of /dev/fuse that failed with the error number says: the
// device refused this user, or it is not there to be had.
fuseFinding fuseDeviceFinding(int openErrno);

// The folder that holds the mount folders: "VYR/drives" in the user's
// runtime folder, else in the cache folder, else "drives" in the folder
// "vyr-<uid>" of the temporary folder, which must be private to this user.
std::string driveFolderRoot();
// What a look at a mount folder found: a drive that answered, a dead one
// (its file system gone: "Transport endpoint is not connected"), or none
// within the time limit, such as the drive of a viewer that is stopped or
// whose host does not answer.
enum class mountState { live, dead, unanswered };
// Asks the folder's mount for its attributes from a child process, never
// from this one, waiting at most the limit; while a folder's earlier look
// has not come back, it is unanswered at once.
mountState probeMount(const std::string& folder, base::Duration limit);
// How long a look at another drive's folder may take.
inline constexpr base::Duration kMountProbeLimit = std::chrono::seconds(3);

// The first free mount folder, from "Z" down to "G" under driveFolderRoot
// (made 0700 as needed), reserved for this process until released; a
// leftover mount of a process that died there is detached first, and a
// mount that does not answer within the probe's limit is passed over. The
// error "no free mount folder" when all 20 are taken.
base::Result<std::string> driveMountpoint(base::Duration probeLimit = kMountProbeLimit);
void releaseMountpoint(const std::string& folder);

// The mount points of this process's namespace with the kernel's number of
// each mounted device, from /proc/self/mountinfo.
struct mountEntry {
  std::string path;
  unsigned long dev = 0;
};
std::vector<mountEntry> mountTable();
// Whether a folder is a mount point now (read from /proc/self/mountinfo,
// without touching the folder itself).
bool isMountPoint(const std::string& folder);
// Detaches whatever is mounted at the folder (lazily: processes still inside
// keep what they hold, the folder is free at once). When it cannot, the
// reason (code Refused), a phrase of the uitext tables.
base::Status detachMount(const std::string& folder);
// Unmounts the folder when nothing holds it; when something still does (a
// program with its working folder, or a file, inside it), detaches it as
// detachMount does. True when it was detached while in use; the reason
// when it could not be taken down at all (as detachMount).
base::Result<bool> unmountOrDetach(const std::string& folder);
// Why a normal user's drive cannot be unmounted on this system, a phrase of
// the uitext tables; empty when nothing is known to stand in the way.
std::string userUnmountBlocker();
inline constexpr std::string_view kDriveNoMtab =
    "fusermount3 needs /etc/mtab (a link to /proc/self/mounts), which this system lacks";
inline constexpr std::string_view kDriveUnmountRefused = "fusermount3 refused to unmount it";

// Detaches the dead drives in the mount folders: mounts whose viewer was
// killed where fusermount3 could not take them down (its own clean-up
// needs the root to be a mount point, which a chroot's often is not, and
// fusermount3 3.14's looks at the folder with root's rights, which a
// normal user's drive refuses), so that the file manager shows no
// "Transport endpoint is not connected". A
// live drive of another viewer, and this process's own, are left alone;
// the folders stay for the next drive. How many were detached.
int clearDeadDrives(base::Duration probeLimit = kMountProbeLimit);

// Mount tasks that have not returned yet, in this process.
int driveTasksRunning();

}  // namespace viewerapp
