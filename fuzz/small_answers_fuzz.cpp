// Short texts from the network: LAN discovery replies, relay answers and
// their candidate lists, and the update manifest with its signature check.
// The first byte picks the reader.
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "lanaddr/discover.hpp"
#include "relay/messages.hpp"
#include "selfupdate/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto p = lanaddr::decodePeer(text); p && (p->Port < 0 || p->Port > 65535)) __builtin_trap();
      break;
    case 1:
      if (auto a = relay::decodeAnswer(text)) {
        (void)a->text("type");
        (void)a->text("error");
        (void)relay::decodeCandidates(a->body());
        (void)relay::shownText(text);
      }
      break;
    case 2: {
      static const auto key = selfupdate::decodePublicKey(std::string(64, 'a'));
      selfupdate::Manifest m;
      if (base::decodeJson(text, m) && key) (void)selfupdate::signatureValid(m, *key);
      (void)selfupdate::decodePublicKey(text);
      break;
    }
  }
  return 0;
}
