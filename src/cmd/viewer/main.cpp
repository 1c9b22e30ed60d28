// The program's entry: it hands over to the application, and returns only
// after the tasks the application started have ended (base/tasks.hpp).
#include <chrono>

#include "base/ending.hpp"
#include "cmd/start/start.hpp"

namespace {

// The program's first code, run by the loader ahead of every library's own
// start-up (before the sanitizers' runtimes too): a logout's SIGTERM or
// SIGHUP, or a Ctrl+C, that comes from here on waits until Run can take it
// and end the program in order, instead of ending it at once.
[[gnu::no_sanitize_address, gnu::no_sanitize_thread, gnu::no_sanitize_undefined]] void holdEndSignalsFromTheStart(
    int, char**, char**) {
  base::blockEndSignals();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const kFirstCode)(int, char**, char**) = holdEndSignalsFromTheStart;

}  // namespace

int main() { return base::endOfMain(viewerapp::Run(), std::chrono::seconds(2)); }
