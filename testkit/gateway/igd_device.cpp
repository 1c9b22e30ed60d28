/*
 * Plays a UPnP gateway over HTTP: a GET serves the device description, and a POST to the control
 * path runs one of two SOAP actions. The server passes a parsed request to handle(), which offers
 * it to the test's override first and otherwise answers from the members guarded by mu_. The
 * setters and mappings() take the same lock, so a test can change or inspect the double while it
 * is serving. Arguments are pulled out of the SOAP body by a plain text scan, with no XML parser.
 */
#include "testkit/gateway/igd_device.hpp"

namespace testkit {

namespace {

// The text of the first element whose name ends with `name` (any prefix).
std::string field(const std::string& xml, const std::string& name) {
  for (std::size_t pos = 0;;) {
    auto open = xml.find("<", pos);
    if (open == std::string::npos) return {};
    auto close = xml.find(">", open);
    if (close == std::string::npos) return {};
    std::string tag = xml.substr(open + 1, close - open - 1);
    pos = close + 1;
    // A self-closing NewRemoteHost element is passed over here, so it ends up as the empty string
    // instead of taking text that belongs to a later element.
    if (tag.empty() || tag[0] == '/' || tag.back() == '/') continue;
    // Attributes go first, then the namespace prefix: u:NewProtocol x="1" is compared as
    // NewProtocol.
    std::string local = tag.substr(0, tag.find(' '));
    if (auto c = local.find(':'); c != std::string::npos) local = local.substr(c + 1);
    if (local != name) continue;
    // The text stops at the next closing tag of whatever name, or runs to the end of the input
    // when there is none. Entities stay undecoded.
    auto end = xml.find("</", close);
    return xml.substr(close + 1, end == std::string::npos ? std::string::npos : end - close - 1);
  }
}

}  // namespace

// srv_ is declared last and so built last: handle() may be called as soon as the server exists,
// and finds the other members ready.
IgdDevice::IgdDevice(const std::string& ip)
    : description_(standardDescription()), srv_([this](const RawHttpRequest& r) { return handle(r); }, ip) {}

std::string IgdDevice::standardDescription(const std::string& serviceType, const std::string& controlURL,
                                           const std::string& urlBase) {
  std::string base = urlBase.empty() ? "" : "<URLBase>" + urlBase + "</URLBase>";
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + base +
         "<specVersion><major>1</major><minor>0</minor></specVersion>"
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<friendlyName>Double</friendlyName>"
         "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
         "<controlURL>/ctl/L3F</controlURL></service></serviceList>"
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
         "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
         "<controlURL>/ctl/CmnIfCfg</controlURL></service></serviceList>"
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
         "<serviceList><service><serviceType>" +
         serviceType + "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>" +
         controlURL +
         "</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
         "</device></deviceList></device></deviceList></device></root>";
}

std::string IgdDevice::faultBody(int code, const std::string& description) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
         "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
         "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
         std::to_string(code) + "</errorCode><errorDescription>" + description +
         "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

void IgdDevice::setDescription(std::string xml) {
  std::lock_guard lk(mu_);
  description_ = std::move(xml);
}

// The new set replaces the old one. Mappings accepted before stay in the list, even on a port that
// is now refused.
void IgdDevice::refuseExternalPorts(std::set<int> ports) {
  std::lock_guard lk(mu_);
  refused_ = std::move(ports);
}

void IgdDevice::setExternalIP(std::optional<std::string> ip) {
  std::lock_guard lk(mu_);
  externalIP_ = std::move(ip);
}

// An empty Override brings the usual answers back.
void IgdDevice::setOverride(Override o) {
  std::lock_guard lk(mu_);
  override_ = std::move(o);
}

std::vector<IgdMapping> IgdDevice::mappings() const {
  std::lock_guard lk(mu_);
  return mappings_;
}

RawHttpAnswer IgdDevice::handle(const RawHttpRequest& r) {
  Override o;
  {
    std::lock_guard lk(mu_);
    // Called from a copy with mu_ released, so an override may itself use the setters or
    // mappings(); under the lock that would deadlock, as the mutex is not recursive.
    o = override_;
  }
  if (o) {
    if (auto a = o(r)) return *a;
  }
  std::lock_guard lk(mu_);
  if (r.method == "GET" && r.target == "/rootDesc.xml") return {httpAnswer(200, description_), false, false};
  if (r.method != "POST" || r.target != kControlPath) return {httpAnswer(404, "not found", "text/plain"), false, false};
  std::string action = r.header("SOAPAction");
  // The quotes are part of the comparison: an unquoted header, or another service version, falls
  // through to fault 401.
  if (action == std::string("\"") + kServiceType + "#AddPortMapping\"") {
    IgdMapping m;
    m.remoteHost = field(r.body, "NewRemoteHost");
    // atoi turns a missing or non-numeric port into 0, which is recorded like any other number
    // unless 0 is in the refused set.
    m.externalPort = std::atoi(field(r.body, "NewExternalPort").c_str());
    m.protocol = field(r.body, "NewProtocol");
    m.internalPort = std::atoi(field(r.body, "NewInternalPort").c_str());
    m.internalClient = field(r.body, "NewInternalClient");
    m.enabled = field(r.body, "NewEnabled");
    m.description = field(r.body, "NewPortMappingDescription");
    m.lease = field(r.body, "NewLeaseDuration");
    // Checked before the push, so mappings() lists accepted requests alone.
    if (refused_.count(m.externalPort)) {
      return {httpAnswer(500, faultBody(718, "ConflictInMappingEntry")), false, false};
    }
    mappings_.push_back(m);
    return {httpAnswer(200,
                       "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                       "<s:Body><u:AddPortMappingResponse xmlns:u=\"" +
                           std::string(kServiceType) + "\"/></s:Body></s:Envelope>"),
            false, false};
  }
  if (action == std::string("\"") + kServiceType + "#GetExternalIPAddress\"") {
    if (!externalIP_) return {httpAnswer(500, faultBody(501, "ActionFailed")), false, false};
    return {httpAnswer(200,
                       "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                       "<s:Body><u:GetExternalIPAddressResponse xmlns:u=\"" +
                           std::string(kServiceType) + "\"><NewExternalIPAddress>" + *externalIP_ +
                           "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>"),
            false, false};
  }
  // DeletePortMapping and a missing SOAPAction header end here too.
  return {httpAnswer(500, faultBody(401, "Invalid Action")), false, false};
}

}  // namespace testkit
