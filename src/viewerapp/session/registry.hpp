#pragma once
// The two process-wide tables of connected sessions, behind one lock: by
// host text (the update checker holds an update back while any session is
// connected) and by live target key (a window brings forward the tab that
// already shows a target, and refuses a target live in another window).
// A session model takes the registry lock while holding its own lock,
// never the other way round.
#include <cstdint>
#include <string>
#include <string_view>

namespace viewerapp {

// Counts a connected session with this host text up or down. Down never
// goes below zero and drops the entry at zero. An empty text does nothing.
void markActive(std::string_view host, bool up);
// The same for the live table, by live target key.
void markLive(std::string_view key, bool up);
// Whether a connected session counts under the key; false for an empty key.
bool targetIsLive(std::string_view key);
// Whether any session is connected.
bool anySessionActive();

// The live target key of a target: "id:" and the ten digits for a remote ID
// (blanks ignored), else "addr:", the lower-cased target, ":" and the port;
// empty for an empty target.
std::string liveTargetKey(std::string_view target, std::int64_t port);

namespace testing {
// The counts, for tests.
int activeCount(std::string_view host);
int liveCount(std::string_view key);
// Empties both tables.
void resetSessionRegistries();
}  // namespace testing

}  // namespace viewerapp
