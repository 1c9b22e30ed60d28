/*
 * Serves a real folder to a viewer over a host session: answers listing, delete and "fsx-"
 * requests, streams downloads, and receives uploads into ".part" copies that are renamed once they
 * check out. attach hooks one shared Session into the control handlers and channel 3; uploads run
 * frame by frame in the channel handler, while downloads and delayed or held answers run on
 * threads that later starts and stop joins. Viewer paths are split by elements and then resolved
 * under rootFd_ by openBeneath, directly or through parentOf. Faults and counters are shared by
 * the sessions under mu_, and code that waits, sends or calls back first copies what it needs and
 * lets the lock go.
 */
#include "testkit/host/files_host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/feed_thread.hpp"
#include "base/write_behind.hpp"
#include "testkit/host/host_double.hpp"
#include "ucd/ucd.hpp"

namespace testkit {

namespace {

constexpr std::size_t kFrame = 131072;           // data bytes per frame the host sends
constexpr std::int64_t kMaxRead = 4 << 20;       // most bytes one "fsx-read" answers

// The host's own SHA-256 of a stream, worked out on a thread of its own
// behind the one that reads or writes the file, as a host that keeps up
// with a fast link would.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // The digest must be initialised before the feed exists, since the feed's callback updates
    // ctx_ from another thread.
    EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
    feed_ = std::make_unique<base::FeedThread>([this](base::ByteView b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); });
  }
  ~Sha256() {
    // The feed goes first: its callback still uses ctx_, which the next line frees.
    feed_.reset();
    EVP_MD_CTX_free(ctx_);
  }
  // The callback holds this object's address, so a copy would share the context and free it twice.
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* p, std::size_t n) {
    if (n) feed_->feed(base::ByteView(static_cast<const std::uint8_t*>(p), n));
  }
  // Room to read up to n bytes straight into, and the first n of them
  // summed (see base::FeedThread::claim).
  std::span<std::uint8_t> claim(std::size_t n) { return feed_->claim(n); }
  void commit(std::size_t n) { feed_->commit(n); }
  // Ends the digest, so it is called once, after the last add or commit.
  std::string hex() {
    // Bytes still queued behind the feed have to be in the digest before it is finished.
    feed_->drain();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; i++) {
      // High half first, then the low one: the byte 0x3f becomes "3f", and the 32 bytes of a
      // SHA-256 become 64 characters.
      s += digits[out[i] >> 4];
      s += digits[out[i] & 15];
    }
    return s;
  }

 private:
  EVP_MD_CTX* ctx_;
  std::unique_ptr<base::FeedThread> feed_;
};

std::string errText(int err) {
  std::string s = std::strerror(err);
  // Puts the system's text in the style of the other messages: "No such file or directory" becomes
  // "no such file or directory". The cast matters because tolower is undefined for negative char
  // values.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// A file descriptor closed with its owner.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // The source is left with -1, so exactly one of the two closes the descriptor.
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

// One element of a path or a name: not empty, not "." or "..", no
// separator, no NUL or other control character. With slashOnly (a host
// whose file system takes "\\" in a name) a backslash is a character.
bool goodElement(std::string_view e, bool slashOnly = false) {
  if (e.empty() || e == "." || e == "..") return false;
  // Taken as unsigned, the bytes of UTF-8 names (0x80 and up) do not compare as below 0x20 and so
  // pass.
  for (unsigned char c : e)
    if (c < 0x20 || c == 0x7f || c == '/' || (c == '\\' && !slashOnly)) return false;
  return true;
}

// A path of the host taken apart by both separators (by "/" alone with
// slashOnly); "." and empty elements are dropped, anything else that is
// not a good element refuses the whole path.
std::optional<std::vector<std::string>> elements(std::string_view path, bool slashOnly = false) {
  // "/a//./b/" gives {"a", "b"}, while "/a/../b" gives nullopt. An empty path or "/" gives an
  // empty vector, which callers take as the root, so it must be kept apart from a refusal.
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&]() -> bool {
    if (cur.empty() || cur == ".") {
      cur.clear();
      return true;
    }
    if (!goodElement(cur, slashOnly)) return false;
    out.push_back(std::move(cur));
    // A moved-from string has no promised content, so it is cleared before the next element is
    // gathered.
    cur.clear();
    return true;
  };
  for (char c : path) {
    if (c == '/' || (c == '\\' && !slashOnly)) {
      if (!flush()) return std::nullopt;
    } else {
      cur += c;
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

// Joins the first n elements: of {"a", "b", "c"}, n = 2 gives "a/b", the parent, and n = 3 the
// item itself. With n = 0 the answer is ".", because an empty path cannot be opened; callers turn
// "." back into "" before they show it.
std::string relOf(const std::vector<std::string>& els, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; i++) {
    if (i) r += '/';
    r += els[i];
  }
  return r.empty() ? "." : r;
}

// Opens a path beneath the root; no link is followed on the way or at the
// end, and nothing above the root can be reached.
int openBeneath(int root, const std::string& rel, int flags, mode_t mode = 0) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a mode that is not zero when nothing is to be created, so callers may pass one
  // regardless.
  how.mode = (flags & O_CREAT) ? mode : 0;
  // A link on the way fails with ELOOP and a step out of the root with EXDEV; fsx and runDownload
  // count both as refused names.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    // openat2 may ask for another try when the tree changes during the lookup; any other failure
    // goes back with errno intact for the caller to read.
    if (fd < 0 && errno == EAGAIN) continue;
    return static_cast<int>(fd);
  }
}

