#include "selfupdate/restart_args.hpp"

#include <string_view>

namespace selfupdate {

namespace {

// The options that take a value (the others are switches).
bool takesValue(std::string_view name) { return name == "host" || name == "port" || name == "e2e"; }

}  // namespace

std::vector<std::string> withoutE2EKey(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-' || a == "--") break;  // the options end here
    std::string_view name = a.substr(1);
    if (name[0] == '-') name.remove_prefix(1);
    if (name.empty() || name[0] == '-' || name[0] == '=') break;  // not an option the parser accepts
    bool inlineValue = false;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      name = name.substr(0, eq);
      inlineValue = true;
    }
    std::size_t span = 1;
    if (!inlineValue && takesValue(name) && i + 1 < args.size()) span = 2;
    if (name != "e2e") out.insert(out.end(), args.begin() + i, args.begin() + i + span);
    i += span;
  }
  out.insert(out.end(), args.begin() + i, args.end());
  return out;
}

}  // namespace selfupdate
