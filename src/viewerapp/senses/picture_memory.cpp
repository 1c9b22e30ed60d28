// How much memory a picture may have: what the system says it can give,
// narrowed by the process's own limits (a user's "ulimit -v" or "-d") and
// by its control group's (a desktop session or a container may cap it), so
// that a host's picture too large for this computer is refused and said
// instead of failing an allocation later, or being killed for it.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "viewerapp/senses/screen.hpp"

namespace viewerapp {

namespace {

constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

// A "Key:  N kB" line of a /proc file, in bytes.
std::optional<std::size_t> kbLine(const char* file, std::string_view key) {
  std::ifstream f(file);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) != 0) continue;
    try {
      return std::size_t(std::stoull(line.substr(key.size()))) * 1024;
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// What is left of a resource limit, given what is in use.
std::size_t leftOf(int resource, const char* usedKey) {
  rlimit r{};
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return kUnknown;
  const auto used = kbLine("/proc/self/status", usedKey);
  if (!used) return kUnknown;
  return r.rlim_cur > *used ? std::size_t(r.rlim_cur - *used) : 0;
}

// A number in a file of the control group's folder; none for "max" or a
// file that is not there.
std::optional<std::size_t> groupValue(const std::string& dir, const char* name) {
  std::ifstream f(dir + "/" + name);
  std::string v;
  if (!(f >> v) || v == "max") return std::nullopt;
  try {
    return std::size_t(std::stoull(v));
  } catch (...) {
    return std::nullopt;
  }
}

// What the control group (version 2) still allows, the tightest of this
// process's group and the groups above it.
std::size_t groupLeft() {
  std::ifstream f("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(f, line))
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  if (path.empty() || path.find("..") != std::string::npos) return kUnknown;
  std::size_t left = kUnknown;
  for (;;) {
    const std::string dir = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
    const auto max = groupValue(dir, "memory.max");
    const auto cur = groupValue(dir, "memory.current");
    if (max && cur) left = std::min(left, *max > *cur ? *max - *cur : 0);
    if (path == "/" || path.empty()) break;
    const auto cut = path.rfind('/');
    path = cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
  }
  return left;
}

// The memory a picture can still be given; 0 when nothing says.
std::size_t availableMemory() {
  std::size_t avail = kbLine("/proc/meminfo", "MemAvailable:").value_or(kUnknown);
  avail = std::min(avail, leftOf(RLIMIT_AS, "VmSize:"));
  avail = std::min(avail, leftOf(RLIMIT_DATA, "VmData:"));
  avail = std::min(avail, groupLeft());
  return avail == kUnknown ? 0 : std::max<std::size_t>(avail, 1);
}

}  // namespace

std::size_t pictureFootprint(int w, int h) {
  const std::size_t px = std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0));
  // RGBA, and the Y, U and V planes of a stream's picture.
  return px * 4 + px + 2 * (px / 4 + std::size_t(w) + std::size_t(h) + 1);
}

bool pictureFitsMemory(std::size_t pictureBytes) {
  const std::size_t avail = availableMemory();
  // Where nothing says, the allocation itself is the test.
  if (avail == 0) return true;
  // The other half stays for the rest of this program and the system.
  return pictureBytes <= avail / 2;
}

}  // namespace viewerapp
