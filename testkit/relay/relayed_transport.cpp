/*
 * Gives a host one relayed session as a message transport: binary frames from the viewer are
 * handed to reads, and writes go back over the same ServerWs. done_ marks the host's side as
 * finished. Whichever of Close() and hostGone() sets it first sends the one "host-offline", and
 * later reads and writes fail with Closed.
 */
#include "testkit/relay/relayed_transport.hpp"

namespace testkit {

namespace {
constexpr std::string_view kHostOffline = R"({"type":"host-offline"})";
}

base::Result<base::Bytes> RelayedTransport::ReadMsg() {
  for (;;) {
    if (done_.load()) return base::fail(base::Code::Closed, "relay double: link closed");
    auto rep = deadline_.load();
    auto deadline = rep == 0 ? ServerWs::Clock::time_point::max() : base::TimePoint(base::Duration(rep));
    WsFrame f;
    switch (ws_->read(f, deadline)) {
      case ServerWs::ReadStatus::Timeout:
        return base::fail(base::Code::Timeout, "relay double: i/o timeout");
      case ServerWs::ReadStatus::Ended:
        if (done_.load()) return base::fail(base::Code::Closed, "relay double: link closed");
        return base::fail(base::Code::Eof, "relay double: the viewer left");
      case ServerWs::ReadStatus::Ok:
        // The service carries only the session's binary messages to the host.
        if (f.text) continue;
        return base::Bytes(f.data.begin(), f.data.end());
    }
  }
}

base::Status RelayedTransport::WriteMsg(base::ByteView msg) {
  if (done_.load()) return base::fail(base::Code::Closed, "relay double: link closed");
  if (!ws_->write(std::string_view(reinterpret_cast<const char*>(msg.data()), msg.size()), false))
    return base::fail(base::Code::Eof, "relay double: the viewer left");
  return {};
}

base::Status RelayedTransport::SetReadDeadline(base::TimePoint t) {
  // 0 stands for no deadline. ReadMsg() loads the value before each wait, so a change does not
  // reach a read already waiting.
  deadline_.store(t == base::TimePoint{} ? 0 : t.time_since_epoch().count());
  return {};
}

bool RelayedTransport::finish() {
  bool was = done_.exchange(true);
  if (was) return false;
  // done_ is set before this wakes a waiting read, so that read reports Closed and not Eof.
  ws_->stopReading();
  return true;
}

base::Status RelayedTransport::Close() {
  if (!finish()) return {};
  // Queued, not waited for: a host that closes must not hang on a viewer
  // that neither reads nor closes.
  ws_->writeSoon(kHostOffline, true);
  ws_->closeSoon(1000);
  return {};
}

void RelayedTransport::hostGone() {
  if (!finish()) return;
  ws_->writeSoon(kHostOffline, true);
}

}  // namespace testkit
