#pragma once
// Whether hosts are online, asked of the signalling and relay service: one
// host, several in one request, or a watch that follows them until stopped.
// Each goes through the process-wide relay client unless a test gives its
// own. They block: callers run them on tasks of their own.
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "relay/client.hpp"

namespace viewerapp {

// One host: online or not; an error when the service cannot be asked (a
// refusal is no answer: the request then ends at its time-out).
base::Result<bool> relayProbe(std::string_view id, relay::Client* rc = nullptr);

// Several hosts in one request (one request per host when the service does
// not answer a batch); `online` gets what was learnt, also on an error.
base::Status relayProbeMany(const std::vector<std::string>& ids, relay::PresenceMap& online,
                            relay::Client* rc = nullptr);

// Follows the hosts' presence until stop (then no error) or until the
// connection fails; onUpdate gets the whole table after every change.
base::Status relayWatch(const std::vector<std::string>& ids, std::stop_token stop, const relay::PresenceFunc& onUpdate,
                        relay::Client* rc = nullptr);

}  // namespace viewerapp
