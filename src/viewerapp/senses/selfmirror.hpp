#pragma once
// Whether a session would show this very computer's own screen back to it:
// a host text that names this machine, watched on a single monitor, gives a
// picture of a picture of a picture. The session then stops asking for the
// screen until the user looks again. Under Wayland the capture of the own
// screen goes through a portal and cannot loop, so there the view only
// warns.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "net/addr.hpp"

namespace viewerapp {

// True when the host text names this computer: "localhost" in any letter
// case, a loopback address, or an address of one of this computer's network
// interfaces (an IPv4 address in IPv6 form counts as the IPv4 address).
// Brackets, a port and an IPv6 zone are ignored; a ten-digit ID or a host
// name is never this computer.
bool selfTarget(std::string_view host);

// selfTarget(host), "WAYLAND_DISPLAY" empty or unset, exactly one monitor.
bool selfMirror(std::string_view host, long long monitorCount);
// selfTarget(host), "WAYLAND_DISPLAY" set to a non-empty value, at least one
// monitor.
bool selfMirrorWarning(std::string_view host, long long monitorCount);

// What the guard reads of the machine. The interface addresses are read
// again at most every two seconds (the views ask every frame); the
// environment at every call.
struct selfViewSeams {
  // The value of an environment variable; nothing when unset.
  std::function<std::optional<std::string>(const char* name)> env;
  // The addresses of every interface; nothing when they cannot be read.
  std::function<std::optional<std::vector<net::IP>>()> addrs;
  base::Clock* clock = nullptr;  // the system clock when null
};
// Replaces the seams (tests); empty members keep the real ones. Also
// forgets the cached addresses.
void setSelfViewSeams(selfViewSeams s);

}  // namespace viewerapp
