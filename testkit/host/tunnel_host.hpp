#pragma once
// The host double's side of the tunnel channel: it answers the viewer's
// opens and then either echoes every data frame back on the same stream, or
// connects to the target (loopback addresses only) and carries bytes both
// ways, as the real host does. Scripted: refuse opens, answer none, answer
// with no status byte, or send data right behind the answer.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/tcp.hpp"
#include "testkit/host/host_session.hpp"

namespace testkit {

struct TunnelScript {
  enum Mode { Echo, Connect };
  Mode mode = Echo;
  enum Answer { Accept, Refuse, Silent, Bare };  // Bare: an 'a' without a status byte
  Answer answer = Accept;
  base::Bytes greeting{};  // sent as data right behind an accepting answer
};

class TunnelHost : public std::enable_shared_from_this<TunnelHost> {
 public:
  // Takes over the session's tunnel channel; call before the session starts.
  static std::shared_ptr<TunnelHost> attach(HostSession& s, TunnelScript script = {});
  ~TunnelHost();

  // Targets asked for, in order, with their stream ids.
  std::vector<std::pair<std::uint32_t, std::string>> opens() const;
  // 'c' frames received, by stream id.
  int closesFor(std::uint32_t id) const;
  int frames() const;  // every tunnel frame received
  // Stream ids open on the host's side now: their answer is on its way,
  // so data sent on them reaches the viewer behind it.
  std::vector<std::uint32_t> openStreams() const;
  // Sends data or a close on a stream, as the host's target would cause.
  base::Status sendData(std::uint32_t id, base::ByteView data);
  base::Status sendClose(std::uint32_t id);
  base::Status sendFrame(base::ByteView frame);

 private:
  struct stream {
    net::TcpConnPtr target;  // Connect mode
    std::thread reader;
  };
  TunnelHost(std::weak_ptr<HostSession> s, TunnelScript script) : s_(std::move(s)), script_(std::move(script)) {}
  void onFrame(base::ByteView f);
  // Forgets a stream and closes its target; false when it was gone.
  bool endStream(std::uint32_t id);

  std::weak_ptr<HostSession> s_;
  const TunnelScript script_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::uint32_t, std::string>> opens_;
  std::map<std::uint32_t, int> closes_;
  std::map<std::uint32_t, std::shared_ptr<stream>> streams_;
  std::vector<std::thread> finished_;
  int frames_ = 0;
};

}  // namespace testkit
