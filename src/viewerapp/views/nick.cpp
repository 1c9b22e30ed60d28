/*
 * Maps a session's host and ID to storage keys, so a nickname saved under either is found again;
 * reading and writing both go through nickKey and so agree on the key.
 */
#include "viewerapp/views/nick.hpp"

#include <cctype>

#include "base/strings.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace {

// Ten digits once the blanks are gone.
bool tenDigitID(std::string_view s, std::string& out) {
  out.clear();
  for (char c : s) {
    if (c == ' ') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out += c;
  }
  return out.size() == 10;
}

}  // namespace

std::string nickKey(std::string_view target) {
  std::string id;
  // "123 456 7890" becomes "1234567890"; "12345" has too few digits and takes the host path below.
  if (tenDigitID(base::trimSpace(target), id)) return id;
  return base::toLower(targetHost(target));
}

std::vector<std::string> nickTargets(App& app) {
  // Held only while the strings are copied, so callers work on the list without app.mu.
  std::lock_guard lk(app.mu);
  std::vector<std::string> out;
  if (!app.host.empty()) out.push_back(app.host);
  if (!app.remoteID.empty()) out.push_back(app.remoteID);
  return out;
}

std::string nickOf(App& app) {
  const prefs p = readPrefsRaw();
  for (const auto& t : nickTargets(app)) {
    auto it = p.Nicks.find(nickKey(t));
    // An empty stored name counts as none, and the next target is tried.
    if (it != p.Nicks.end() && !it->second.empty()) return it->second;
  }
  return {};
}

void setNick(std::string_view text, const std::vector<std::string>& targets) {
  const std::string name(base::trimSpace(text));
  (void)savePrefsField([&](prefs& p) {
    // Removal covers each target given, or nickOf could still find the name under the other one.
    for (const auto& t : targets) {
      const std::string key = nickKey(t);
      if (key.empty()) continue;
      if (name.empty())
        p.Nicks.erase(key);
      else
        p.Nicks[key] = name;
    }
  });
}

}  // namespace viewerapp