// The parent folder of an item, opened beneath the root, and the item's
// name. The root itself has no parent.
struct Parent {
  Fd dir;
  std::string leaf;
  int err = 0;  // errno of a failure; EINVAL for a bad path
};

Parent parentOf(int root, std::string_view path, bool slashOnly) {
  Parent p;
  auto els = elements(path, slashOnly);
  if (!els || els->empty()) {
    p.err = EINVAL;
    return p;
  }
  // For "a/b/c" this opens "a/b" and leaves "c" as the leaf; for "c" alone it opens the root. An
  // O_PATH descriptor is enough, as it only serves as the base of the *at calls.
  p.dir = Fd(openBeneath(root, relOf(*els, els->size() - 1), O_PATH | O_DIRECTORY));
  if (!p.dir) p.err = errno;
  p.leaf = els->back();
  return p;
}

// err is written on failure only, so the caller sets it to 0 beforehand.
std::vector<wire::DirEntry> listFolder(int dirFd, int& err) {
  std::vector<wire::DirEntry> out;
  // dirFd comes from O_PATH and cannot be read, so the folder is opened again through it for
  // reading.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return out;
  }
  // On success the DIR owns fd and closedir closes it; only the failure path below closes it by
  // hand.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    err = errno;
    ::close(fd);
    return out;
  }
  while (auto* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    // An item removed between readdir and this call is left out instead of failing the whole
    // listing.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;  // the host does not share links
    wire::DirEntry de;
    de.Name = std::string(n);
    de.IsDir = S_ISDIR(st.st_mode);
    de.Size = de.IsDir ? 0 : st.st_size;
    de.Mtime = st.st_mtim.tv_sec;
    de.Hidden = n.front() == '.';
    out.push_back(std::move(de));
  }
  ::closedir(d);
  return out;
}

// Removes an item and, for a folder, everything in it, without following
// links.
int removeAt(int dirFd, const std::string& name) {
  // Returns 0 or an errno. Each level of folders keeps one descriptor open while its children are
  // removed.
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // The stat does not follow links, so a link to a folder lands here and only the link itself is
  // removed.
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : errno;
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return errno;
  }
  // The names are gathered first so that the folder does not change while readdir is walking it.
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int err = 0;
  // One failure does not stop the others from being removed; the last error is returned and the
  // folder itself then stays.
  for (const auto& n : names)
    if (int e = removeAt(fd, n)) err = e;
  ::closedir(d);
  if (err) return err;
  return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

wire::Msg kindOf(std::string kind) {
  wire::Msg m;
  m.Kind = std::move(kind);
  return m;
}

}  // namespace

// The upload a session is receiving.
struct FileHost::Upload {
  Fd dir;    // the destination folder
  Fd part;   // the ".part" copy
  std::string name, path, partName;
  std::int64_t size = 0;     // the whole file, as announced
  // Starts at 0 for a continued upload too: the bytes already in the ".part" copy do not count,
  // and the drop and stall points are measured from here.
  std::int64_t streamed = 0;  // data bytes of this stream
  bool overwrite = false;
  bool ignoring = false;  // refused: the rest of its data is dropped
  Sha256 sum;
  // Keeps a large upload's ".part" copy from filling memory; a failure
  // only ends the writing behind (the size check at "file-end" still
  // judges the copy).
  base::WriteBehind behind;
};

// The file side of one session.
struct FileHost::Session {
  std::weak_ptr<HostSession> session;
  std::unique_ptr<Upload> up;  // read loop only
  std::mutex dlMu;             // one download at a time
  // Each "fs-get" takes the next number, and "fs-cancel" copies the latest one into cancelUpTo,
  // which stops all requests up to it. After three requests and a cancel the mark is 3, so a
  // fourth request, numbered 4, still runs.
  std::atomic<std::int64_t> getSeq{0};
  std::atomic<std::int64_t> cancelUpTo{0};
  // The folder the viewer listed last (its elements beneath the root): the
  // one its pane shows, whose changes the host lists unasked.
  std::mutex openMu;
  // Stays nullopt until a listing has succeeded; the root is an empty vector, which is a different
  // state.
  std::optional<std::vector<std::string>> open;
};

FileHost::FileHost(std::filesystem::path root) : root_(std::move(root)) {
  // This descriptor only anchors lookups, so O_PATH will do; reading the root goes through a
  // second open in listFolder.
  rootFd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd_ < 0) throw std::runtime_error("file host: cannot open " + root_.string());
}

FileHost::~FileHost() {
  stop();
  ::close(rootFd_);
}

void FileHost::stop() {
  // Fired before the list is taken: later checks it under mu_, so a thread is either in the list
  // by the swap or not started at all.
  stop_.fire();
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(mu_);
    ts.swap(threads_);
  }
  // Joined without mu_, since the threads take that lock themselves and would otherwise never
  // finish.
  for (auto& t : ts)
    if (t.joinable()) t.join();
}

void FileHost::serve(HostDouble& host) {
  // The handler keeps a plain pointer to this object, which therefore has to outlive the sessions
  // that call it.
  host.onSession([this](HostSession& s) { attach(s); });
}

void FileHost::setFaults(FileFaults f) {
  std::lock_guard lk(mu_);
  faults_ = std::move(f);
}

FileFaults FileHost::faults() const {
  std::lock_guard lk(mu_);
  return faults_;
}

FileStats FileHost::stats() const {
  std::lock_guard lk(mu_);
  return stats_;
}

bool FileHost::waitStats(const std::function<bool(const FileStats&)>& pred, base::Duration wait) const {
  std::unique_lock lk(mu_);
  // pred runs with mu_ held, so it must not call stats, faults or anything else here that locks
  // it. The result is false if pred still fails when the time is up.
  return cv_.wait_for(lk, wait, [&] { return pred(stats_); });
}

