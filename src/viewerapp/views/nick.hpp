#pragma once
// Host nicknames as a session tab uses them: the name shown for the
// session, the targets it is stored under, and the write of a new one. The
// names live in the viewer preferences under "nicks"; the Home's account
// sync hooks in behind setNick.
#include <string>
#include <string_view>
#include <vector>

#include "viewerapp/session/model.hpp"

namespace viewerapp {

// The storage key of a target's nickname: a ten-digit ID without its
// blanks; anything else trimmed, lower case, the host part alone.
std::string nickKey(std::string_view target);
// The targets a session's nickname is stored under: its host and, when
// known, the host's ID.
std::vector<std::string> nickTargets(App& app);
// The first nickname stored for the session's targets; empty when none.
std::string nickOf(App& app);
// Stores the trimmed text under every target's key, or removes the entries
// when it is empty; the write holds the preferences lock.
void setNick(std::string_view text, const std::vector<std::string>& targets);

}  // namespace viewerapp
