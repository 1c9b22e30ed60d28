/*
 * Runs the request and answer exchange over a WebSocket connection. readAnswer loops until a text
 * message decodes, and awaitPunchAnswer loops over readAnswer until an answer settles the outcome.
 * A read error ends either loop.
 */
#include "relay/exchange.hpp"

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "ws/frame.hpp"

namespace relay {

base::Status sendRequest(ws::Conn& c, std::string_view request) {
  return c.WriteMessage(ws::TextMessage, base::asBytes(request));
}

base::Result<Answer> readAnswer(ws::Conn& c) {
  for (;;) {
    auto m = c.ReadMessage();
    if (!m) return std::unexpected(m.error());
    if (m->type != ws::TextMessage) continue;
    if (auto a = decodeAnswer(base::asString(m->data))) return std::move(*a);
  }
}

base::Result<PunchAnswer> awaitPunchAnswer(ws::Conn& c, base::TimePoint deadline) {
  // Set once, before the loop, so skipped answers do not extend the wait.
  if (auto st = c.SetReadDeadline(deadline); !st) return std::unexpected(st.error());
  for (;;) {
    auto a = readAnswer(c);
    if (!a) return std::unexpected(a.error());
    if (a->type == "punch-ans") {
      PunchAnswer p;
      base::JsonReader r(a->body());
      r.get("ep", p.ep).get("eps", p.eps);
      if (!r.ok()) continue;  // an answer that does not decode is skipped
      return p;
    }
    if (a->type == "host-offline") return base::fail(base::Code::NotFound, "relay: host offline");
    if (a->type == "error") {
      auto msg = a->text("message");
      // A "message" that is not text counts as empty, leaving just "relay: ".
      return base::fail(base::Code::Refused, "relay: " + shownText(msg.value_or("")));
    }
  }
}

}  // namespace relay