// Gives the absolute form used in answers, counters and the keys of listErrors: "sub//x/" becomes
// "/sub/x". The root, and a path that elements refuses, become "/".
std::string FileHost::remotePath(std::string_view rel) {
  std::string p = "/";
  auto els = elements(rel);
  if (els) p += relOf(*els, els->size()) == "." ? "" : relOf(*els, els->size());
  return p;
}

void FileHost::releaseFsx() { releaseFsx_.fire(); }

void FileHost::releaseStalls() { releaseStalls_.fire(); }
// A count and not a flag: a stalled upload compares it with the value it saw on stalling, so one
// release frees those waiting now and not one that stalls later.
void FileHost::releaseStall() { ++stallsLetGo_; }

void FileHost::say(const std::string& line) const {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard lk(mu_);
    // Copied and then called without the lock, so the callback may itself use this object.
    f = faults_.said;
  }
  if (f) f(line);
}

void FileHost::setSlashOnly(bool on) { slashOnly_.store(on); }

void FileHost::refused() {
  change([](FileStats& s) { s.refusedNames++; });
}

// Runs fn on a thread of its own after the delay, unless the host stops first. fn may outlive the
// caller's frame, so it has to own what it uses; callers capture the session as a shared pointer.
void FileHost::later(base::Duration delay, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  if (stop_.fired()) return;
  threads_.emplace_back([this, delay, fn = std::move(fn)] {
    // waitFor gives true when the stop fires during the wait, which drops fn without running it.
    if (delay > base::Duration::zero() && stop_.waitFor(delay)) return;
    if (!stop_.fired()) fn();
  });
}

void FileHost::attach(HostSession& s) {
  auto st = std::make_shared<Session>();
  // Weak because the session's handlers hold st: a shared pointer back would keep both alive for
  // good.
  st->session = s.weak_from_this();
  // A new request kind needs an entry here as well as its branch in fsx; onCtrl sends whatever it
  // does not name itself down the "fsx-" path.
  for (const char* kind : {"fs-list", "fs-get", "fs-cancel", "fs-delete", "fsx-stat", "fsx-statfs", "fsx-readdir",
                           "fsx-read", "fsx-write", "fsx-create", "fsx-truncate", "fsx-unlink", "fsx-mkdir",
                           "fsx-rmdir", "fsx-rename", "fsx-droptarget"})
    s.onCtrl(kind, [this, st](HostSession& hs, const wire::Msg& m) { onCtrl(hs, st, m); });
  s.onChannel(3, [this, st](HostSession& hs, base::ByteView p) { onFileChannel(hs, st, p); });
}

// ---- Control requests.

void FileHost::onCtrl(HostSession& s, const std::shared_ptr<Session>& st, const wire::Msg& m) {
  if (m.Kind == "fs-list") {
    fsList(s, *st, m);
  } else if (m.Kind == "fs-get") {
    change([&](FileStats& x) {
      x.askedOffsets.push_back(m.Offset);
      x.getNames.push_back(m.Name);
    });
    const FileFaults f = faults();
    if (f.silentGet) return;
    wire::Msg req = m;
    // Numbered here and not on the download's thread, so that a cancel arriving during getDelay
    // already covers this request. Count is borrowed in a private copy of the message to carry the
    // number to runDownload.
    req.Count = ++st->getSeq;  // this request's place among the session's
    auto self = s.shared_from_this();
    later(f.getDelay, [this, self, st, req] { runDownload(self, st, req); });
  } else if (m.Kind == "fs-cancel") {
    st->cancelUpTo = st->getSeq.load();
  } else if (m.Kind == "fs-delete") {
    change([&](FileStats& x) { x.deleteNames.push_back(m.Name); });
    // With ignoreDeletes the item stays, and the listing that follows still shows it.
    if (!faults().ignoreDeletes) fsDelete(m);
    // A host shows the folder it was asked to change when the viewer has it
    // open: its listing follows, unasked (a delete has no answer of its own).
    sendListingOf(s, *st, m.Path);
  } else {
    change([](FileStats& x) { x.fsxCalls++; });
    const FileFaults f = faults();
    if (f.silentFsx) return;
    if (f.holdFsx && f.holdFsx(m)) {
      change([](FileStats& x) { x.heldFsx++; });
      // Keeps the session alive while the request waits on its own thread. If the host stops
      // meanwhile, the request goes unanswered.
      auto self = s.shared_from_this();
      later({}, [this, self, st, m] {
        while (!releaseFsx_.fired())
          if (stop_.waitFor(std::chrono::milliseconds(5))) return;
        answerFsx(*self, *st, m);
      });
      return;
    }
    if (f.fsxDelay > base::Duration::zero()) {
      auto self = s.shared_from_this();
      // Each delayed request has its own thread, so answers may overtake one another; the viewer
      // tells them apart by the ID that fsx copies over.
      later(f.fsxDelay, [this, self, st, m] { answerFsx(*self, *st, m); });
    } else {
      answerFsx(s, *st, m);
    }
  }
}

