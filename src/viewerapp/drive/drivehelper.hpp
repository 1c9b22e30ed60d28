#pragma once
// fusermount3 started for one mount, as libfuse would start it, but by this
// program itself, so that it knows the helper's process and socket for
// certain: fusermount3 mounts the folder, hands the mount's device over
// its socket and, asked for auto_unmount, stays until that socket closes,
// then takes the drive down if it is still mounted (the drive of a viewer
// that was killed).
#include <sys/types.h>

#include <string>

#include "base/error.hpp"

namespace viewerapp {

struct mountHelper {
  pid_t pid = -1;   // the helper, a child of this process
  int sock = -1;    // this process's end of its socket (close-on-exec)
  int device = -1;  // the mounted connection's /dev/fuse (close-on-exec)
};

// Mounts a FUSE file system at the folder with the mount options given
// (fusermount3's "-o"). Only the socket is passed on to the helper, as its
// descriptor 3; it shares no other descriptor of this process. When the
// mount fails the helper has ended and been reaped.
base::Result<mountHelper> startMountHelper(const std::string& folder, const std::string& options);

}  // namespace viewerapp
