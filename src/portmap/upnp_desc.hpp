#pragma once
// The gateway's device description: the records read from its XML, the
// search for the WAN connection service, and the resolution of the service's
// control URL, which must stay on the gateway that served the description.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "portmap/portmap.hpp"

namespace portmap {

struct upnpService {
  std::string ServiceType;
  std::string ControlURL;
};

struct upnpDevice {
  std::vector<upnpService> Services;
  std::vector<upnpDevice> Devices;
};

struct upnpRoot {
  std::string URLBase;
  upnpDevice Device;
};

// Reads a description; element names match by local name whatever their
// namespace, other elements are ignored. Sub-devices nested deeper than a
// sane tree are ignored.
base::Result<upnpRoot> parseDescription(std::string_view xml);

// The first WAN connection service in depth-first order (a device's own
// services before its sub-devices); nullptr when there is none. A service
// whose type could not travel safely in a SOAPAction header is skipped.
const upnpService* firstWANService(const upnpDevice& root);

// Resolves ref as a relative reference against base (RFC 3986).
base::Result<std::string> upnpResolveURL(std::string_view base, std::string_view ref);

struct wanService {
  std::string serviceType;
  std::string controlURL;  // absolute, on the gateway of the description
};

// Fetches the description at descURL and finds its WAN connection service.
// Errors: "GET %s: HTTP %d", a parse error, "no WAN connection service on
// the gateway", "control URL %q is not on the gateway", or the request's own.
base::Result<wanService> findWANService(const Settings& s, const std::string& descURL);

}  // namespace portmap
