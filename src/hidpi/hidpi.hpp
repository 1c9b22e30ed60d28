#pragma once
// DPI awareness: the process declares itself per-monitor aware at start, and
// a function can run with the calling thread switched to per-monitor v2
// awareness, so that what it reads of monitors and windows is in physical
// pixels whatever the thread's own setting.
//
// The system's calls are looked up by name: an Api whose member is empty
// stands for a system that does not have that call. On this platform the
// desktop reports physical pixels to every thread, so the calls are
// bookkeeping that reports success (linuxApi()).
#include <cstdint>
#include <functional>
#include <mutex>

namespace hidpi {

// Awareness contexts, as the system numbers them.
using Context = std::intptr_t;
inline constexpr Context kUnaware = -1;
inline constexpr Context kSystemAware = -2;
inline constexpr Context kPerMonitor = -3;
inline constexpr Context kPerMonitorV2 = -4;

// The system's DPI calls; an empty member is a call the system lacks.
struct Api {
  // Sets the process's awareness; false when the system refuses the context.
  std::function<bool(Context)> SetProcessDpiAwarenessContext;
  // The older, system-wide awareness.
  std::function<bool()> SetProcessDPIAware;
  // Sets the calling thread's awareness; returns the previous context, 0 on
  // failure.
  std::function<Context(Context)> SetThreadDpiAwarenessContext;
};

// The calls of this platform: the process and every thread already see
// physical pixels, so the process call accepts every context and the thread
// call keeps the context per thread (starting unaware) and returns the
// previous one.
Api linuxApi();
// The calling thread's context as linuxApi() keeps it (for tests).
Context linuxThreadContext();

// Makes the process aware and switches threads, over one Api.
class Awareness {
 public:
  explicit Awareness(Api api);

  // Per-monitor v2 when the system takes it, else the older system-wide
  // awareness when that call exists.
  void SetDPIAware();
  // Runs f with the calling thread's awareness set to per-monitor v2 and
  // puts the previous context back afterwards (also when f throws). Whether
  // the thread call exists is looked up once.
  void WithPerMonitorV2(const std::function<void()>& f);

 private:
  Api api_;
  std::once_flag looked_;
  bool haveThreadCall_ = false;
};

// The process's awareness, over linuxApi().
Awareness& global();
void SetDPIAware();
void WithPerMonitorV2(const std::function<void()>& f);

}  // namespace hidpi
