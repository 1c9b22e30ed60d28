#pragma once
// Helpers of the self-update tests: a temporary install folder holding a
// program file, whole-file reads, and a bounded real-time wait.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"

namespace selfupdate_test {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeAll(const fs::path& p, const std::string& data, mode_t mode = 0755) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  ::chmod(p.c_str(), mode);
}

inline mode_t modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Polls pred in real time until it holds or patience runs out.
inline bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The bytes of the probe program (the "new build" of the tests).
inline std::string probeBytes() { return readAll(SELFUPDATE_PROBE); }

inline base::Bytes bytesOf(const std::string& s) { return base::Bytes(s.begin(), s.end()); }

// Bytes that start like a program of this machine: the identification,
// type, machine and version of the probe's ELF header (built for this
// machine), then zero bytes up to size. With no program headers, starting
// such a file fails with "exec format error". change may alter the bytes.
inline std::string elfLike(std::size_t size = 4096, const std::function<void(std::string&)>& change = {}) {
  std::string head = probeBytes().substr(0, 24);
  head.resize(std::max<std::size_t>(size, 24), '\0');
  if (change) change(head);
  return head;
}
inline base::Bytes elfBytes(std::size_t size = 4096) { return bytesOf(elfLike(size)); }

// A fresh folder with an installed program file "vyr-viewer" whose content
// is the old build (a text that is no program, so only a new file can run).
struct InstallFolder {
  fs::path dir;
  fs::path program;
  static constexpr const char* kOldContent = "old build 3.0.38\n";

  InstallFolder() {
    std::string tmpl = (fs::temp_directory_path() / "vyr-update-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    program = dir / "vyr-viewer";
    writeAll(program, kOldContent, 0755);
  }
  ~InstallFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  fs::path file(const std::string& name) const { return dir / name; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The arguments the probe recorded, or nothing yet.
  bool probeRan() const { return fs::exists(file("argv.out")); }
  std::vector<std::string> probeArgs() const {
    std::string raw = readAll(file("argv.out"));
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t end = raw.find('\0', start);
      out.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  std::vector<std::string> probeFds() const {
    std::vector<std::string> out;
    std::istringstream in(readAll(file("fds.out")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace selfupdate_test
