#pragma once
// The process's resident memory as the kernel counts it, for the goal lines
// of peak memory: the present size, the peak, and a new peak started at the
// present size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace benchrig {

// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in bytes; -1 when
// it cannot be read.
inline std::int64_t residentBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::int64_t(std::atoll(line.c_str() + std::strlen(field))) << 10;
  return -1;
}

// Starts a new peak at the present resident size (Linux: "5" to clear_refs).
inline bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

}  // namespace benchrig