void FileHost::fsList(HostSession& s, Session& st, const wire::Msg& m) {
  change([](FileStats& x) { x.listings++; });
  std::string want = m.Path;
  if (!m.Name.empty()) want += "/" + m.Name;
  auto els = elements(want, slashOnly_.load());
  // The name is checked by itself too, because joined to the path a name such as "a/b" would pass
  // as two good elements.
  if (!els || (!m.Name.empty() && !goodElement(m.Name, slashOnly_.load()))) {
    refused();
    wire::Msg out = kindOf("fs-listing");
    out.ID = m.ID;
    out.Path = m.Path;
    out.Error = "invalid path";
    (void)s.sendCtrl(out);
    return;
  }
  const std::string rel = relOf(*els, els->size());
  change([&](FileStats& x) { x.listedFolders.push_back(remotePath(rel == "." ? "" : rel)); });
  wire::Msg out = listingOf(*els);
  out.ID = m.ID;
  // A failed listing leaves the recorded folder as it was, so unasked listings keep following the
  // last one that was shown.
  if (out.Error.empty()) {
    std::lock_guard lk(st.openMu);
    st.open = *els;
  }
  (void)s.sendCtrl(out);
}

void FileHost::sendListingOf(HostSession& s, Session& st, std::string_view folder) {
  auto els = elements(folder, slashOnly_.load());
  if (els) sendIfOpen(s, st, *els);
}

void FileHost::sendIfOpen(HostSession& s, Session& st, const std::vector<std::string>& els) {
  // Another folder's listing would move the viewer's pane away from the
  // folder it shows (a listing without id is taken while one is awaited).
  {
    std::lock_guard lk(st.openMu);
    // An unset open equals no vector, not even the root's empty one, so nothing is sent before the
    // first successful listing. The lock ends with this block, ahead of the disk work and the
    // send.
    if (st.open != els) return;
  }
  (void)s.sendCtrl(listingOf(els));
}

wire::Msg FileHost::listingOf(const std::vector<std::string>& els) {
  wire::Msg out = kindOf("fs-listing");
  const std::string rel = relOf(els, els.size());
  out.Path = remotePath(rel == "." ? "" : rel);
  // The parent of "/a/b" is "/a" and that of "/a" is "/"; the root gets an empty one. The empty
  // check also keeps size() - 1 from wrapping round.
  out.Parent = els.empty() ? "" : remotePath(relOf(els, els.size() - 1) == "." ? "" : relOf(els, els.size() - 1));
  if (auto why = listError(els)) {
    out.Error = *why;
    return out;
  }
  Fd dir(openBeneath(rootFd_, rel, O_PATH | O_DIRECTORY));
  int err = dir ? 0 : errno;
  if (dir) out.Entries = listFolder(dir.fd, err);
  if (err) {
    // Entries read before an error are dropped, so an answer carries either entries or an error.
    out.Entries.clear();
    out.Error = errText(err);
  } else {
    const auto extra = faults().extraEntries;
    out.Entries.insert(out.Entries.end(), extra.begin(), extra.end());
  }
  return out;
}

// Gives the error set for a folder, looked up by its full path such as "/a/b", or "/" for the
// root. Both listing requests ask here before they touch the disk.
std::optional<std::string> FileHost::listError(const std::vector<std::string>& els) {
  const std::string rel = relOf(els, els.size());
  const std::string path = remotePath(rel == "." ? "" : rel);
  std::optional<std::string> why;
  {
    std::lock_guard lk(mu_);
    const auto it = faults_.listErrors.find(path);
    if (it != faults_.listErrors.end()) why = it->second;
  }
  // Outside the block above because say locks mu_ again.
  if (why) say(fmt::format("listing of {} refused: {}", path, *why));
  return why;
}

void FileHost::fsDelete(const wire::Msg& m) {
  // removeAt takes the name as it is and removes whole trees, so "", ".." or a name with a
  // separator has to be stopped here.
  if (!goodElement(m.Name, slashOnly_.load())) {
    refused();
    return;
  }
  auto els = elements(m.Path, slashOnly_.load());
  if (!els) {
    refused();
    return;
  }
  Fd dir(openBeneath(rootFd_, relOf(*els, els->size()), O_PATH | O_DIRECTORY));
  if (dir) (void)removeAt(dir.fd, m.Name);
}

void FileHost::answerFsx(HostSession& s, Session& st, const wire::Msg& m) {
  // The answer goes out ahead of the unasked listing. After a "fsx-mkdir" of "/a/b" the listing is
  // that of "/a", and only if the viewer has it open.
  const wire::Msg r = fsx(m);
  (void)s.sendCtrl(r);
  // A host shows the folder it changed: its listing follows, unasked.
  if (!r.Error.empty() || (m.Kind != "fsx-mkdir" && m.Kind != "fsx-rename")) return;
  auto els = elements(m.Path, slashOnly_.load());
  if (!els || els->empty()) return;
  els->pop_back();
  sendIfOpen(s, st, *els);
}

