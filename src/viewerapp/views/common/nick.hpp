#pragma once
// Host nicknames as a session tab uses them: the name shown for the
// session and the targets it is stored under. The names themselves, their
// cache and their sync with the portal account are the nickname store's
// (session/nicks.hpp); the tab writes through its setNick.
#include <string>
#include <vector>

#include "viewerapp/session/model.hpp"
#include "viewerapp/session/nicks.hpp"

namespace viewerapp {

// The targets a session's nickname is stored under: its host and, when
// known, the host's ID.
std::vector<std::string> nickTargets(App& app);
// The first nickname stored for the session's targets; empty when none.
std::string nickOf(App& app);

}  // namespace viewerapp
