#pragma once
// The JSON messages of the signalling protocol: the requests the viewer
// sends (each a fixed set of members, in sorted order, also when a text
// member is empty), the answers it reads, and the lookup's candidates.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "relay/candidates.hpp"

namespace relay {

// A host's presence by ID.
using PresenceMap = std::map<std::string, bool>;

// One decoded answer: its "type" and the whole object. The object is held
// behind a pointer so that this header, which much of the viewer includes,
// needs no more of the JSON library than its names; copies share it, as an
// answer is only read.
struct Answer {
  std::string type;
  std::shared_ptr<const base::Json> doc;

  const base::Json& body() const { return *doc; }

  // A text member ("" when absent or null); nullopt when it is not text.
  std::optional<std::string> text(std::string_view member) const;
  // The member's value, nullptr when absent (names in any letter case).
  const base::Json* member(std::string_view name) const;
};

// A text message as an answer: a JSON object whose "type", if present, is
// text. nullopt for anything else, which the readers skip.
std::optional<Answer> decodeAnswer(std::string_view text);

// Text from the service made fit to show: control characters removed.
std::string shownText(std::string_view text);

// Requests, as the text of one WebSocket message.
std::string lookupRequest(std::string_view target, std::string_view token, std::string_view account);
std::string viewerRequest(std::string_view target, std::string_view token, std::string_view device,
                          std::string_view account);
std::string probeRequest(std::string_view target, std::string_view token);
std::string probeManyRequest(const std::vector<std::string>& targets, const std::vector<std::string>& tokens);
std::string watchRequest(const std::vector<std::string>& targets, const std::vector<std::string>& tokens);

// "punch" and "rdial": asking the host, through the service, to punch a UDP
// path toward this viewer or to dial back.
struct PunchRequest {
  std::string role = "punch";          // "punch" or "rdial"
  std::string target;
  std::string token;
  std::optional<std::string> account;  // absent in the connectivity test's requests
  std::string ep;                      // this viewer's own endpoint, address:port
  std::vector<std::string> eps;        // its candidate endpoints
  std::string device;
  bool control = false;
  bool v6 = false;    // sent only when true: punching over IPv6
  bool wide = false;  // sent only when true: the birthday punch
  bool test = false;  // sent only when true: a connectivity-test request
};
std::string encodePunchRequest(const PunchRequest& r);

}  // namespace relay
