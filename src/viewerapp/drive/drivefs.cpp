// The remote drive's operations over the file-system requests, with the
// attribute and volume caches.
#include "viewerapp/drive/drivefs.hpp"

#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

// The session model's own calls, while it lives.
class appCalls final : public driveCalls {
 public:
  explicit appCalls(std::weak_ptr<App> a) : a_(std::move(a)) {}

  base::Result<fsxStatInfo> stat(std::string_view path) override {
    // The locked pointer keeps the session model alive until the request returns, so it cannot be
    // destroyed halfway through a call. The other calls here do the same.
    auto a = a_.lock();
    if (!a) return gone();
    return a->fsxStatTimed(path);
  }
  base::Result<fsxFsInfo> statfs(std::string_view path) override {
    auto a = a_.lock();
    if (!a) return gone();
    return a->fsxStatfs(path);
  }
  base::Result<std::vector<wire::DirEntry>> readdir(std::string_view path) override {
    auto a = a_.lock();
    if (!a) return gone();
    return a->fsxReaddir(path);
  }
  base::Result<base::Bytes> read(std::string_view path, std::int64_t offset, std::int64_t length) override {
    auto a = a_.lock();
    if (!a) return gone();
    return a->fsxRead(path, offset, length);
  }
  base::Result<std::int64_t> write(std::string_view path, std::int64_t offset, base::ByteView data) override {
    auto a = a_.lock();
    if (!a) return gone();
    return a->fsxWrite(path, offset, data);
  }
  base::Status call(wire::Msg req) override {
    auto a = a_.lock();
    if (!a) return gone();
    return a->fsxErr(std::move(req));
  }

 private:
  // Returns the bare unexpected value, which converts to each of the Result types and to Status,
  // so one helper serves all six calls.
  static std::unexpected<base::Error> gone() { return base::fail(base::Code::Closed, std::string(kErrNotConnected)); }
  std::weak_ptr<App> a_;
};

wire::Msg request(std::string_view kind, std::string path) {
  wire::Msg m;
  m.Kind = std::string(kind);
  m.Path = std::move(path);
  return m;
}

// Removes every trailing separator of either kind: "/srv/x//" gives "/srv/x", "C:\" gives "C:",
// and "/" gives an empty string.
std::string trimSeparators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::shared_ptr<driveCalls> appDriveCalls(const std::shared_ptr<App>& a) { return std::make_shared<appCalls>(a); }

bool driveNameOK(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.size() > kDriveNameMax) return false;
  // The explicit length 3 makes the NUL part of the searched set; built from the bare literal, the
  // view would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// prefix_ is computed from the member base_, not from the parameter, which has been moved from by
// then. This relies on base_ being declared before prefix_.
driveFS::driveFS(std::shared_ptr<driveCalls> calls, std::string base, base::Clock* clock)
    : calls_(std::move(calls)),
      base_(std::move(base)),
      prefix_(trimSeparators(base_)),
      clock_(clock ? clock : &base::systemClock()),
      uid_(::getuid()),
      gid_(::getgid()) {}

// Resolves the path name by name on a stack, then appends what is left to prefix_. With the base
// "/srv/x/", "/a/./b/../c" becomes "/srv/x/a/c".
std::optional<std::string> driveFS::host(std::string_view drivePath) const {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound includes size() so that the last name is handled too: there j is size(), i becomes
  // size() + 1 and the loop ends. An empty path makes one pass with an empty name.
  while (i <= drivePath.size()) {
    std::size_t j = drivePath.find('/', i);
    if (j == std::string_view::npos) j = drivePath.size();
    std::string_view e = drivePath.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // At the top there is nothing to pop and the ".." is dropped, so "/../a" names the same item
      // as "/a" and stays inside the mounted folder.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (e.find('\\') != std::string_view::npos) return std::nullopt;
    parts.push_back(e);
  }
  if (parts.empty()) {
    // A folder made of separators only ("/") keeps one, so that its root
    // is named as the host names it rather than as the empty top list.
    if (prefix_.empty() && !base_.empty()) return std::string(1, base_.front());
    return prefix_;
  }
  std::string out = prefix_;
  for (auto e : parts) {
    out += '/';
    out += e;
  }
  return out;
}

// ---- Attribute cache.

std::optional<attrCacheEntry> driveFS::acGet(const std::string& remote) {
  const base::TimePoint now = clock_->now();
  std::lock_guard lk(acMu);
  // The newer generation is searched first: a path in both was put into ac later, so its entry
  // there decides, even when it has expired. Expired entries stay in place until they are
  // overwritten, invalidated or dropped with their generation.
  for (auto* gen : {&ac, &acOld}) {
    auto it = gen->find(remote);
    if (it == gen->end()) continue;
    if (now - it->second.at <= kAttrTTL) return it->second;
    return std::nullopt;
  }
  return std::nullopt;
}

