#pragma once
// The roads a session model takes to a host, as replaceable functions: the
// relay lookup, the race of direct WebSocket dials, the dial of a typed
// address, the relayed session, the re-try of a remembered punched path and
// the background move of a relayed session to a direct path. A model takes
// its set when it is made; the defaults use the process's relay client and
// real sockets, and tests point them at doubles on the loopback.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "relay/candidates.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/links/direct.hpp"

namespace relay {
class Client;
}

namespace viewerapp {

class App;

// Sets a status text while a path is tried (the connecting card shows it).
using pathStatusFunc = std::function<void(std::string_view status)>;

struct dialSeams {
  // The host's candidate addresses from the relay.
  std::function<base::Result<relay::Candidates>(std::string_view id)> lookup;
  // The race over the candidates' direct endpoints of the host with that
  // ID; none when nothing that is that host answers within the limit.
  // Endpoints that answer as another host are told to wrongHost.
  std::function<clientPtr(const relay::Candidates& c, std::string_view id, std::string_view device, bool control,
                          base::Duration limit, const wrongHostFunc& wrongHost)>
      direct;
  // One direct dial of a typed address.
  std::function<base::Result<clientPtr>(std::string_view host, int port, std::string_view device, bool control,
                                        base::Duration limit)>
      address;
  // A session relayed by the service.
  std::function<base::Result<clientPtr>(std::string_view id, std::string_view device, bool control)> relayed;
  // The remembered punched path of an ID dialled again; none when there is
  // no such path or it does not answer.
  std::function<clientPtr(App& app, std::string_view id, const pathStatusFunc& status)> sticky;
  // Runs for the life of a relayed session, looking for a direct path to
  // move it to. Started on a task of its own.
  std::function<void(std::shared_ptr<App> app, std::string id, clientPtr relayed)> upgrade;
};

// The process's roads: lookups and relayed sessions through rc (the
// process's relay client when null), direct dials over real sockets, and the
// punched paths with the move of a relayed session to a direct path, using
// the program's own reflector, limits and gateway.
dialSeams defaultDialSeams(relay::Client* rc = nullptr);

// A session relayed to the host with that ID: the service's connection,
// once it answered "ready", becomes the client's transport (path kind
// empty). Errors are the relay client's ("relay unreachable: …", "host …
// is offline (not reachable via the relay)", …).
base::Result<clientPtr> dialRelay(relay::Client& rc, std::string_view id, std::string_view device, bool control);

}  // namespace viewerapp
