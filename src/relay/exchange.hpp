#pragma once
// Reading and writing protocol messages on one connection to the service:
// requests go out as one text message, answers come back as text messages
// among which binary messages and text that does not decode are skipped.
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "relay/messages.hpp"
#include "ws/conn.hpp"

namespace relay {

// Sends one request.
base::Status sendRequest(ws::Conn& c, std::string_view request);

// The next message that decodes as an answer; read errors (the read
// deadline included) are returned.
base::Result<Answer> readAnswer(ws::Conn& c);

// The host's side of a punch: its endpoint and candidate endpoints.
struct PunchAnswer {
  std::string ep;
  std::vector<std::string> eps;
};

// Waits, until deadline, for the answer to a "punch" request: "punch-ans"
// gives the host's endpoints; "host-offline" ends with "relay: host offline"
// and "error" with "relay: <message>"; other answers are skipped.
base::Result<PunchAnswer> awaitPunchAnswer(ws::Conn& c, base::TimePoint deadline);

}  // namespace relay
