// Reliable-UDP packets in any order, mixed with messages to send and ticks
// of the clock: whatever a peer sends, the engine neither breaks nor hands
// out more than whole messages.
#include <chrono>
#include <cstdint>
#include <vector>

#include "rudp/engine.hpp"

namespace {

class Sink : public rudp::Engine::Sink {
 public:
  void send(base::ByteView packet) override { sent += packet.size(); }
  std::int64_t readyBytes() override { return 0; }
  void ready(std::vector<base::Bytes>&& messages) override {
    for (auto& m : messages) received += m.size();
  }
  void acked(std::int64_t bytes) override {
    if (bytes < 0) __builtin_trap();
  }
  std::size_t sent = 0;
  std::size_t received = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sink sink;
  std::uint32_t first = size >= 4 ? (std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                                     std::uint32_t(data[2]) << 8 | data[3])
                                  : 0;
  rudp::Engine e(sink, first);
  base::TimePoint now{};
  e.start(now);
  std::size_t i = size >= 4 ? 4 : size;
  // Records: op byte, length byte, then that many bytes.
  while (i + 2 <= size) {
    std::uint8_t op = data[i];
    std::size_t len = data[i + 1];
    i += 2;
    if (len > size - i) len = size - i;
    base::ByteView chunk(data + i, len);
    i += len;
    switch (op % 3) {
      case 0:
        if (e.handlePacket(chunk, now) != rudp::Engine::End::None) return 0;
        break;
      case 1:
        if (e.takesMessages()) e.queueMessage(chunk, now);
        break;
      case 2:
        now += std::chrono::milliseconds(len * 10);
        if (e.tick(now, std::chrono::seconds(30), std::chrono::seconds(5)) != rudp::Engine::End::None) return 0;
        break;
    }
  }
  return 0;
}
