/*
 * Reads the session's host and remote ID under app.mu, then looks nicknames up, host first, after
 * that lock is released.
 */
#include "viewerapp/views/common/nick.hpp"

namespace viewerapp {

std::vector<std::string> nickTargets(App& app) {
  std::lock_guard lk(app.mu);
  std::vector<std::string> out;
  if (!app.host.empty()) out.push_back(app.host);
  if (!app.remoteID.empty()) out.push_back(app.remoteID);
  return out;
}

std::string nickOf(App& app) {
  for (const auto& t : nickTargets(app))
    if (std::string n = nickFor(t); !n.empty()) return n;
  return {};
}

}  // namespace viewerapp
