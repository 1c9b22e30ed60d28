/*
 * Lists a folder from the disk, counts what its sub-folders hold and reduces a received name to a
 * plain local one. ListDir reads the names first, then the attributes of each, then the counts,
 * and sorts last; the empty path goes to roots() instead. Failing to read the listed folder ends
 * the call with an error and no rows, while trouble with a single entry only drops its row or
 * leaves its count at 0.
 */
#include "transfer/transfer.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/strings.hpp"
#include "transfer/localpath.hpp"

namespace transfer {

namespace {

// Lets unique_ptr close the stream on every way out, including the early error returns.
struct dirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Every name in the folder except "." and "..", in the order the file
// system gives them; a failure anywhere discards what was read.
base::Result<std::vector<std::string>> readNames(const std::string& dir) {
  std::unique_ptr<DIR, dirCloser> d(opendir(dir.c_str()));
  if (!d) return std::unexpected(base::errnoError("open " + dir, errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call; a stale value would turn a normal end into an error.
    errno = 0;
    const dirent* e = readdir(d.get());
    if (!e) {
      if (errno != 0) return std::unexpected(base::errnoError("readdir " + dir, errno));
      break;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  return names;
}

bool hiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

}  // namespace

Listing ListDir(std::string_view path, const base::Clock* clock) {
  Listing out;
  if (path.empty()) {
    out.entries = roots();
    return out;
  }
  out.path = cleanPath(path);
  auto names = readNames(out.path);
  if (!names) {
    out.err = names.error();
    return out;
  }
  out.entries.reserve(names->size());
  for (auto& n : *names) {
    struct stat st {};
    if (lstat(joinPath(out.path, n).c_str(), &st) != 0) continue;
    wire::DirEntry e;
    e.IsDir = S_ISDIR(st.st_mode);
    e.Size = e.IsDir ? 0 : static_cast<std::int64_t>(st.st_size);
    e.Mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    e.Hidden = hiddenName(n);
    // Moved last, because the path for lstat and the hidden test above still read n.
    e.Name = std::move(n);
    out.entries.push_back(std::move(e));
  }
  countChildren(out.path, out.entries, clock ? *clock : base::systemClock());
  // Names that differ only in case compare equal, and std::sort is not stable, so their order
  // among themselves is unspecified.
  std::sort(out.entries.begin(), out.entries.end(), [](const wire::DirEntry& a, const wire::DirEntry& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    return base::toLower(a.Name) < base::toLower(b.Name);
  });
  return out;
}

void countChildren(std::string_view dir, std::span<wire::DirEntry> entries, const base::Clock& clock) {
  const auto deadline = clock.now() + kCountBudget;
  // Counts are gathered aside and copied only after the loop completes, so the early return on the
  // deadline leaves the rows untouched. Rows that are not folders get 0 in that copy.
  std::vector<std::int64_t> counts(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].IsDir) continue;
    // The clock is looked at only between folders, so one very large folder can run past the
    // budget, and if it is the last one the counts are still stored.
    if (clock.now() > deadline) return;  // all or nothing: a partial set of counts would mislead
    std::unique_ptr<DIR, dirCloser> d(opendir(joinPath(dir, entries[i].Name).c_str()));
    if (!d) continue;
    std::int64_t n = 0;
    bool failed = false;
    for (;;) {
      errno = 0;
      const dirent* e = readdir(d.get());
      if (!e) {
        failed = errno != 0;
        break;
      }
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") ++n;
    }
    if (!failed) counts[i] = n;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].Items = counts[i];
}

std::string SafeBaseName(std::string_view name, std::string_view fallback) {
  if (name.find('\0') != std::string_view::npos) return std::string(fallback);
  std::string s(name);
  // From here on only "/" has to be handled, so "a\b.txt" and "a/b.txt" both end as "b.txt".
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string_view v = s;
  // A leading volume: a drive designator, or "//server/share".
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (v.size() >= 2 && letter(v[0]) && v[1] == ':') {
    v.remove_prefix(2);
  } else if (v.size() >= 5 && v[0] == '/' && v[1] == '/' && v[2] != '/' && v[2] != '.') {
    const auto server = v.find('/', 2);
    if (server != std::string_view::npos && server + 1 < v.size() && v[server + 1] != '/') {
      const auto share = v.find('/', server + 1);
      // "//server/share/a.txt" leaves "/a.txt"; a bare "//server/share" leaves nothing and so ends
      // in the fallback.
      v.remove_prefix(share == std::string_view::npos ? v.size() : share);
    }
  }
  while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
  if (v != "/") {
    const auto i = v.rfind('/');
    if (i != std::string_view::npos) v.remove_prefix(i + 1);
  }
  // Trimming has to come before the test below: an element such as " .. " becomes ".." only here
  // and must still give the fallback.
  v = base::trimSpace(v);
  if (v.empty() || v == "." || v == ".." || v == "/") return std::string(fallback);
  return std::string(v);
}

}  // namespace transfer
