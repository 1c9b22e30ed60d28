#pragma once
// Finding UPnP gateways: the SSDP search and the reading of its answers.
// An answer is only a pointer to the gateway's device description, and any
// machine on the network can send one, so a description URL is kept only when
// it is plain HTTP on the answering machine's own address.
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "portmap/portmap.hpp"

namespace portmap {

// The search targets, one datagram each, in the order sent.
const std::vector<std::string>& searchTargets();
// The search datagram for one target, addressed (HOST line) to group.
std::string searchMessage(const net::Addr& group, std::string_view target);

// The value of header `name` in an SSDP datagram: the first CRLF-separated
// line with a colon after at least one character whose trimmed name equals
// `name` ignoring case; the rest after the colon, trimmed. "" when absent.
std::string ssdpHeader(std::string_view datagram, std::string_view name);

// Whether url is a plain-HTTP URL whose host is the IP literal `gateway`.
bool onGateway(std::string_view url, const net::IP& gateway);

// Sends the searches and collects the distinct description URLs that arrive
// within `wait` (always waits the whole time), at most s.locationsPerDevice
// of any one answering address. Only a failure to open the socket is an
// error.
base::Result<std::vector<std::string>> discoverIGDs(const Settings& s, base::Duration wait);

}  // namespace portmap
