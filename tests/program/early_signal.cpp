// Loaded into a program ahead of its own libraries (LD_PRELOAD): while the
// libraries start, before the program's main, it sends the program the
// signal that VYR_EARLY_SIGNAL names by its number, as a logout does to a
// program that is only just starting.
#include <signal.h>

#include <cstdlib>

namespace {

[[gnu::constructor]] void signalWhileTheLibrariesStart() {
  const char* v = std::getenv("VYR_EARLY_SIGNAL");
  const int sig = v ? std::atoi(v) : 0;
  if (sig > 0) ::raise(sig);
}

}  // namespace
