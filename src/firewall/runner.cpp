/*
 * Supplies one process-wide runner that ignores its arguments, starts nothing and answers each
 * command with the same Refused error.
 */
#include "firewall/runner.hpp"

namespace firewall {

namespace {

class platformManaged : public CommandRunner {
 public:
  base::Result<CommandOutput> run(const std::string&, const std::vector<std::string>&) override {
    return base::fail(base::Code::Refused, kPlatformManagesFirewall);
  }
};

}  // namespace

CommandRunner& platformRunner() {
  static platformManaged r;
  return r;
}

}  // namespace firewall
