#pragma once
// The file system behind the remote drive (driveFS): every operation the
// local system asks of the mounted folder becomes one or more file-system
// requests to the host. It keeps no file data; it remembers the attributes
// of paths it saw for one second (in two generations, so the table stays
// bounded without a scan) and the volume's sizes for five seconds. The
// operations answer 0 or a negative POSIX error number, as the FUSE layer
// (drivefuse.cpp) hands them on.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "viewerapp/files/fsxclient.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

class App;

// The file-system requests the drive makes, as one seam: the session
// model's calls in the program (appDriveCalls), a double in tests.
class driveCalls {
 public:
  virtual ~driveCalls() = default;
  virtual base::Result<fsxStatInfo> stat(std::string_view path) = 0;
  virtual base::Result<fsxFsInfo> statfs(std::string_view path) = 0;
  virtual base::Result<std::vector<wire::DirEntry>> readdir(std::string_view path) = 0;
  virtual base::Result<base::Bytes> read(std::string_view path, std::int64_t offset, std::int64_t length) = 0;
  virtual base::Result<std::int64_t> write(std::string_view path, std::int64_t offset, base::ByteView data) = 0;
  // A request answered with success or failure only ("fsx-create",
  // "fsx-truncate", "fsx-unlink", "fsx-mkdir", "fsx-rmdir", "fsx-rename").
  virtual base::Status call(wire::Msg req) = 0;
};

// The calls of one session model, held weakly: once the model is gone,
// every call fails with "not connected".
std::shared_ptr<driveCalls> appDriveCalls(const std::shared_ptr<App>& a);

// One remembered answer of "fsx-stat"; "does not exist" is remembered too.
struct attrCacheEntry {
  bool exists = false;
  bool isDir = false;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  base::TimePoint at{};
};

// How long attributes and volume sizes are remembered, and the size of one
// generation of the attribute cache.
inline constexpr std::chrono::seconds kAttrTTL{1};
inline constexpr std::chrono::seconds kStatfsTTL{5};
inline constexpr std::size_t kAttrGeneration = 4096;
// The longest name in the drive, in bytes, as statfs reports it.
inline constexpr std::size_t kDriveNameMax = 255;

// Whether a name from a listing can stand in a local folder and be named
// back to the host: not empty, not "." or "..", without "/", "\" or NUL,
// and no longer than the 255 bytes the drive tells the system it allows.
// Other names are left out of the drive's listings.
bool driveNameOK(std::string_view name);

class driveFS {
 public:
  // base: the mounted remote folder in the host's syntax. clock: the time of
  // the caches (the system clock when null). uid, gid: the owner every item
  // shows (the current user's).
  driveFS(std::shared_ptr<driveCalls> calls, std::string base, base::Clock* clock = nullptr);

  // The remote path of a drive path: cleaned with slash rules so that it
  // never leaves the mounted folder, joined to the folder with "/". None
  // for a path with a "\" in one of its names, which a host that separates
  // with "\" would read as another path.
  std::optional<std::string> host(std::string_view drivePath) const;

  // Called for every listed name with its attributes (null for "." and
  // ".."); returns true when the caller's buffer is full.
  using fillFn = std::function<bool(const char* name, const struct stat* st)>;

  int Getattr(std::string_view path, struct stat* st);
  int Readdir(std::string_view path, const fillFn& fill);
  int Statfs(std::string_view path, struct statvfs* sv);
  // Bytes placed or written, or a negative error number.
  int Read(std::string_view path, std::span<std::uint8_t> buf, std::int64_t offset);
  int Write(std::string_view path, base::ByteView buf, std::int64_t offset);
  int Create(std::string_view path);
  int Truncate(std::string_view path, std::int64_t size);
  int Unlink(std::string_view path);
  int Mkdir(std::string_view path);
  int Rmdir(std::string_view path);
  // flags: RENAME_NOREPLACE is honoured by asking first; RENAME_EXCHANGE
  // cannot be done by path and is refused.
  int Rename(std::string_view from, std::string_view to, unsigned flags = 0);

  // The attribute cache, by remote path.
  std::optional<attrCacheEntry> acGet(const std::string& remote);
  void acPut(const std::string& remote, attrCacheEntry e);
  void acInvalidate(std::initializer_list<std::string_view> remotes);
  std::size_t acSizes(std::size_t* old = nullptr);

  const std::string& base() const { return base_; }

 private:
  void fillAttr(struct stat* st, bool isDir, std::int64_t size, std::int64_t mtime, bool withLinks) const;
  int simple(wire::Msg req, std::initializer_list<std::string_view> forget);

  std::shared_ptr<driveCalls> calls_;
  std::string base_;
  std::string prefix_;  // base_ without trailing separators
  base::Clock* clock_;
  unsigned uid_, gid_;

  std::mutex acMu;
  std::unordered_map<std::string, attrCacheEntry> ac, acOld;

  std::mutex sfMu;
  std::optional<base::TimePoint> sfAt;
  std::int64_t sfSize = 0, sfFree = 0;
};

}  // namespace viewerapp
