// Control messages from a peer: decoding any bytes, and the decoded message
// written out and read back the same way.
#include <cstdint>
#include <string_view>

#include "wire/msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto m = wire::decode(in);
  if (!m) return 0;
  auto once = wire::encode(*m);
  if (!once) return 0;
  auto back = wire::decode(*once);
  if (!back) __builtin_trap();  // what we write we must be able to read
  auto twice = wire::encode(*back);
  if (!twice || *twice != *once) __builtin_trap();
  return 0;
}
