// The program's entry: it hands over to the application, and returns only
// after the tasks the application started have ended (base/tasks.hpp).
#include <chrono>

#include "base/ending.hpp"
#include "cmd/start/start.hpp"

int main() { return base::endOfMain(viewerapp::Run(), std::chrono::seconds(2)); }
