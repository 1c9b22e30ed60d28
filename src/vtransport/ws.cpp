#include "vtransport/ws.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/json.hpp"
#include "base/strings.hpp"

namespace vtransport {

namespace {

// Whether a text message is the relay's notice that the host has gone: a
// JSON object whose member "type" (any letter case) is "host-offline".
bool hostOfflineNotice(base::ByteView text) {
  auto j = base::parseJson(base::asString(text), base::JsonLimits{.maxBytes = 64 * 1024, .maxDepth = 16});
  if (!j || !j->is_object()) return false;
  for (const auto& [key, value] : j->items()) {
    if (base::equalFold(key, "type") && value.is_string() && value.get_ref<const std::string&>() == "host-offline")
      return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<WS> NewWS(ws::ConnPtr c) {
  c->SetReadLimit(kWSReadLimit);
  return std::make_shared<WS>(std::move(c));
}

base::Status WS::Close() { return ws->Close(); }

base::Status WS::Abort() { return ws->UnderlyingConn()->close(); }

bool WS::CloseSend() { return ws->CloseSend().has_value(); }

base::Result<base::Bytes> WS::ReadMsg() {
  for (;;) {
    auto m = ws->ReadMessage();
    if (!m) return base::fail(m.error());
    if (m->type == ws::BinaryMessage) {
      if (limitedReads_ > 0) {
        if (--limitedReads_ == 0) ws->SetReadLimit(kWSReadLimit);
        if (m->data.size() > limitBytes_)
          return base::fail(base::Code::TooLarge, fmt::format("ws: message of {} bytes exceeds the {}-byte read limit",
                                                              m->data.size(), limitBytes_));
      }
      return std::move(m->data);
    }
    if (hostOfflineNotice(m->data)) return base::fail(base::Code::Eof, std::string(kHostWentOffline));
  }
}

void WS::LimitReads(std::size_t count, std::size_t maxBytes) {
  limitedReads_ = count;
  limitBytes_ = maxBytes;
  ws->SetReadLimit(count > 0 ? std::max<std::int64_t>(std::int64_t(maxBytes), kLimitedTextRoom) : kWSReadLimit);
}

base::Status WS::SetReadDeadline(base::TimePoint t) { return ws->SetReadDeadline(t); }

base::Status WS::WriteMsg(base::ByteView msg) {
  // The deadline goes with the message under the connection's write lock:
  // a pong written while this message waits for the lock cannot clear it.
  return ws->WriteMessage(ws::BinaryMessage, msg, std::chrono::steady_clock::now() + writeTimeout);
}

void WS::Flush(base::Duration) {}

Arrival WS::arriving() const {
  const auto a = ws->arriving();
  if (a.type != ws::BinaryMessage) return {};
  return Arrival{a.first, a.last};
}

}  // namespace vtransport
