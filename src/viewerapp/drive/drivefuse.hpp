#pragma once
// The FUSE host of one mounted drive: libfuse3's high-level API over a
// driveFS. mount sets the file system up, mounts it (with auto_unmount, so
// that a viewer that dies leaves no dead mount behind) and serves requests
// on libfuse's own threads until unmounted; unmount ends that from any
// task.
#include <memory>
#include <mutex>
#include <string>

#include "viewerapp/drive/drive.hpp"
#include "viewerapp/drive/drivefs.hpp"

struct fuse;

namespace viewerapp {

class fuseHost final : public driveHost {
 public:
  explicit fuseHost(std::shared_ptr<driveFS> fs);
  ~fuseHost() override;

  base::Status mount(const std::string& mountpoint) override;
  void unmount() override;

 private:
  // Lets the auto_unmount helper of the mount go.
  void endHelper();

  std::shared_ptr<driveFS> fs_;
  // Guards the fields below; held while the mount is set up and while it is
  // taken down from outside, so the two never cross.
  std::mutex mu_;
  bool stopped_ = false;
  struct fuse* f_ = nullptr;  // while the loop runs
  std::string mountpoint_;
  std::string connDir_;  // the connection's control folder, when the system has one
  // The mount's "fusermount3 … auto_unmount" helper and our end of the
  // socket it watches: it stays until that socket closes, which libfuse
  // never does, so the host closes it once the drive is unmounted.
  int helperSock_ = -1;
  int helperPid_ = -1;
};

}  // namespace viewerapp
