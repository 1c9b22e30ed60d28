/*
 * Every request takes the one mutex, is recorded by note(), which may end it with a scripted
 * error, and only then has its path turned into a key for dirs_ and files_. Tests fill the tree
 * and set the answers through the other methods, which take the same mutex, so they may be called
 * while a mount's threads are asking. The helpers addParents and note lock nothing themselves:
 * their caller must hold mu_, which is not recursive.
 */
#pragma once
// A host's file system in memory behind the drive's request seam, for the
// tests of driveFS and for mounts that need no session: folders and files
// by "/"-separated path, a count of every request by kind, scriptable
// failures and answers, and a cap on the bytes one read answers.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "viewerapp/drive/drivefs.hpp"

namespace drivetest {

class MemHost final : public viewerapp::driveCalls {
 public:
  // The root needs its entry from the start: key("/") is "", and readdir refuses a path that is
  // not in dirs_.
  MemHost() { dirs_.insert(""); }

  // ---- Contents ("" is the root; paths without a leading "/").
  void addDir(const std::string& p) {
    std::lock_guard lk(mu_);
    addParents(p);
    dirs_.insert(p);
  }
  // A path that is already a file gets the new bytes and time in place of the old ones.
  void addFile(const std::string& p, std::string data, std::int64_t mtime = 1700000000) {
    std::lock_guard lk(mu_);
    addParents(p);
    files_[p] = {std::move(data), mtime};
  }
  // The marker for a missing file lets a test tell it from an empty one, which gives "".
  std::string file(const std::string& p) {
    std::lock_guard lk(mu_);
    auto it = files_.find(p);
    return it == files_.end() ? std::string("<none>") : it->second.data;
  }
  bool has(const std::string& p) {
    std::lock_guard lk(mu_);
    return files_.count(p) || dirs_.count(p);
  }

  // ---- Scripting.
  std::map<std::string, int> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  int count(const std::string& kind) {
    std::lock_guard lk(mu_);
    // A kind never asked for gives 0, and the lookup leaves a zero entry that a later calls()
    // shows.
    return calls_[kind];
  }
  std::vector<wire::Msg> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // The failure holds for every later request of the kind; a second call only replaces its text.
  void failKind(const std::string& kind, std::string text = "access denied") {
    std::lock_guard lk(mu_);
    fail_[kind] = std::move(text);
  }
  void setStatfs(std::int64_t total, std::int64_t free) {
    std::lock_guard lk(mu_);
    total_ = total;
    free_ = free;
  }
  void setReadCap(std::int64_t n) {
    std::lock_guard lk(mu_);
    readCap_ = n;
  }
  // Every write answers this count instead of the truth (-1: the truth).
  void setWriteAnswer(std::int64_t n) {
    std::lock_guard lk(mu_);
    writeAnswer_ = n;
  }
  // Extra rows of every listing.
  void addExtraEntry(wire::DirEntry e) {
    std::lock_guard lk(mu_);
    extra_.push_back(std::move(e));
  }

