#pragma once
// Collects the lines of the standard logger while it lives (in place of
// standard error), so a test can
// check that a refusal was logged with its reason.
#include <mutex>
#include <string>
#include <vector>

#include "base/stdlog.hpp"

namespace testkit::media {

class LogCapture {
 public:
  LogCapture() {
    base::setStdlogOutput([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { base::setStdlogOutput({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // True if some line contains every one of the given fragments.
  bool has(std::initializer_list<std::string_view> fragments) const {
    std::lock_guard lk(mu_);
    for (const auto& l : lines_) {
      bool all = true;
      for (auto f : fragments) all = all && l.find(f) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testkit::media
