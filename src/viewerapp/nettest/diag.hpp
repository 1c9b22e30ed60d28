#pragma once
// The lines and state of a connectivity test run on a session model.
// Guarded by the session model's lock.
#include <string>
#include <vector>

namespace viewerapp {

// One line of the test.
struct diagLine {
  std::string Label;
  bool OK = false;
  std::string Detail;
  bool operator==(const diagLine&) const = default;
};

struct diagnostics {
  std::vector<diagLine> diag;  // in the order added
  std::string diagVerdict;     // summary and verdict
  bool diagRunning = false;    // a test is under way
  std::string diagCurrent;     // the check under way, empty when none

  void clear() { *this = diagnostics{}; }
};

}  // namespace viewerapp