  // ---- driveCalls.
  base::Result<viewerapp::fsxStatInfo> stat(std::string_view path) override {
    std::lock_guard lk(mu_);
    if (auto e = note("fsx-stat", path)) return std::unexpected(*e);
    const std::string p = key(path);
    viewerapp::fsxStatInfo s;
    if (dirs_.count(p)) {
      s.exists = s.isdir = true;
    } else if (auto it = files_.find(p); it != files_.end()) {
      s.exists = true;
      s.size = std::int64_t(it->second.data.size());
      s.mtime = it->second.mtime;
    }
    // A path found in neither container is still a successful answer, with s as it was
    // constructed, not an error.
    return s;
  }
  base::Result<viewerapp::fsxFsInfo> statfs(std::string_view path) override {
    std::lock_guard lk(mu_);
    if (auto e = note("fsx-statfs", path)) return std::unexpected(*e);
    // The path is only recorded: every path gets the same two numbers.
    return viewerapp::fsxFsInfo{total_, free_};
  }
  base::Result<std::vector<wire::DirEntry>> readdir(std::string_view path) override {
    std::lock_guard lk(mu_);
    if (auto e = note("fsx-readdir", path)) return std::unexpected(*e);
    const std::string p = key(path);
    if (!dirs_.count(p)) return std::unexpected(base::Error("no such file or directory"));
    std::vector<wire::DirEntry> out;
    // The slash at the end keeps "docs2" out of a listing of "docs"; for the root the empty prefix
    // matches every path.
    const std::string pre = p.empty() ? "" : p + "/";
    // Only direct children are listed: for "docs" the search for a further slash starts at index
    // 5, so "docs/sub" gives "sub" while "docs/sub/b.bin" is left out. The test for empty keeps
    // the root from listing itself.
    for (const auto& d : dirs_)
      if (!d.empty() && d.starts_with(pre) && d.find('/', pre.size()) == std::string::npos)
        out.push_back(wire::DirEntry{.Name = d.substr(pre.size()), .IsDir = true});
    for (const auto& [f, v] : files_)
      if (f.starts_with(pre) && f.find('/', pre.size()) == std::string::npos)
        out.push_back(wire::DirEntry{.Name = f.substr(pre.size()), .Size = std::int64_t(v.data.size()), .Mtime = v.mtime});
    // Added as they are, with no check of the name or for duplicates.
    out.insert(out.end(), extra_.begin(), extra_.end());
    return out;
  }
  base::Result<base::Bytes> read(std::string_view path, std::int64_t offset, std::int64_t length) override {
    std::lock_guard lk(mu_);
    if (auto e = note("fsx-read", path)) return std::unexpected(*e);
    auto it = files_.find(key(path));
    if (it == files_.end()) return std::unexpected(base::Error("no such file or directory"));
    const auto& d = it->second.data;
    // The smallest of the length asked, the cap and the bytes left: with 10 bytes, offset 8 and
    // length 4 this is 2; at offset 10 it is 0 and the answer is empty.
    const std::int64_t n = std::clamp<std::int64_t>(std::min(length, readCap_), 0,
                                                    std::max<std::int64_t>(0, std::int64_t(d.size()) - offset));
    return base::Bytes(d.begin() + offset, d.begin() + offset + n);
  }
  base::Result<std::int64_t> write(std::string_view path, std::int64_t offset, base::ByteView data) override {
    std::lock_guard lk(mu_);
    if (auto e = note("fsx-write", path)) return std::unexpected(*e);
    auto it = files_.find(key(path));
    if (it == files_.end()) return std::unexpected(base::Error("no such file or directory"));
    // Returns before the copy, so a scripted count, 0 included, leaves the file's bytes unchanged.
    if (writeAnswer_ >= 0) return writeAnswer_;
    auto& d = it->second.data;
    // Grows the file but never cuts it: 4 bytes written at offset 10 of a 5-byte file make it 14
    // long, with zeros at 5 to 9.
    if (std::int64_t(d.size()) < offset + std::int64_t(data.size())) d.resize(std::size_t(offset) + data.size());
    std::copy(data.begin(), data.end(), d.begin() + offset);
    return std::int64_t(data.size());
  }
  // A kind without a branch below changes nothing and succeeds, but is still counted and recorded.
  base::Status call(wire::Msg req) override {
    std::lock_guard lk(mu_);
    if (auto e = note(req.Kind, req.Path, &req)) return std::unexpected(*e);
    const std::string p = key(req.Path);
    if (req.Kind == "fsx-create") {
      // An existing file is emptied and its time goes back to 0.
      files_[p] = {};
    } else if (req.Kind == "fsx-truncate") {
      // Growing fills with zero bytes; the time stays as it was.
      files_[p].data.resize(std::size_t(req.Size));
    } else if (req.Kind == "fsx-unlink") {
      if (!files_.erase(p)) return base::fail("no such file or directory");
    } else if (req.Kind == "fsx-mkdir") {
      if (!dirs_.insert(p).second) return base::fail("file exists");
    } else if (req.Kind == "fsx-rmdir") {
      if (!dirs_.erase(p)) return base::fail("no such file or directory");
    } else if (req.Kind == "fsx-rename") {
      const std::string to = key(req.To);
      if (auto it = files_.find(p); it != files_.end()) {
        // A file already at the new path is replaced, and the time moves along with the bytes.
        files_[to] = it->second;
        files_.erase(p);
      } else if (dirs_.erase(p)) {
        dirs_.insert(to);
      } else {
        return base::fail("no such file or directory");
      }
    }
    return {};
  }

 private:
  struct File {
    std::string data;
    std::int64_t mtime = 0;
  };
  void addParents(const std::string& p) {
    // For "a/b/c" this inserts "a" and "a/b"; the last part is left to the caller, which knows
    // whether it is a folder or a file.
    for (auto i = p.find('/'); i != std::string::npos; i = p.find('/', i + 1)) dirs_.insert(p.substr(0, i));
  }
  // The host's paths here have a leading "/" or "" for the root.
  static std::string key(std::string_view p) {
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return std::string(p);
  }
  // Counts and records before looking for a scripted failure, so refused requests show up in
  // count() and requests() too. With m the whole message is kept, such as its Size and To;
  // otherwise only the kind and path are set. The path is stored as it was asked, before key()
  // strips it.
  std::optional<base::Error> note(const std::string& kind, std::string_view path, const wire::Msg* m = nullptr) {
    calls_[kind]++;
    wire::Msg r = m ? *m : wire::Msg{};
    r.Kind = kind;
    r.Path = std::string(path);
    requests_.push_back(std::move(r));
    if (auto it = fail_.find(kind); it != fail_.end()) return base::Error(it->second);
    return std::nullopt;
  }

  // Guards all the fields below; the methods that read them hand out copies, so nothing refers to
  // them once the lock is gone.
  std::mutex mu_;
  std::set<std::string> dirs_;
  std::map<std::string, File> files_;
  std::map<std::string, int> calls_;
  std::vector<wire::Msg> requests_;
  std::map<std::string, std::string> fail_;
  std::vector<wire::DirEntry> extra_;
  // 8 GiB and 3 GiB; the cast comes before the shift because 8 << 30 does not fit a 32-bit int.
  std::int64_t total_ = std::int64_t(8) << 30, free_ = std::int64_t(3) << 30;
  // 1 TiB, so in practice no read is cut short until a test sets a cap.
  std::int64_t readCap_ = std::int64_t(1) << 40;
  std::int64_t writeAnswer_ = -1;
};

}  // namespace drivetest
