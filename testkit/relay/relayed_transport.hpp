#pragma once
// What a host sees of a session that the relay double carries for it: the
// viewer's binary messages in, the host's binary messages out, over the
// viewer's own connection to the relay. When the host closes it, or the
// test says the host went away, the viewer is told with the text message
// "host-offline", as the service does.
#include <atomic>
#include <memory>
#include <mutex>

#include "testkit/relay/server_ws.hpp"
#include "vtransport/transport.hpp"

namespace testkit {

class RelayedTransport : public vtransport::Transport {
 public:
  explicit RelayedTransport(std::shared_ptr<ServerWs> viewer) : ws_(std::move(viewer)) {}

  base::Result<base::Bytes> ReadMsg() override;
  base::Status WriteMsg(base::ByteView msg) override;
  base::Status SetReadDeadline(base::TimePoint t) override;
  // The host ends the session: the viewer gets "host-offline" and the
  // connection is closed.
  base::Status Close() override;

  // The host vanished: the viewer gets "host-offline" and the host's side is
  // cut (its reads end, its writes fail); the viewer's connection stays
  // open until the viewer closes it.
  void hostGone();
  // The host has closed or lost its side.
  bool done() const { return done_.load(); }

 private:
  // Marks the host's side finished; true for the one call that does it.
  bool finish();

  std::shared_ptr<ServerWs> ws_;
  std::atomic<base::TimePoint::rep> deadline_{0};
  std::atomic<bool> done_{false};
};

}  // namespace testkit
