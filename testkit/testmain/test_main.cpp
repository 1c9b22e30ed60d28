// The main of every test program: the tests, then the end of the tasks they
// started. A task still running when main returns would go on while the
// exit handlers tear down what it uses, and crash a program whose tests all
// passed; so the tasks are asked to stop and waited for first. One that
// does not end in time is a fault of the tests or of the code they ran (a
// task leaked, or one deaf to its stop): it is named and the program fails,
// without the exit handlers.
#include <gtest/gtest.h>

#include <chrono>

#include "base/ending.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // Generous for a loaded machine; tasks that end when asked to stop take
  // milliseconds, so this costs nothing unless something hangs.
  return base::endOfMain(rc, std::chrono::seconds(10), base::TasksLeft::fail);
}