void driveFS::acPut(const std::string& remote, attrCacheEntry e) {
  // The time is stamped here, so whatever the caller left in e.at is ignored.
  e.at = clock_->now();
  std::lock_guard lk(acMu);
  // Only a new path turns the generations over. With 4096 paths in ac, the 4097th moves them all
  // to acOld, whose former content is dropped, so the two tables together hold at most 8192
  // entries.
  if (ac.size() >= kAttrGeneration && !ac.count(remote)) {
    acOld = std::move(ac);
    ac = {};
  }
  ac[remote] = e;
}

// Both generations must lose the path; an entry left in acOld would answer again once the one in
// ac is gone.
void driveFS::acInvalidate(std::initializer_list<std::string_view> remotes) {
  std::lock_guard lk(acMu);
  for (auto r : remotes) {
    const std::string key(r);
    ac.erase(key);
    acOld.erase(key);
  }
}

std::size_t driveFS::acSizes(std::size_t* old) {
  std::lock_guard lk(acMu);
  if (old) *old = acOld.size();
  return ac.size();
}

// ---- Operations.

void driveFS::fillAttr(struct stat* st, bool isDir, std::int64_t size, std::int64_t mtime, bool withLinks) const {
  std::memset(st, 0, sizeof *st);
  st->st_mode = isDir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  if (withLinks) st->st_nlink = isDir ? 2 : 1;
  if (!isDir) {
    // A negative size counts as 0. Blocks are units of 512 bytes rounded up, so 1000 bytes give 2
    // and an empty file gives 0.
    st->st_size = std::max<std::int64_t>(size, 0);
    // What the file takes, so that du and sparse-file checks see a plain
    // file rather than a hole.
    st->st_blocks = (st->st_size + 511) / 512;
  }
  st->st_blksize = 4096;
  st->st_uid = uid_;
  st->st_gid = gid_;
  // A time of zero or less counts as not known and leaves all three times at the zero set above.
  if (mtime > 0) {
    st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = static_cast<time_t>(mtime);
  }
}

int driveFS::Getattr(std::string_view path, struct stat* st) {
  auto remote = host(path);
  if (!remote) return -ENOENT;
  auto e = acGet(*remote);
  if (!e) {
    auto r = calls_->stat(*remote);
    // A failed request is not remembered, so the next call asks the host again; an answer that the
    // path does not exist is cached and reported below as ENOENT.
    if (!r) return -EIO;
    attrCacheEntry n;
    n.exists = r->exists;
    n.isDir = r->isdir;
    n.size = r->size;
    n.mtime = r->mtime;
    acPut(*remote, n);
    e = n;
  }
  if (!e->exists) return -ENOENT;
  fillAttr(st, e->isDir, e->size, e->mtime, true);
  return 0;
}

// Each name shown is also put into the attribute cache, so the Getattr calls that usually follow a
// listing need no request of their own while the entries are fresh.
int driveFS::Readdir(std::string_view path, const fillFn& fill) {
  auto remote = host(path);
  if (!remote) return -ENOENT;
  auto r = calls_->readdir(*remote);
  if (!r) return -EIO;
  if (fill(".", nullptr) || fill("..", nullptr)) return 0;
  // The keys must equal what host() returns for the same item. For a base of "/" the root is "/",
  // which is trimmed to nothing, so that "a" is stored as "/a" and not as "//a".
  const std::string folder = trimSeparators(*remote);
  for (const auto& d : *r) {
    // A name that cannot stand in a local folder (or would be read back
    // as another path) is left out rather than shown broken.
    if (!driveNameOK(d.Name)) continue;
    struct stat st;
    fillAttr(&st, d.IsDir, d.Size, d.Mtime, false);
    attrCacheEntry e;
    e.exists = true;
    e.isDir = d.IsDir;
    e.size = d.Size;
    e.mtime = d.Mtime;
    acPut(folder + "/" + d.Name, e);
    if (fill(d.Name.c_str(), &st)) break;
  }
  return 0;
}

// One answer serves the whole drive: the path matters only when the remembered sizes have expired
// and the host is asked.
int driveFS::Statfs(std::string_view path, struct statvfs* sv) {
  std::int64_t total = 0, free = 0;
  bool have = false;
  {
    // The lock is released before the request, so a slow host does not block other callers. Two
    // threads may then both ask, and the later answer is kept.
    std::lock_guard lk(sfMu);
    if (sfAt && clock_->now() - *sfAt < kStatfsTTL) {
      total = sfSize;
      free = sfFree;
      have = true;
    }
  }
  if (!have) {
    auto remote = host(path);
    auto r = remote ? calls_->statfs(*remote) : base::Result<fsxFsInfo>(std::unexpected(base::Error("bad path")));
    // On failure nothing is stored and the totals stay 0, so the call still succeeds with an empty
    // volume and the next one asks again.
    if (r) {
      total = r->total;
      free = r->free;
      std::lock_guard lk(sfMu);
      sfAt = clock_->now();
      sfSize = total;
      sfFree = free;
    }
  }
  // A host that cannot say shows an empty, unknown volume: no space is
  // promised that may not be there.
  if (total <= 0) total = free = 0;
  // Needs total to be at least 0, which the line before ensures. Free space above the total is cut
  // down to it.
  free = std::clamp<std::int64_t>(free, 0, total);
  std::memset(sv, 0, sizeof *sv);
  sv->f_bsize = sv->f_frsize = 4096;
  sv->f_blocks = static_cast<fsblkcnt_t>(total / 4096);
  sv->f_bfree = sv->f_bavail = static_cast<fsblkcnt_t>(free / 4096);
  sv->f_files = sv->f_ffree = sv->f_favail = 1048576;
  sv->f_namemax = kDriveNameMax;
  return 0;
}

