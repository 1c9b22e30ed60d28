/*
 * Forwards each free function to the method of the same name on the process-wide client, so what
 * SetAccount and SetEndpoints change is held by the same object that Token, Lookup, Try and Dial
 * are called on.
 */
#include "relay/relay.hpp"

namespace relay {

void SetAccount(std::string account) { client().SetAccount(std::move(account)); }
std::string Account() { return client().Account(); }
std::string Token(std::string_view target, std::string_view role) { return client().Token(target, role); }
base::Result<Candidates> Lookup(std::string_view target) { return client().Lookup(target); }
net::Addr ReflectorAddr(std::string_view url) { return client().ReflectorAddr(url); }
void SetEndpoints(const std::vector<std::string>& urls) { client().SetEndpoints(urls); }
std::vector<std::string> Endpoints() { return client().Endpoints(); }
base::Status Try(const EndpointOp& op) { return client().Try(op); }
base::Result<Dialed> Dial() { return client().Dial(); }

}  // namespace relay
