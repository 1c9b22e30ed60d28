#pragma once
// Time as the benchmarks measure it: a span in milliseconds, the CPU time
// the process has spent, and a wait for a condition with a limit.
#include <sys/resource.h>

#include <chrono>
#include <thread>

namespace benchrig {

using steady = std::chrono::steady_clock;

inline double ms(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// User and system CPU time of the whole process, in milliseconds.
inline double cpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto t = [](const timeval& v) { return double(v.tv_sec) * 1000 + double(v.tv_usec) / 1000; };
  return t(u.ru_utime) + t(u.ru_stime);
}

// Polls p every millisecond; false once limit passed without it.
template <class Pred>
bool waitFor(Pred p, steady::duration limit) {
  const auto end = steady::now() + limit;
  while (!p()) {
    if (steady::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace benchrig
