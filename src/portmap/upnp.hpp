#pragma once
// UPnP IGD mapping: the SOAP requests AddPortMapping and GetExternalIPAddress
// on the gateway's WAN connection service, and the walk over the gateways
// that a search found.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/addr.hpp"
#include "portmap/portmap.hpp"

namespace portmap {

// "UDP" for 1, else "TCP".
const char* upnpName(Proto p);

struct addPortMappingArgs {
  int externalPort = 0;
  Proto proto = UDP;
  int internalPort = 0;
  std::string internalClient;
  std::uint32_t lease = 0;
};

// The whole SOAP request body for `action` of serviceType with the argument
// elements given in order (already XML text).
std::string soapBody(std::string_view serviceType, std::string_view action, std::string_view args);
std::string addPortMappingBody(std::string_view serviceType, const addPortMappingArgs& a);

// "UPnP error <code> <description>" from a fault answer, else the body
// trimmed and cut to 200 bytes.
std::string upnpFaultText(std::string_view body);

base::Status addPortMapping(const Settings& s, const std::string& controlURL, const std::string& serviceType,
                            const addPortMappingArgs& a);
base::Result<net::IP> getExternalIP(const Settings& s, const std::string& controlURL, const std::string& serviceType);

// The local address of a UDP socket aimed at the host of url (port 80 when
// the URL names none); no datagram is sent.
base::Result<std::string> localIPToward(std::string_view url);

base::Result<Result> mapUPnP(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease);

}  // namespace portmap