wire::Msg FileHost::fsx(const wire::Msg& m) {
  wire::Msg r = kindOf("fsx-r");
  r.ID = m.ID;
  {
    const FileFaults f = faults();
    // A configured error wins over everything else, before the path is even looked at, so nothing
    // on disk changes.
    if (auto it = f.fsxErrors.find(m.Kind); it != f.fsxErrors.end()) {
      r.Error = it->second;
      return r;
    }
    if (m.Kind == "fsx-droptarget") {
      r.Path = f.dropTarget;
      return r;
    }
  }
  // Fills in the error and hands back the reply. EINVAL stands for a path that elements or
  // parentOf turned down; EXDEV and ELOOP come from the lookup rules of openBeneath.
  auto fail = [&](int err) {
    if (err == EINVAL || err == EXDEV || err == ELOOP) refused();
    r.Error = err == EINVAL ? "invalid path" : errText(err);
    return r;
  };
  auto els = elements(m.Path, slashOnly_.load());
  if (!els) return fail(EINVAL);
  const std::string rel = relOf(*els, els->size());

  if (m.Kind == "fsx-stat") {
    struct stat st {};
    // The root has no parent, so parentOf would refuse it; its own descriptor is asked instead.
    if (els->empty()) {
      if (::fstat(rootFd_, &st) != 0) return fail(errno);
    } else {
      Parent p = parentOf(rootFd_, m.Path, slashOnly_.load());
      if (p.err == ENOENT || p.err == ENOTDIR) return r;  // exists false
      if (p.err) return fail(p.err);
      if (::fstatat(p.dir.fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return fail(errno);
        // A file system that ignores case finds the item under another
        // case of its name.
        bool found = false;
        // Tried only after the exact name was not found: with "README" on disk, a request for
        // "Readme" then reports the first entry that folds to the same name.
        if (faults().caseBlindStat) {
          int err = 0;
          for (const auto& e : listFolder(p.dir.fd, err))
            if (ucd::equalFold(e.Name, p.leaf) &&
                ::fstatat(p.dir.fd, e.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
              found = true;
              break;
            }
        }
        if (!found) return r;
      }
    }
    r.Exists = true;
    r.IsDir = S_ISDIR(st.st_mode);
    r.Size = r.IsDir ? 0 : st.st_size;
    r.Mtime = st.st_mtim.tv_sec;
    return r;
  }
  if (m.Kind == "fsx-statfs") {
    struct statvfs v {};
    if (::fstatvfs(rootFd_, &v) != 0) return fail(errno);
    // Blocks times fragment size: 1000 blocks of 4096 bytes give 4096000. Free takes f_bavail, the
    // space open to ordinary users, without the reserved part.
    r.Total = static_cast<std::int64_t>(v.f_blocks * v.f_frsize);
    r.Free = static_cast<std::int64_t>(v.f_bavail * v.f_frsize);
    return r;
  }
  if (m.Kind == "fsx-readdir") {
    change([&](FileStats& x) { x.listedFolders.push_back(remotePath(rel == "." ? "" : rel)); });
    if (auto why = listError(*els)) {
      r.Error = *why;
      return r;
    }
    Fd dir(openBeneath(rootFd_, rel, O_PATH | O_DIRECTORY));
    if (!dir) return fail(errno);
    int err = 0;
    r.Entries = listFolder(dir.fd, err);
    if (err) return fail(err);
    const auto extra = faults().extraEntries;
    r.Entries.insert(r.Entries.end(), extra.begin(), extra.end());
    return r;
  }
  if (m.Kind == "fsx-read") {
    Fd f(openBeneath(rootFd_, rel, O_RDONLY));
    if (!f) return fail(errno);
    // A negative length becomes 0, and a request for 10 MiB is cut to 4 MiB, so the viewer cannot
    // choose how much is allocated.
    const std::int64_t want = std::clamp<std::int64_t>(m.Length, 0, kMaxRead);
    base::Bytes buf(static_cast<std::size_t>(want));
    const ssize_t n = ::pread(f.fd, buf.data(), buf.size(), m.Offset);
    if (n < 0) return fail(errno);
    // Near the end of the file fewer bytes come back than were asked for; at or past the end n is
    // 0, which is an answer without data and not an error.
    buf.resize(static_cast<std::size_t>(n));
    r.Data = base::base64Encode(buf);
    return r;
  }
  if (m.Kind == "fsx-write") {
    auto data = base::base64Decode(m.Data);
    if (!data) {
      r.Error = "invalid data";
      return r;
    }
    // Opened without O_CREAT: the file has to exist already, for example from an "fsx-create".
    Fd f(openBeneath(rootFd_, rel, O_WRONLY));
    if (!f) return fail(errno);
    const ssize_t n = ::pwrite(f.fd, data->data(), data->size(), m.Offset);
    if (n < 0) return fail(errno);
    // pwrite may take less than it was given, so the count is reported and not assumed.
    r.N = n;
    return r;
  }
  if (m.Kind == "fsx-create" || m.Kind == "fsx-truncate") {
    if (els->empty()) return fail(EISDIR);
    // Create also empties a file that exists. Truncate needs an existing one and sets it to
    // m.Size, padding with zeros when that is larger.
    const int flags = m.Kind == "fsx-create" ? (O_WRONLY | O_CREAT | O_TRUNC) : O_WRONLY;
    Fd f(openBeneath(rootFd_, rel, flags, 0644));
    if (!f) return fail(errno);
    if (m.Kind == "fsx-truncate" && ::ftruncate(f.fd, m.Size) != 0) return fail(errno);
    return r;
  }
  // The requests below act on a name inside its parent folder, so the root is refused here with
  // EINVAL.
  Parent p = parentOf(rootFd_, m.Path, slashOnly_.load());
  if (p.err) return fail(p.err);
  if (m.Kind == "fsx-unlink") {
    if (::unlinkat(p.dir.fd, p.leaf.c_str(), 0) != 0) return fail(errno);
    return r;
  }
  if (m.Kind == "fsx-rmdir") {
    // Removes an empty folder only, unlike "fs-delete", which clears everything inside it.
    if (::unlinkat(p.dir.fd, p.leaf.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
    return r;
  }
  if (m.Kind == "fsx-mkdir") {
    if (::mkdirat(p.dir.fd, p.leaf.c_str(), 0755) != 0) return fail(errno);
    return r;
  }
  if (m.Kind == "fsx-rename") {
    Parent q = parentOf(rootFd_, m.To, slashOnly_.load());
    if (q.err) return fail(q.err);
    // An existing file under the new name is replaced in one step, as rename does.
    if (::renameat(p.dir.fd, p.leaf.c_str(), q.dir.fd, q.leaf.c_str()) != 0) return fail(errno);
    return r;
  }
  r.Error = "unknown request";
  return r;
}

// ---- Downloads, one thread per request, one at a time per session.

void FileHost::runDownload(const std::shared_ptr<HostSession>& s, const std::shared_ptr<Session>& st, wire::Msg m) {
  std::lock_guard one(st->dlMu);
  const std::int64_t seq = m.Count;
  auto canceled = [&] { return st->cancelUpTo.load() >= seq; };
  // Checked once the lock is held, so a request cancelled while an earlier download ran ends
  // without a message.
  if (canceled()) return;

  FileFaults f;
  bool refuse = false;
  {
    std::lock_guard lk(mu_);
    // The count is used up under the same lock that copies the faults, so two downloads cannot
    // both spend one refusal.
    if (faults_.refuseDownloads > 0) {
      faults_.refuseDownloads--;
      refuse = true;
    }
    f = faults_;
  }
  auto error = [&](std::string text, std::string reason = {}) {
    wire::Msg e = kindOf("fs-error");
    if (!f.refuseDownloadUnnamed) e.Name = m.Name;
    e.Error = std::move(text);
    e.Reason = std::move(reason);
    (void)s->sendCtrl(e);
  };
  if (refuse) {
    error(f.refuseDownloadText, f.refuseDownloadReason);
    return;
  }
  auto els = elements(m.Path, slashOnly_.load());
  if (!els || !goodElement(m.Name, slashOnly_.load())) {
    refused();
    error("invalid name");
    return;
  }
  els->push_back(m.Name);
  Fd file(openBeneath(rootFd_, relOf(*els, els->size()), O_RDONLY));
  if (!file) {
    if (errno == ELOOP || errno == EXDEV) refused();
    error(errText(errno));
    return;
  }
  struct stat sb {};
  if (::fstat(file.fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    error("not a file");
    return;
  }
  std::int64_t start = 0;
  // Continues only if the offset lies within the file and its time, in whole seconds, is the one
  // the viewer saw. For a file of 1000 bytes, offset 400 with the same time starts at 400; offset
  // 1200 or another time starts at 0. An offset of 1000 is allowed and leads straight to
  // "download-end".
  if (!f.neverContinue && m.Offset > 0 && m.Offset <= sb.st_size && m.Mtime != 0 && m.Mtime == sb.st_mtim.tv_sec)
    start = m.Offset;
  // A set beginOffset overrides the choice above, whatever the viewer asked for.
  if (f.beginOffset >= 0) start = f.beginOffset;
  change([&](FileStats& x) {
    x.downloadsBegun++;
    x.downloadOffsets.push_back(start);
  });
  wire::Msg begin = kindOf("download-begin");
  begin.ID = m.ID;
  begin.Name = m.Name;
  begin.Size = sb.st_size - f.understateDownloadSize;
  begin.Offset = start;
  begin.Mtime = sb.st_mtim.tv_sec;
  if (!s->sendFileMeta(begin)) return;

  bool corrupt = false, wrongSum = false;
  {
    std::lock_guard lk(mu_);
    // Spent only after "download-begin" has gone out, so a request that failed earlier leaves
    // these counts for the next one.
    if (faults_.corruptDownloads > 0) {
      faults_.corruptDownloads--;
      corrupt = true;
    }
    if (faults_.wrongDownloadSums > 0) {
      faults_.wrongDownloadSums--;
      wrongSum = true;
    }
  }
  // Each frame is read straight into the sum's buffer and sent from there,
  // then summed; a frame to corrupt goes out from a copy.
  Sha256 sum;
  std::vector<std::uint8_t> spoilt;
  std::int64_t at = start, sent = 0;
  for (;;) {
    if (stop_.fired()) return;
    if (canceled()) {
      change([](FileStats& x) { x.downloadsCanceled++; });
      (void)s->sendFileMeta(kindOf("download-cancel"));
      return;
    }
    const std::span<std::uint8_t> room = sum.claim(kFrame);
    const ssize_t n = ::pread(file.fd, room.data(), room.size(), at);
    if (n < 0) {
      error(errText(errno));
      return;
    }
    // The end is where the file ends now, not the size announced in "download-begin".
    if (n == 0) break;
    base::ByteView data(room.data(), std::size_t(n));
    if (corrupt) {
      // Only the copy is changed, and the sum is taken from the untouched buffer, so the viewer's
      // own sum cannot match. XOR with a value that is not zero is sure to alter the byte.
      spoilt.assign(data.begin(), data.end());
      spoilt[0] ^= 0x5a;
      data = spoilt;
      corrupt = false;
    }
    const std::uint8_t tag[1] = {'b'};
    const base::ByteView head(tag, 1);
    std::int64_t dropAt = -1;
    base::Duration pace{};
    {
      std::lock_guard lk(mu_);
      pace = faults_.downloadPace;
      dropAt = faults_.dropDownloadAfter;
      // Disarmed under the lock, so one download takes the drop and a retry gets through.
      if (dropAt >= 0 && sent + n >= dropAt) faults_.dropDownloadAfter = -1;
    }
    if (dropAt >= 0 && sent + n >= dropAt) {
      // The part before the drop point still goes out, then the link dies.
      const auto keep = static_cast<std::size_t>(dropAt - sent);
      if (keep > 0) (void)s->send(3, head, data.first(keep));
      s->abort();
      return;
    }
    std::int64_t failAt = -1;
    {
      std::lock_guard lk(mu_);
      failAt = faults_.errorDownloadAfter;
      if (failAt >= 0 && sent + n >= failAt) faults_.errorDownloadAfter = -1;
    }
    if (failAt >= 0 && sent + n >= failAt) {
      // The part before that point goes out, then the host gives up on the
      // file with an error of its own.
      const auto keep = static_cast<std::size_t>(failAt - sent);
      if (keep > 0) (void)s->send(3, head, data.first(keep));
      // Changes this download's own copy of the faults, so that this error does name the file.
      f.refuseDownloadUnnamed = false;
      error(f.errorDownloadText);
      return;
    }
    if (pace > base::Duration::zero() && stop_.waitFor(pace)) return;
    if (!s->send(3, head, data)) return;
    sum.commit(std::size_t(n));
    at += n;
    sent += n;
  }
  wire::Msg end = kindOf("download-end");
  end.ID = m.ID;
  // Size and sum cover the bytes of this stream alone: a download continued at 400 of 1000 reports
  // 600. Uploads differ, as their sum spans the whole file.
  end.Size = sent;
  if (!f.noDownloadSums) end.Sum = wrongSum ? std::string(64, '0') : sum.hex();
  if (s->sendFileMeta(end)) change([](FileStats& x) { x.downloadsCompleted++; });
}

// ---- Uploads, on the session's read loop.

void FileHost::onFileChannel(HostSession& s, const std::shared_ptr<Session>& st, base::ByteView payload) {
  if (payload.empty()) return;
  // The first byte tells the frames apart: 'j' starts a control message, anything else is file
  // data.
  if (payload[0] != 'j') {
    fileData(s, *st, payload.subspan(1));
    return;
  }
  auto m = wire::decode(base::asString(payload.subspan(1)));
  if (!m) return;
  if (m->Kind == "file-begin") {
    fileBegin(s, *st, *m);
  } else if (m->Kind == "file-end") {
    fileEnd(s, *st, *m);
  } else if (m->Kind == "file-cancel") {
    if (st->up) {
      // An upload refused before its folder was opened has no dir, and so no copy to remove.
      if (st->up->dir) (void)::unlinkat(st->up->dir.fd, st->up->partName.c_str(), 0);
      st->up.reset();
      change([](FileStats& x) { x.uploadsCanceled++; });
    }
  }
}

void FileHost::fileBegin(HostSession& s, Session& st, const wire::Msg& m) {
  change([&](FileStats& x) {
    x.uploadsBegun++;
    x.uploadOffsets.push_back(m.Offset);
    x.uploadNames.push_back(m.Name);
  });
  auto up = std::make_unique<Upload>();
  up->name = m.Name;
  up->path = m.Path;
  up->size = m.Size;
  up->overwrite = m.Overwrite;
  up->partName = m.Name + ".part";
  // Answers once and keeps the upload in the session as ignoring, so the data and "file-end"
  // already on their way are swallowed without a second answer. It moves up away, so callers
  // return right after it.
  auto refuse = [&](std::string text, std::string reason = {}) {
    wire::Msg r = kindOf("file-result");
    r.Name = m.Name;
    r.Path = m.Path;
    r.Error = std::move(text);
    r.Reason = std::move(reason);
    change([](FileStats& x) { x.uploadsRefused++; });
    (void)s.sendCtrl(r);
    up->ignoring = true;
    up->part.reset();
    st.up = std::move(up);
  };
  bool refuseNow = false;
  std::string text, reason;
  {
    std::lock_guard lk(mu_);
    if (faults_.refuseUploadsAtBegin > 0) {
      faults_.refuseUploadsAtBegin--;
      refuseNow = true;
      text = faults_.refuseUploadText;
      reason = faults_.refuseUploadReason;
    }
  }
  if (refuseNow) return refuse(text, reason);
  auto els = elements(m.Path, slashOnly_.load());
  if (!els || !goodElement(m.Name, slashOnly_.load())) {
    refused();
    return refuse("invalid name");
  }
  up->dir = Fd(openBeneath(rootFd_, relOf(*els, els->size()), O_PATH | O_DIRECTORY));
  if (!up->dir) return refuse(errText(errno));
  struct stat fin {};
  // Links are not followed, so even a dangling link under that name counts as an existing file.
  if (!m.Overwrite && ::fstatat(up->dir.fd, m.Name.c_str(), &fin, AT_SYMLINK_NOFOLLOW) == 0)
    return refuse("the file exists");
  if (m.Offset < 0 || m.Offset > m.Size) return refuse("invalid offset");
  if (m.Offset > 0) {
    up->part = Fd(::openat(up->dir.fd, up->partName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!up->part) return refuse(errText(errno));
    struct stat ps {};
    // The copy must hold exactly the bytes the viewer means to skip; a longer or shorter one would
    // leave stale data or a gap.
    if (::fstat(up->part.fd, &ps) != 0 || !S_ISREG(ps.st_mode) || ps.st_size != m.Offset)
      return refuse(fmt::format("the partial copy holds {} bytes, not {}", ps.st_size, m.Offset));
    // The bytes on disk are summed again, because the sum checked in fileEnd spans the whole file
    // and not just what this stream adds.
    std::vector<std::uint8_t> buf(kFrame);
    for (std::int64_t at = 0; at < m.Offset;) {
      const ssize_t n = ::pread(up->part.fd, buf.data(), std::min<std::int64_t>(kFrame, m.Offset - at), at);
      if (n <= 0) return refuse("cannot read the partial copy");
      up->sum.add(buf.data(), std::size_t(n));
      at += n;
    }
    // pread leaves the file position at 0, and fileData appends with plain write, so without this
    // the new data would overwrite the start.
    if (::lseek(up->part.fd, m.Offset, SEEK_SET) != m.Offset) return refuse(errText(errno));
    up->behind.begin(m.Offset);
  } else {
    up->part = Fd(::openat(up->dir.fd, up->partName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           0644));
    if (!up->part) return refuse(errText(errno));
  }
  // Replaces an upload that never ended; its descriptors are closed, but its ".part" copy stays on
  // disk.
  st.up = std::move(up);
}

void FileHost::fileData(HostSession& s, Session& st, base::ByteView data) {
  Upload* up = st.up.get();
  if (!up || up->ignoring || !up->part) return;
  std::int64_t dropAt;
  {
    std::lock_guard lk(mu_);
    dropAt = faults_.dropUploadAfter;
    if (dropAt >= 0 && up->streamed + std::int64_t(data.size()) >= dropAt) faults_.dropUploadAfter = -1;
  }
  if (dropAt >= 0 && up->streamed + std::int64_t(data.size()) >= dropAt) {
    // What arrived before the drop point is on disk, as a real host that
    // lost its link would have it.
    data = data.first(static_cast<std::size_t>(dropAt - up->streamed));
    if (!data.empty()) (void)!::write(up->part.fd, data.data(), data.size());
    // Closes the copy without unlinking it, so the viewer can continue from the bytes that
    // arrived.
    st.up.reset();
    s.abort();
    return;
  }
  std::int64_t stallAt;
  {
    std::lock_guard lk(mu_);
    stallAt = faults_.stallUploadAfter;
    if (stallAt >= 0 && up->streamed + std::int64_t(data.size()) >= stallAt) faults_.stallUploadAfter = -1;
  }
  if (stallAt >= 0 && up->streamed + std::int64_t(data.size()) >= stallAt) {
    // The link stalls here: nothing more of this session is read until
    // the stall is released (or the host stops).
    const int letGo = stallsLetGo_.load();  // before it is seen: a release from then on counts
    change([](FileStats& x) { x.stalledUploads++; });
    say(fmt::format("upload of {} stalled at {} bytes", up->name, up->streamed + std::int64_t(data.size())));
    // Once let go, the frame that hit the stall is written below as usual; a stop of the host
    // abandons it.
    while (!releaseStalls_.fired() && stallsLetGo_.load() == letGo)
      if (stop_.waitFor(std::chrono::milliseconds(5))) return;
  }
  std::size_t at = 0;
  while (at < data.size()) {
    // write may take part of the data, so the loop goes on from where it stopped.
    const ssize_t n = ::write(up->part.fd, data.data() + at, data.size() - at);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      wire::Msg r = kindOf("file-result");
      r.Name = up->name;
      r.Path = up->path;
      // A write that takes nothing sets no errno, so it is reported as EIO. Marking the upload as
      // ignoring keeps fileEnd from sending another result.
      r.Error = errText(n < 0 ? errno : EIO);
      (void)s.sendCtrl(r);
      up->ignoring = true;
      return;
    }
    at += std::size_t(n);
  }
  (void)up->behind.wrote(up->part.fd, data.size());
  up->sum.add(data.data(), data.size());
  up->streamed += std::int64_t(data.size());
}

void FileHost::fileEnd(HostSession& s, Session& st, const wire::Msg& m) {
  // Taken out of the session first, so whichever way this ends the session is free for the next
  // "file-begin".
  std::unique_ptr<Upload> up = std::move(st.up);
  if (!up || up->ignoring) return;
  wire::Msg r = kindOf("file-result");
  r.Name = up->name;
  r.Path = up->path;
  struct stat ps {};
  // The size is asked of the disk and not of the byte counter; -1 after a failure cannot match an
  // announced size.
  const std::int64_t have = ::fstat(up->part.fd, &ps) == 0 ? ps.st_size : -1;
  const std::string sum = up->sum.hex();
  up->part.reset();
  FileFaults f;
  bool refuse = false;
  {
    std::lock_guard lk(mu_);
    if (faults_.refuseUploads > 0) {
      faults_.refuseUploads--;
      refuse = true;
    }
    f = faults_;
  }
  // A configured refusal comes first, then the size, then the sum, and the first that applies
  // gives the text. An empty Sum from the viewer skips the last check.
  if (refuse) {
    r.Error = f.refuseUploadText;
    r.Reason = f.refuseUploadReason;
  } else if (have != up->size) {
    r.Error = fmt::format("size mismatch: received {} of {} bytes", have, up->size);
  } else if (!m.Sum.empty() && m.Sum != sum) {
    r.Error = "checksum mismatch";
  }
  if (r.Error.empty()) {
    // Until this rename the data sits under the ".part" name, so the real name appears only with a
    // complete file.
    if (::renameat(up->dir.fd, up->partName.c_str(), up->dir.fd, up->name.c_str()) != 0) r.Error = errText(errno);
  } else {
    // A copy that does not check out is not kept to be continued.
    (void)::unlinkat(up->dir.fd, up->partName.c_str(), 0);
  }
  const bool ok = r.Error.empty();
  // Counted before the answer, so the counters are right even when the result is withheld or late.
  change([&](FileStats& x) { (ok ? x.uploadsConfirmed : x.uploadsRefused)++; });
  // The outcome on disk stands; only the answer is kept back.
  if (f.silentResult) return;
  if (f.resultDelay > base::Duration::zero()) {
    auto self = s.shared_from_this();
    later(f.resultDelay, [self, r] { (void)self->sendCtrl(r); });
  } else {
    (void)s.sendCtrl(r);
  }
}

}  // namespace testkit
