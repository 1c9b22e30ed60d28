#pragma once
// The UPnP half of a gateway double: an HTTP server with a device
// description and a WANIPConnection control point that keeps the mappings it
// accepted. Tests can refuse chosen external ports, fail GetExternalIPAddress,
// replace the description, or take over any answer with raw bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testkit/gateway/rawhttp.hpp"

namespace testkit {

struct IgdMapping {
  std::string remoteHost;
  int externalPort = 0;
  std::string protocol;
  int internalPort = 0;
  std::string internalClient;
  std::string enabled;
  std::string description;
  std::string lease;
};

class IgdDevice {
 public:
  static constexpr const char* kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";
  static constexpr const char* kControlPath = "/ctl/IPConn";

  explicit IgdDevice(const std::string& ip = "127.0.0.1");

  std::string descriptionURL() const { return srv_.url("/rootDesc.xml"); }
  std::string controlURL() const { return srv_.url(kControlPath); }
  std::string ip() const { return srv_.ip(); }
  std::uint16_t port() const { return srv_.port(); }

  // The standard tree: the gateway device, a WAN device below it, and the
  // WAN connection device holding the service (three levels deep).
  static std::string standardDescription(const std::string& serviceType = kServiceType,
                                         const std::string& controlURL = kControlPath,
                                         const std::string& urlBase = "");
  void setDescription(std::string xml);

  void refuseExternalPorts(std::set<int> ports);
  // Answer for GetExternalIPAddress; nullopt: a SOAP fault (HTTP 500).
  void setExternalIP(std::optional<std::string> ip);
  // Takes over answers: returns nullopt to let the double answer as usual.
  using Override = std::function<std::optional<RawHttpAnswer>(const RawHttpRequest&)>;
  void setOverride(Override o);

  std::vector<IgdMapping> mappings() const;
  std::vector<RawHttpRequest> requests() const { return srv_.requests(); }

  static std::string faultBody(int code, const std::string& description);

 private:
  RawHttpAnswer handle(const RawHttpRequest& r);

  mutable std::mutex mu_;
  std::string description_;
  std::set<int> refused_;
  std::optional<std::string> externalIP_ = "203.0.113.7";
  Override override_;
  std::vector<IgdMapping> mappings_;
  RawHttpServer srv_;  // last: stops before the state it reads goes away
};

}  // namespace testkit
