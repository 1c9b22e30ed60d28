/*
 * Builds the sentences shown when a relay lookup or a dial fails. Both functions only format their
 * arguments and keep no state.
 */
#include "viewerapp/links/refusal.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace viewerapp {

namespace {

// Spaces and hyphens go first, so "123-456-7890" becomes "123 456 7890". A text that is not
// exactly ten digits comes back stripped but ungrouped.
std::string groupedID(std::string_view id) {
  std::string digits;
  for (char c : id)
    if (c != ' ' && c != '-') digits += c;
  const bool ten = digits.size() == 10 && std::all_of(digits.begin(), digits.end(), [](char c) {
                     return c >= '0' && c <= '9';
                   });
  if (!ten) return digits;
  return digits.substr(0, 3) + " " + digits.substr(3, 3) + " " + digits.substr(6);
}

constexpr std::string_view kLanHint = " A machine on your own network can still be reached by typing its address.";

}  // namespace

std::string relayRefusalText(std::string_view id, const relay::Candidates*, const base::Error* err) {
  const std::string shown = groupedID(id);
  if (err) return fmt::format("The relay did not answer, so {} cannot be reached by its number.{}", shown, kLanHint);
  return fmt::format("Host {} is not reachable through the relay right now. Check that it is running.{}", shown,
                     kLanHint);
}

std::string dialFailureText(std::string_view host, int port, bool isID, const base::Error& err) {
  const std::string& text = err.message();
  if (isID) return text;
  // A colon inside the host means an IPv6 literal, which needs brackets to keep its colons apart
  // from the port's: "::1" and 80 give "[::1]:80".
  const std::string addr = host.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", host, port)
                                                                      : fmt::format("{}:{}", host, port);
  auto has = [&](std::string_view w) { return text.find(w) != std::string::npos; };
  // The cause is read from the error's wording, case-sensitively, so a message worded otherwise
  // falls through to the raw text.
  if (has("refused"))
    return fmt::format("{} answered, but nothing is listening on port {} — is VYR running on that machine?", addr, port);
  if (has("timeout") || has("no route") || has("unreachable"))
    return addr + " did not answer — check the machine is on and the address is right.";
  return text;
}

}  // namespace viewerapp
