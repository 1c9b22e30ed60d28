#pragma once
// The JSON messages of the signalling protocol: the requests the viewer
// sends (each a fixed set of members, in sorted order, also when a text
// member is empty), the answers it reads, and the lookup's candidates.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json_fwd.hpp"

namespace relay {

// A host's presence by ID.
using PresenceMap = std::map<std::string, bool>;

// The answer of a lookup. Addresses that the service reports are only ever
// used as IP addresses, so entries that are not IP literals are dropped and
// a port outside 0..65535 reads as 0: nothing the service sends can reshape
// a URL that the addresses are later put into. Texts lose control characters.
struct Candidates {
  bool Online = false;
  std::string Reflexive;          // public IP as the service sees it, no port
  std::vector<std::string> LAN;   // LAN IP addresses
  std::vector<std::string> IP6;   // global IPv6 addresses
  int Port = 0;                   // TCP port for direct links
  int Mapped = 0;                 // external port mapped on the host's gateway, 0 when none
  std::string Nat;                // "cone", "symmetric", "blocked" or "unknown"
  std::string Version;            // the host component's version
  bool SamePublic = false;        // viewer and host share a public IP address
  std::string Reason;             // why the host is not online

  bool operator==(const Candidates&) const = default;
};

// Reads the candidate members of an answer (names in any letter case,
// unknown members ignored). Fails when a member has the wrong type.
base::Result<Candidates> decodeCandidates(const base::Json& answer);

// One decoded answer: its "type" and the whole object.
struct Answer {
  std::string type;
  base::Json body;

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
