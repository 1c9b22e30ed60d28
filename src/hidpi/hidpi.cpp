/*
 * Declares DPI awareness for the process and, around one function call, for the calling thread,
 * through an Api whose calls can be replaced. On this platform linuxApi() fills it and keeps each
 * thread's context in tlsContext.
 */
#include "hidpi/hidpi.hpp"

#include "base/scope.hpp"

namespace hidpi {

namespace {
thread_local Context tlsContext = kUnaware;
}

Api linuxApi() {
  Api a;
  a.SetProcessDpiAwarenessContext = [](Context) { return true; };
  a.SetProcessDPIAware = [] { return true; };
  a.SetThreadDpiAwarenessContext = [](Context c) {
    Context prev = tlsContext;
    tlsContext = c;
    return prev;
  };
  return a;
}

Context linuxThreadContext() { return tlsContext; }

Awareness::Awareness(Api api) : api_(std::move(api)) {}

void Awareness::SetDPIAware() {
  // A missing call and a refused context both fall through to the older one.
  if (api_.SetProcessDpiAwarenessContext && api_.SetProcessDpiAwarenessContext(kPerMonitorV2)) return;
  if (api_.SetProcessDPIAware) api_.SetProcessDPIAware();
}

void Awareness::WithPerMonitorV2(const std::function<void()>& f) {
  std::call_once(looked_, [this] { haveThreadCall_ = bool(api_.SetThreadDpiAwarenessContext); });
  if (!haveThreadCall_) {
    f();
    return;
  }
  // A task here is its own thread already, so nothing moves it to another
  // thread while the awareness is changed.
  Context prev = api_.SetThreadDpiAwarenessContext(kPerMonitorV2);
  auto restore = base::defer([&] {
    // 0 means the switch failed, so there is no earlier context to put back; f runs all the same.
    if (prev != 0) api_.SetThreadDpiAwarenessContext(prev);
  });
  f();
}

Awareness& global() {
  static Awareness a(linuxApi());
  return a;
}

void SetDPIAware() { global().SetDPIAware(); }
void WithPerMonitorV2(const std::function<void()>& f) { global().WithPerMonitorV2(f); }

}  // namespace hidpi
