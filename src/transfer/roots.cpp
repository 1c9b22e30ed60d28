// The top list of the local pane on Linux. There are no drive letters: the
// places a person starts from are the home folder, the root and the file
// systems mounted for browsing (removable media under /media, /run/media or
// /mnt, other disks, network shares). The mount table also holds the
// kernel's own file systems and the system's partitions (boot, /var, …),
// which nobody opens to pick files: those are left out.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "base/file.hpp"
#include "base/strings.hpp"
#include "base/xdg.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"

namespace transfer {

namespace {

// File systems that hold no user files.
constexpr std::array kPseudoTypes = {
    "proc",       "sysfs",      "cgroup",    "cgroup2", "devtmpfs", "devpts",     "securityfs",  "debugfs",
    "tracefs",    "configfs",   "fusectl",   "mqueue",  "hugetlbfs", "bpf",       "pstore",      "binfmt_misc",
    "autofs",     "efivarfs",   "nsfs",      "rpc_pipefs", "tmpfs", "ramfs",      "overlay",     "squashfs",
    "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "selinuxfs", "cgroupfs",
};

// File systems reached over the network: browsed wherever they are mounted.
constexpr std::array kNetworkTypes = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs", "ceph"};

// Places where the system keeps its own partitions.
constexpr std::array kSystemTrees = {"/boot", "/proc", "/sys", "/dev", "/run", "/snap", "/var",
                                     "/usr",  "/etc",  "/tmp", "/opt", "/srv/.snapshots", "/efi"};

// Places where media are mounted for the user.
constexpr std::array kMediaTrees = {"/media", "/run/media", "/mnt"};

bool within(std::string_view path, std::string_view tree) {
  return path == tree || (path.size() > tree.size() && path.starts_with(tree) && path[tree.size()] == '/');
}

template <std::size_t N>
bool inList(std::string_view v, const std::array<const char*, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](const char* s) { return v == s; });
}

template <std::size_t N>
bool withinAny(std::string_view path, const std::array<const char*, N>& trees) {
  return std::any_of(trees.begin(), trees.end(), [&](const char* t) { return within(path, t); });
}

// The table writes a blank, a tab, a line break and a backslash as a
// backslash and three octal digits.
std::string unescape(std::string_view s) {
  const auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

struct mountLine {
  std::string point;
  std::string type;
  std::string source;
};

// One line of mountinfo: "id parent major:minor root point options
// [optional fields] - type source super-options".
std::optional<mountLine> parseMountLine(std::string_view line) {
  std::vector<std::string_view> f;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) f.push_back(line.substr(i, j - i));
    i = j;
  }
  const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
  if (f.size() < 5 || dash == f.end() || f.end() - dash < 3 || dash - f.begin() < 6) return std::nullopt;
  return mountLine{unescape(f[4]), std::string(dash[1]), unescape(dash[2])};
}

bool browsable(const mountLine& m) {
  if (m.point.empty() || m.point.front() != '/' || m.point == "/") return false;
  if (inList(m.type, kPseudoTypes)) return false;
  if (withinAny(m.point, kMediaTrees)) return true;
  if (withinAny(m.point, kSystemTrees)) return false;
  if (inList(m.type, kNetworkTypes)) return true;
  return m.source.starts_with("/dev/");  // another disk
}

bool answersAsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<wire::DirEntry> rootsFrom(std::string_view mountinfo, const std::optional<std::string>& home,
                                      bool (*exists)(const std::string& path)) {
  std::vector<std::string> places;
  if (home) places.push_back(cleanPath(*home));
  places.emplace_back("/");
  for (const auto& line : base::split(mountinfo, '\n')) {
    const auto m = parseMountLine(line);
    if (m && browsable(*m)) places.push_back(cleanPath(m->point));
  }
  std::vector<wire::DirEntry> out;
  std::set<std::string> seen;
  for (auto& p : places) {
    if (!seen.insert(p).second || !exists(p)) continue;
    wire::DirEntry e;
    e.Name = p;
    e.IsDir = true;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<wire::DirEntry> roots() {
  std::string table;
  if (auto t = base::readFile("/proc/self/mountinfo", 4 << 20)) table = std::move(*t);
  return rootsFrom(table, base::homeDir(), answersAsFolder);
}

}  // namespace transfer
