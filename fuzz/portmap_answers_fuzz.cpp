// What a gateway answers: NAT-PMP and PCP packets, the device description,
// SOAP answers and faults, and SSDP headers. The first byte picks the reader.
#include <pugixml.hpp>

#include <cstdint>
#include <string_view>

#include "portmap/natpmp.hpp"
#include "portmap/pcp.hpp"
#include "portmap/ssdp.hpp"
#include "portmap/upnp.hpp"
#include "portmap/upnp_desc.hpp"
#include "portmap/xml_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no reader to pick, and size - 1 would wrap around.
  if (size < 1) return 0;
  // This view and text cover the same bytes without a copy or a terminating NUL, so the readers
  // must keep to the length.
  base::ByteView body(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0:
      (void)portmap::natpmpParseMap(body, portmap::TCP);
      (void)portmap::natpmpParseMap(body, portmap::UDP);
      (void)portmap::natpmpParseAddress(body);
      break;
    case 1: {
      // Fixed, so an input can carry the same twelve bytes and a saved input replays alike.
      portmap::pcpNonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
      (void)portmap::pcpParseMap(body, nonce);
      break;
    }
    case 2: {
      auto root = portmap::parseDescription(text);
      // The base URL comes from the parsed input, so it is resolved only when parsing succeeded.
      if (root) (void)portmap::upnpResolveURL("http://192.168.1.1:5000/desc.xml", root->URLBase);
      break;
    }
    case 3: {
      (void)portmap::upnpFaultText(text);
      pugi::xml_document doc;
      // The path starts below the document element, hence at Body.
      if (doc.load_buffer(text.data(), text.size()))
        (void)portmap::pathNamed(doc.document_element(), "Body>GetExternalIPAddressResponse>NewExternalIPAddress");
      break;
    }
    case 4:
      (void)portmap::ssdpHeader(text, "location");
      (void)portmap::ssdpHeader(text, "st");
      (void)portmap::onGateway(portmap::ssdpHeader(text, "location"), *net::IP::parse("192.168.1.1"));
      break;
  }
  return 0;
}
