// A process that reads its own command line as the program does, takes
// the end-to-end key out of it, says "parsed" and waits for its standard
// input to end, so that a test reads what /proc/<pid>/cmdline shows then.
#include <unistd.h>

#include <cstdio>

#include "cmd/start/flags.hpp"
#include "cmd/start/start.hpp"

int main() {
  auto steps = viewerapp::defaultStartSteps();
  const auto flags = viewerapp::parseStartFlags(steps.arguments());
  steps.forgetArguments(flags.secretArgs);
  std::puts("parsed");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
