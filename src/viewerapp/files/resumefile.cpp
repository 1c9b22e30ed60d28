#include "viewerapp/files/resumefile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "base/file.hpp"
#include "base/json.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/session/config_dir.hpp"

namespace viewerapp {

namespace fs = std::filesystem;

namespace {

// Far more than 200 rows for each of many hosts; anything larger is not a
// file this program wrote.
constexpr std::size_t kMaxFile = 32u << 20;

// Tabs of one process take turns at the file; separate copies of the
// program take turns through an advisory lock on a file beside it, so that
// two saves at once never lose each other's rows.
std::mutex& resumeFileMu() {
  static std::mutex mu;
  return mu;
}

class fileLock {
 public:
  fileLock() : lk_(resumeFileMu()) {
    fs::path p = xferStatePath();
    p += ".lock";
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      // Without a lock file (read-only folder) the in-process lock still
      // holds; the write that follows will most likely fail as well.
      dbg::Quiet("transfers file: no lock file (errno {})", errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~fileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the advisory lock
  }
  fileLock(const fileLock&) = delete;
  fileLock& operator=(const fileLock&) = delete;

 private:
  std::lock_guard<std::mutex> lk_;
  int fd_ = -1;
};

std::int64_t nowUnix() { return std::int64_t(std::time(nullptr)); }

std::vector<persistedXfer> readAll() {
  std::vector<persistedXfer> out;
  auto text = base::readFile(xferStatePath(), kMaxFile);
  if (!text) return out;
  auto doc = base::parseJson(*text, {.maxBytes = kMaxFile});
  if (!doc || !doc->is_array()) return out;
  for (const auto& e : *doc) {
    if (!e.is_object()) continue;
    persistedXfer x;
    base::JsonReader r(e);
    from_json(r, x);
    if (r.ok()) out.push_back(std::move(x));
  }
  return out;
}

void writeAll(const std::vector<persistedXfer>& rows) {
  auto arr = base::JsonWriter::encodeValue("", rows);
  if (!arr) return;
  auto dir = ensureViewerConfigDir();
  if (!dir) {
    dbg::Quiet("transfers file: no configuration folder");
    return;
  }
  // A new file renamed into place: a crash or a full disk mid-write leaves
  // the previous list whole instead of a truncated one.
  if (auto st = base::writeFileAtomic(xferStatePath(), base::dumpJson(*arr, base::JsonStyle::Indented), 0600); !st)
    dbg::Quiet("transfers file: not written");
}

}  // namespace

void to_json(base::JsonWriter& w, const persistedXfer& x) {
  w.put("host", x.host)
      .put("dir", x.dir)
      .put("name", x.name)
      .put("localPath", x.localPath)
      .put("remoteDir", x.remoteDir)
      .put("size", x.size)
      .opt("overwrite", x.overwrite)
      .opt("remoteMtime", x.remoteMtime)
      .opt("savedAt", x.savedAt)
      .opt("sourceSize", x.sourceSize)
      .opt("sourceMtimeNs", x.sourceMtimeNs);
}

void from_json(base::JsonReader& r, persistedXfer& x) {
  r.get("host", x.host)
      .get("dir", x.dir)
      .get("name", x.name)
      .get("localPath", x.localPath)
      .get("remoteDir", x.remoteDir)
      .get("size", x.size)
      .get("overwrite", x.overwrite)
      .get("remoteMtime", x.remoteMtime)
      .get("savedAt", x.savedAt)
      .get("sourceSize", x.sourceSize)
      .get("sourceMtimeNs", x.sourceMtimeNs);
}

fs::path xferStatePath() { return viewerConfigDir() / std::string(kXferStateFile); }

std::vector<persistedXfer> loadAllPersistedXfers() {
  fileLock lk;
  return readAll();
}

std::pair<std::vector<persistedXfer>, bool> prunePersisted(std::vector<persistedXfer> rows, std::int64_t now) {
  auto old = [now](const persistedXfer& x) { return x.savedAt != 0 && now - x.savedAt > kPersistMaxAgeSec; };
  const auto before = rows.size();
  std::erase_if(rows, old);
  const bool dropped = rows.size() != before;
  return {std::move(rows), dropped};
}

void saveXfersForHost(std::string_view host, const std::vector<persistedXfer>& rows) {
  if (host.empty()) return;
  fileLock lk;
  auto all = readAll();
  std::erase_if(all, [&](const persistedXfer& x) { return x.host == host; });
  all = prunePersisted(std::move(all), nowUnix()).first;
  const std::size_t n = std::min(rows.size(), kPersistMaxRows);
  all.insert(all.end(), rows.begin(), rows.begin() + std::ptrdiff_t(n));
  writeAll(all);
}

std::vector<persistedXfer> loadPrunedPersistedXfers() {
  fileLock lk;
  auto [rows, dropped] = prunePersisted(readAll(), nowUnix());
  if (dropped) writeAll(rows);
  return rows;
}

}  // namespace viewerapp
