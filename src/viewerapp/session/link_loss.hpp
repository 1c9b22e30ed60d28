#pragma once
// A live session whose link dropped: what the tab says in place of the
// link's raw error (which goes to the session log), and, while the
// reconnect loop brings the session back, how far the loop has come. The
// tab keeps its workspace meanwhile (the panes as they were, the shelf's
// rows interrupted) and gives it up only when the loop does.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace viewerapp {

// The waits of the reconnect loop, in seconds, one before each attempt.
inline constexpr int kReconnectWaits[] = {2, 3, 4, 5, 5, 8, 8, 10, 10, 12, 15, 15, 20, 20, 20};

inline constexpr std::string_view kLinkDroppedReconnecting =
    "The connection to the remote machine dropped — reconnecting.";
// When no reconnect follows (the program ends).
inline constexpr std::string_view kLinkDropped = "The connection to the remote machine dropped.";
inline constexpr std::string_view kReconnectGaveUp =
    "The connection to the remote machine dropped and could not be restored — connect again when it is back.";

struct linkLoss {
  bool active = false;  // the reconnect loop is bringing the session back
  std::string why;      // the worded reason, an English text of the tables
  int attempt = 1;      // the attempt under way, or the next one, from 1
  int attempts = int(std::size(kReconnectWaits));
  // While the loop waits: when the next attempt starts, on the model's clock.
  std::optional<base::TimePoint> nextTry;
};

}  // namespace viewerapp
