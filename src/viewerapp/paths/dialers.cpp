/*
 * Fills a dialSeams with functions that work on one relay client and on real sockets. The lambdas
 * for lookups and relayed sessions hold a plain pointer to that client, so it must outlive each
 * copy of the set. dialRelay wraps the viewer connection in a WebSocket transport and passes a
 * failed dial's error on.
 */
#include "viewerapp/paths/dialers.hpp"

#include "relay/client.hpp"
#include "viewerapp/links/direct.hpp"
#include "viewerapp/paths/upgrade.hpp"
#include "vtransport/ws.hpp"

namespace viewerapp {

base::Result<clientPtr> dialRelay(relay::Client& rc, std::string_view id, std::string_view device, bool control) {
  auto conn = rc.DialViewer(id, device, control);
  if (!conn) return base::fail(conn.error());
  return client::make(vtransport::NewWS(std::move(*conn)));
}

dialSeams defaultDialSeams(relay::Client* rc) {
  relay::Client* r = rc ? rc : &relay::client();
  dialSeams s;
  s.lookup = [r](std::string_view id) { return r->Lookup(id); };
  s.direct = [](const relay::Candidates& c, std::string_view id, std::string_view device, bool control,
                base::Duration limit, const wrongHostFunc& wrongHost) {
    directDialOptions o;
    o.onWrongHost = wrongHost;
    return dialDirect(c, id, device, control, limit, o);
  };
  s.address = [](std::string_view host, int port, std::string_view device, bool control, base::Duration limit) {
    return dialTimeout(host, port, device, control, limit);
  };
  s.relayed = [r](std::string_view id, std::string_view device, bool control) {
    return dialRelay(*r, id, device, control);
  };
  punchSettings ps;
  // The punched paths get the client chosen above, so their requests go through the same one as
  // the lookups.
  ps.relay = r;
  usePunchPaths(s, std::make_shared<const punchPaths>(std::move(ps)));
  return s;
}

}  // namespace viewerapp
