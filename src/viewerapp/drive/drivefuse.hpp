#pragma once
// The FUSE host of one mounted drive: libfuse3's high-level API over a
// driveFS. mount sets the file system up, mounts it and serves requests on
// libfuse's own threads until unmounted; unmount ends that from any task,
// also while a process still holds a folder of the drive, and the mount
// leaves nothing behind: no mount, no helper program, none of libfuse's
// folder handles. The mount is made with fusermount3's auto_unmount, whose
// helper takes down the drive of a viewer that was killed where it can
// (it cannot for a normal user with fusermount3 3.14: the next viewer's
// start does it then, clearDeadDrives). Where the folder cannot be
// unmounted (fusermount3 refuses a user's unmount on some systems), mount
// returns the reason with code Refused once its drive has ended.
#include <memory>
#include <mutex>
#include <string>

#include "viewerapp/drive/drive.hpp"
#include "viewerapp/drive/drivefs.hpp"

struct fuse;

namespace viewerapp {

class fuseDevice;

class fuseHost final : public driveHost {
 public:
  explicit fuseHost(std::shared_ptr<driveFS> fs);
  ~fuseHost() override;

  base::Status mount(const std::string& mountpoint) override;
  void unmount() override;
  bool detachedInUse() const override;

 private:
  // After the loop: the mount detached if it still stands, the device
  // closed, the folder handles libfuse still holds released, the session
  // destroyed and the helper let go. Fails (code Refused, with the reason)
  // when the folder is still mounted after all that.
  base::Status takeDown(struct fuse* f, fuseDevice& device, bool detachedAlready);
  // Lets the auto_unmount helper of the mount go.
  void endHelper();

  std::shared_ptr<driveFS> fs_;
  // Guards the fields below; held while the mount is set up and while it is
  // taken down from outside, so the two never cross.
  mutable std::mutex mu_;
  bool stopped_ = false;
  bool detachedOnUnmount_ = false;  // unmount took the folder down
  bool detachedInUse_ = false;      // ... while something still held it
  struct fuse* f_ = nullptr;      // while the loop runs
  fuseDevice* device_ = nullptr;  // while the loop runs
  std::string mountpoint_;
  // The mount's device number: its line in the mount table, as opposed to
  // a later mount at the same folder.
  unsigned long mountDev_ = 0;
  // The mount's "fusermount3 … auto_unmount" helper, started by this host,
  // and our end of the socket it watches: it stays until that socket
  // closes, which the host does once the drive is unmounted.
  int helperSock_ = -1;
  int helperPid_ = -1;
};

}  // namespace viewerapp
