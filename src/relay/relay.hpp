#pragma once
// The package's operations on the process-wide client, for callers that do
// not carry a client of their own.
#include <string>
#include <string_view>
#include <vector>

#include "relay/client.hpp"
#include "relay/id.hpp"

namespace relay {

void SetAccount(std::string account);
std::string Account();
std::string Token(std::string_view target, std::string_view role);
base::Result<Candidates> Lookup(std::string_view target);
net::Addr ReflectorAddr(std::string_view url);
void SetEndpoints(const std::vector<std::string>& urls);
std::vector<std::string> Endpoints();
base::Status Try(const EndpointOp& op);
base::Result<Dialed> Dial();

}  // namespace relay
