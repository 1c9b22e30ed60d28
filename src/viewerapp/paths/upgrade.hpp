#pragma once
// Moving a relayed session to a direct path while it runs. A background task
// per relayed session keeps looking for a direct link to the host: first in
// an upgrade window (rounds after pauses of 2, 5, 8, 11, 14 and then 15 s,
// for 300 s, or 120 s from the first round that tried anything), then once
// every 300 s for the session's whole life. It tries nothing while the
// session is not connected or a transfer is queued or running. A link that
// opens gets a fresh key exchange keyed by the relayed link's upgrade secret,
// and the session is moved onto it without ending: the screen, control,
// transfers and tunnels carry on over the new client, and the relayed one is
// closed once the host's last messages on it have been handed on.
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/paths/dialers.hpp"
#include "viewerapp/paths/punchpath.hpp"

namespace viewerapp {

class App;

// The waits of the move, fixed by the protocol of the search.
inline constexpr auto kUpgradeWindow = std::chrono::seconds(300);
inline constexpr auto kUpgradeAfterFirst = std::chrono::seconds(120);
inline constexpr auto kUpgradeFirstPause = std::chrono::seconds(2);
inline constexpr auto kUpgradePauseStep = std::chrono::seconds(3);
inline constexpr auto kUpgradeMaxPause = std::chrono::seconds(15);
inline constexpr auto kReprobeEvery = std::chrono::seconds(300);
inline constexpr auto kBirthdaySpacing = std::chrono::seconds(12);
inline constexpr auto kUpgradeDirectLimit = std::chrono::seconds(3);
// How long the relay may go on delivering after the move: until it has been
// quiet this long, at most the limit; then, once it is closed, until its
// reader has handed on the last message, at most the end limit. Meanwhile
// the new link's messages wait, so both are short: a host switches to the
// new link as soon as it is keyed, and only what was already on its way
// through the relay is still to come.
inline constexpr auto kRelayDrainQuiet = std::chrono::milliseconds(150);
inline constexpr auto kRelayDrainLimit = std::chrono::seconds(1);
inline constexpr auto kRelayEndLimit = std::chrono::milliseconds(500);

// The task body: returns once the session has moved or is gone (another
// client, a user disconnect, another target, the model released), at once
// when the device ID is empty. Holds the model only weakly between rounds.
void upgradeToDirect(const punchPaths& paths, const std::shared_ptr<App>& app, std::string id, clientPtr relayed);

// The key exchange on a new link of the session: keyed by the relayed
// link's upgrade secret and named by its fingerprint when it has one, else
// the full exchange with the host's end-to-end key.
base::Status upgradeHandshake(App& a, const clientPtr& fresh, const clientPtr& relayed);

// Moves the session from relayed onto fresh (keyed already). False, with
// fresh closed, when the session changed meanwhile (another client, a user
// disconnect, not connected, another target).
bool handoffTo(App& a, const clientPtr& fresh, const clientPtr& relayed, std::string_view id);

// Whether the session is busy for the move: a transfer runs or waits in the
// queue, or a download file is open. Finished rows do not count. Under mu.
bool transferBusyLocked(const App& a);

// The seams of connect that the punched paths serve: the re-try of the
// remembered path and the move of a relayed session.
void usePunchPaths(dialSeams& s, std::shared_ptr<const punchPaths> paths);

}  // namespace viewerapp
