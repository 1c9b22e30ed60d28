/*
 * Forwards presence questions to a relay client, chosen anew on each call: the one passed in, or
 * the process-wide one for null. No state is kept here, and the client's results and errors go
 * back as they are.
 */
#include "viewerapp/paths/presence.hpp"

namespace viewerapp {

namespace {
relay::Client& clientOf(relay::Client* rc) { return rc ? *rc : relay::client(); }
}  // namespace

base::Result<bool> relayProbe(std::string_view id, relay::Client* rc) { return clientOf(rc).Probe(id); }

base::Status relayProbeMany(const std::vector<std::string>& ids, relay::PresenceMap& online, relay::Client* rc) {
  return clientOf(rc).ProbeMany(ids, online);
}

base::Status relayWatch(const std::vector<std::string>& ids, std::stop_token stop, const relay::PresenceFunc& onUpdate,
                        relay::Client* rc) {
  return clientOf(rc).Watch(ids, std::move(stop), onUpdate);
}

}  // namespace viewerapp