int driveFS::Read(std::string_view path, std::span<std::uint8_t> buf, std::int64_t offset) {
  auto remote = host(path);
  if (!remote) return -ENOENT;
  // The count is returned as an int, so a larger buffer is served only up to INT_MAX bytes.
  const std::size_t want = std::min<std::size_t>(buf.size(), INT_MAX);
  std::size_t n = 0;
  while (n < want) {
    auto r = calls_->read(*remote, offset + std::int64_t(n), std::int64_t(want - n));
    if (!r) return -EIO;
    // An empty answer means the end of the file. Shorter answers than asked for only make the loop
    // continue at offset + n.
    if (r->empty()) break;
    // Bounds the copy to the room left in buf, even if the answer is longer than what was asked
    // for.
    const std::size_t take = std::min(r->size(), want - n);
    std::memcpy(buf.data() + n, r->data(), take);
    n += take;
  }
  return static_cast<int>(n);
}

int driveFS::Write(std::string_view path, base::ByteView buf, std::int64_t offset) {
  auto remote = host(path);
  if (!remote) return -EINVAL;
  const std::size_t want = std::min<std::size_t>(buf.size(), INT_MAX);
  std::size_t n = 0;
  while (n < want) {
    auto r = calls_->write(*remote, offset + std::int64_t(n), buf.subspan(n, want - n));
    // Zero counts as failure as well, because a host that accepts nothing would keep this loop
    // running forever.
    if (!r || *r <= 0) return -EIO;
    // A host cannot have written more than it was sent.
    n += std::min<std::size_t>(static_cast<std::size_t>(*r), want - n);
  }
  // The write may have changed size and time, so the next Getattr must ask the host.
  acInvalidate({*remote});
  return static_cast<int>(n);
}

// The paths are forgotten only after the host has answered; done earlier, a Getattr running
// meanwhile could cache the old state again.
int driveFS::simple(wire::Msg req, std::initializer_list<std::string_view> forget) {
  if (!calls_->call(std::move(req))) return -EIO;
  acInvalidate(forget);
  return 0;
}

int driveFS::Create(std::string_view path) {
  auto remote = host(path);
  if (!remote) return -EINVAL;
  // Forgetting matters for a new file too: the lookup before it may have cached the path as
  // missing, and Getattr would go on answering ENOENT for up to a second.
  return simple(request("fsx-create", *remote), {*remote});
}

int driveFS::Truncate(std::string_view path, std::int64_t size) {
  auto remote = host(path);
  if (!remote) return -EINVAL;
  wire::Msg m = request("fsx-truncate", *remote);
  m.Size = size;
  return simple(std::move(m), {*remote});
}

int driveFS::Unlink(std::string_view path) {
  auto remote = host(path);
  if (!remote) return -EINVAL;
  return simple(request("fsx-unlink", *remote), {*remote});
}

int driveFS::Mkdir(std::string_view path) {
  auto remote = host(path);
  if (!remote) return -EINVAL;
  return simple(request("fsx-mkdir", *remote), {*remote});
}

int driveFS::Rmdir(std::string_view path) {
  auto remote = host(path);
  if (!remote) return -EINVAL;
  return simple(request("fsx-rmdir", *remote), {*remote});
}

int driveFS::Rename(std::string_view from, std::string_view to, unsigned flags) {
  auto a = host(from);
  auto b = host(to);
  if (!a || !b) return -EINVAL;
  // Swapping two items cannot be done by path; a rename that must not
  // replace asks first, so that nothing is overwritten behind the caller.
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  if (flags & RENAME_NOREPLACE) {
    // Asks the host directly rather than the cache, where a missing target may be up to a second
    // out of date.
    auto st = calls_->stat(*b);
    if (!st) return -EIO;
    if (st->exists) return -EEXIST;
  }
  wire::Msg m = request("fsx-rename", *a);
  m.To = *b;
  // Both ends change: the source may be cached as existing and the target as missing or with the
  // attributes of the item it replaces.
  return simple(std::move(m), {*a, *b});
}

}  // namespace viewerapp
